#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs a program with its output captured; every wait is bounded.
struct ProcessResult {
  int exitCode = -1;  // -1: killed or did not end in time
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> env;  // NAME=value added to a minimal environment
  std::chrono::milliseconds limit{60000};
  // Polled while the program runs (with its pid); returning true sends it
  // terminateSignal (once).
  std::function<bool()> terminateWhen;
  // Standard error on a pseudo-terminal, as a person at a terminal has it.
  bool stderrTerminal = false;
  std::function<bool(pid_t)> signalWhen;
  int terminateSignal = SIGTERM;
  // With stderrTerminal: the terminal's width (0: the terminal tells none),
  // and a width it is resized to, once, when resizeWhen first holds (the
  // program is sent SIGWINCH, as a terminal window's resize sends it).
  unsigned short terminalColumns = 0;
  std::function<bool()> resizeWhen;
  unsigned short resizeTo = 0;
  // The folder the program starts in; empty: this process's.
  std::string workDir;
  // Run in the child before it starts the program (async-signal-safe calls
  // only): signals set as a shell would leave them, limits on its files.
  std::function<void()> inChild;
};

inline void SetColumns(int terminal, unsigned short columns) {
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = columns;
  ::ioctl(terminal, TIOCSWINSZ, &ws);
}

inline ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& o = {}) {
  ProcessResult r;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return r;
  if (o.stderrTerminal) {
    // The master side takes the pipe's place; the child writes to the slave.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return r;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    errPipe[0] = master;
    errPipe[1] = slave;
    if (o.terminalColumns != 0) SetColumns(master, o.terminalColumns);
  }
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin"};
  envStrings.insert(envStrings.end(), o.env.begin(), o.env.end());

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (!o.workDir.empty() && ::chdir(o.workDir.c_str()) != 0) ::_exit(127);
    if (o.inChild) o.inChild();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + o.limit;
  bool terminated = false;
  bool resized = false;
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (!resized && o.stderrTerminal && o.resizeWhen && o.resizeWhen()) {
      resized = true;
      SetColumns(errPipe[0], o.resizeTo);
      ::kill(pid, SIGWINCH);
    }
    if (!terminated && ((o.terminateWhen && o.terminateWhen()) || (o.signalWhen && o.signalWhen(pid)))) {
      ::kill(pid, o.terminateSignal);
      terminated = true;
    }
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Watching for a moment to signal needs a quick look; otherwise 10 ms.
    if (::poll(fds, 2, o.signalWhen && !terminated ? 0 : 10) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(i == 0 ? outPipe[0] : errPipe[0]);
        (i == 0 ? outPipe[0] : errPipe[0]) = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  if (outPipe[0] >= 0) ::close(outPipe[0]);
  if (errPipe[0] >= 0) ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (open == 0 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}
