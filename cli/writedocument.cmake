# Writes what the built command line prints for a hidden option (its manual
# page or a completion script) into a file, at build time.
#   cmake -DPROGRAM=<kestrelpix-cli> -DARGUMENTS=<a,b> -DOUTPUT=<file> -P writedocument.cmake
# No settings or saved accounts of the person building are read: the
# settings file named does not exist.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(ENV{KESTRELPIX_CONFIG} "${output_dir}/no-such-config.ini")
# Leaks are for the sanitizer test run to report, not for the build.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
string(REPLACE "," ";" arguments "${ARGUMENTS}")
execute_process(COMMAND "${PROGRAM}" ${arguments}
    OUTPUT_FILE "${OUTPUT}.part"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
