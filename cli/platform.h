#pragma once

// What the command line needs of the system it runs on; one file per
// platform defines it.

namespace ravik::cli {

// Makes the platform's stop requests (SIGINT, SIGTERM) set a flag instead of
// ending the program, so that an update can end with its own outcome and
// leave the port closed. Called first thing in main, before anything that
// takes time.
void InstallStopHandlers();
bool StopRequested();

// Whether standard error is a terminal that a person watches.
bool StderrIsTerminal();

}  // namespace ravik::cli
