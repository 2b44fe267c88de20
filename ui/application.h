#pragma once

namespace kestrelpix {

// Brings the program up, shows the main window and runs until it is closed.
// Returns the exit code.
int runApplication(int argc, char *argv[]);

} // namespace kestrelpix
