#pragma once

// What the command line needs of the system it runs on; one file per
// platform defines it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravik::cli {

// Makes the platform's stop requests (SIGINT, SIGTERM, and SIGHUP when the
// terminal closes) set a flag instead of ending the program, so that an
// update can end with its own outcome and leave the port closed; and makes a
// write to a reader that has gone fail instead of ending the program
// (SIGPIPE ignored), so that a pager that quits never cuts an update short.
// Called first thing in main, before anything that takes time.
void InstallStopHandlers();
bool StopRequested();

// Calls `onStop` once, on a thread of its own, when a stop is requested
// while it lives (at once when one came before), so that work that waits on
// something else (a connection across the network) can be ended at once.
class StopRelay {
 public:
  explicit StopRelay(std::function<void()> onStop);
  ~StopRelay();  // the thread ends here; `onStop` is not called after
  StopRelay(const StopRelay&) = delete;
  StopRelay& operator=(const StopRelay&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// How long the output and the trace still get, once a stop has ended the
// wait for their reader, to write what can go at once: well inside the
// second in which a stopped program is expected to end.
inline constexpr std::chrono::milliseconds kGraceAfterStop{250};

// A handover one thread makes once (SetDone) and another waits for, ended as
// well by a stop request: the end of the program's output waits for its
// reader only until someone asks the program to stop.
class DoneOrStop {
 public:
  DoneOrStop();
  ~DoneOrStop();
  DoneOrStop(const DoneOrStop&) = delete;
  DoneOrStop& operator=(const DoneOrStop&) = delete;

  void SetDone();
  // True once SetDone has been called (at once when it has); false when a
  // stop request came first.
  bool Wait();
  // Whether SetDone is called within `bound`, whatever stop requests say.
  bool WaitDone(std::chrono::milliseconds bound);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes `text` to the stream's descriptor only if that cannot wait: a reader
// that has stopped reading gets nothing. False when nothing was written.
bool WriteIfWritable(std::FILE* stream, std::string_view text);

// Whether standard error is a terminal that a person watches.
bool StderrIsTerminal();
// Whether the progress can be redrawn in place there (ANSI sequences): a
// terminal, and on Windows a console whose virtual-terminal mode is on.
bool StderrDrawsInPlace();
// The width of the terminal on standard error, in columns; 80 when it
// cannot be told.
size_t StderrColumns();
// The width of the terminal on standard output (or standard error), in
// columns; 0 when that stream is no terminal.
size_t TerminalColumns(bool onStdout);
// Whether the terminal was resized since the last call.
bool TakeResize();

// Readies the console for the program's UTF-8 text and, on Windows, replaces
// argv with the command line in UTF-8 (the narrow argv there is in the ANSI
// code page, which cannot hold every file name) and turns on the console's
// virtual-terminal processing where it can.
void PrepareConsole(int& argc, char**& argv);

// A file's name in UTF-8 (as every name on the command line is, Windows
// included) as the file system library takes it.
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Creates (or empties) a file named in UTF-8 for writing; null with the C
// library's errno when it cannot.
std::FILE* OpenForWriting(const std::string& path, int& errnoValue);

// Opens a file named in UTF-8 for appending, creating it when it is not
// there and never emptying it; null with the C library's errno when it
// cannot.
std::FILE* OpenForAppending(const std::string& path, int& errnoValue);
// Hands what `file` holds to the system and waits until the system has it on
// the disk, so that a crash or a power cut after it loses nothing; false with
// errno when it cannot.
bool SyncFile(std::FILE* file, int& errnoValue);

// The language the user set for the system where that is not told by the
// locale's environment variables (on Windows, the language of its menus and
// messages): 0 Russian, 1 English; none when the system says nothing more.
std::optional<int> SystemLanguage();

// Whether a port's device name is there at all (open or not).
bool PortPresent(const std::string& path);
// What tells this port apart from one made later under the same name (the
// name's and the device's inode numbers, where the system has them); empty
// when the name is not there.
std::string PortIdentity(const std::string& path);

// Tells when a folder changes: on Linux by inotify; where the system cannot
// tell, Wait returns Changed every few hundred milliseconds for a re-check.
// Created before the first look at the folder, so that no change between that
// look and the wait is missed.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  enum class Result { Changed, TimedOut, Stopped };
  // Waits for a change, the deadline (none: no limit) or a stop request.
  // `removed` receives the names that left the folder, where the system says.
  Result Wait(std::optional<std::chrono::steady_clock::time_point> deadline, std::vector<std::string>& removed);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ravik::cli
