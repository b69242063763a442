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

// Readies the console for the program's UTF-8 text and, on Windows, replaces
// argv with the command line in UTF-8 (the narrow argv there is in the ANSI
// code page, which cannot hold every file name). Nothing to do on POSIX.
void PrepareConsole(int& argc, char**& argv);

}  // namespace ravik::cli
