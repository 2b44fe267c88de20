# Fails when a program's run path has an empty entry: the loader reads one
# as the current folder, so starting the program inside a folder of
# downloads would load any library planted there.
# Usage: cmake -DPROGRAMS="a;b" -P checkrunpath.cmake
find_program(READELF readelf REQUIRED)
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "readelf could not read ${program}")
    endif()
    string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
    foreach(entry IN LISTS paths)
        string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" value "${entry}")
        if(value STREQUAL "" OR value MATCHES "^:|::|:$")
            message(FATAL_ERROR "${program} searches the current folder for libraries: run path [${value}]")
        endif()
    endforeach()
    message(STATUS "${program}: no empty run path entry")
endforeach()
