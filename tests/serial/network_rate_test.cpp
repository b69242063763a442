// --baud: the command line at a loader's rate into ravik-devsim at the same
// rate, as a person runs both; and the rates it refuses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../cli/subprocess.h"
#include "pattern.h"
#include "temp_dir.h"

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;

// ravik-devsim --once in the background: its first line is the port's path.
class DevsimProcess {
 public:
  // The child's standard output is a pipe read here until the first newline, with 10 s for the
  // whole line. If the pipe or the fork fails, path() stays empty; if the wait runs out or the
  // output ends early, it keeps whatever had come.
  explicit DevsimProcess(const std::vector<std::string>& options) {
    int out[2];
    // Close-on-exec drops both pipe ends at the exec, leaving the child only its copy on
    // descriptor 1, so the read below meets end of file once the child is gone.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 2);
      std::vector<std::string> argv = {RAVIK_DEVSIM_PATH};
      argv.insert(argv.end(), options.begin(), options.end());
      // execv wants a null-terminated array of pointers. They point into the strings of argv,
      // which must not grow after this, as a reallocation would leave them dangling.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (path_.empty() || path_.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      path_ += c;
    }
    if (!path_.empty() && path_.back() == '\n') path_.pop_back();
  }
  ~DevsimProcess() {
    // Wait sets pid_ to -1 once the child is reaped, so a process number the system may have given
    // to another process is never signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait(5s);
    }
    if (out_ >= 0) ::close(out_);
  }

  const std::string& path() const { return path_; }

  // Its exit status, or -1 when it has not ended within `bound`.
  int Wait(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // With WNOHANG a zero means the child still runs. The loop looks every 5 ms, and the status
    // can be collected only once, hence the copy in status_ for later calls.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    // An end by a signal gives -1 as well, the same as a wait that ran out.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string path_;
};

class LoaderRates : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LoaderRates, AMegabyteArrivesWholeAndTheDeviceIsNeverOverrun) {
  // A byte takes ten bits on the line, so the buffer below comes to 1843 bytes at 921600 and 6000
  // at 3000000.
  const std::string rate = std::to_string(GetParam());
  // The device's buffer after its XOFF holds 20 ms of the line, what a
  // busy machine may hold the tool back.
  const std::string rxBuffer = std::to_string(GetParam() / 10 / 50);
  TempDir dir("ravik-baud");
  const std::string image = (dir / "fw.frw").string();
  const std::string saved = (dir / "saved.bin").string();
  const std::vector<uint8_t> bytes = PatternImage(1 << 20);
  ASSERT_TRUE(WriteFile(image, bytes));
  // --once ends with 0 only when the whole image came and none was lost.
  DevsimProcess devsim({"--once", "--pause-first", "--baud", rate, "--rx-buffer", rxBuffer, "--save", saved});
  ASSERT_FALSE(devsim.path().empty());

  ProcessOptions options;
  // The megabyte alone needs about 11.4 s at 921600 baud.
  options.limit = 120s;
  const ProcessResult r =
      RunProcess({RAVIK_CLI_PATH, "--lang=en", "--json", "--baud=" + rate, devsim.path(), image}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The simulator must have ended before its saved file is read, or the comparison could see only
  // part of it.
  EXPECT_EQ(devsim.Wait(15s), 0);
  std::ifstream in(saved, std::ios::binary);
  const std::vector<uint8_t> received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(received == bytes);
}

INSTANTIATE_TEST_SUITE_P(Rates, LoaderRates, ::testing::Values(921600u, 3000000u));

TEST(BaudOption, RefusesWhatIsNoRate) {
  TempDir dir("ravik-baud-usage");
  const std::string image = (dir / "fw.frw").string();
  ASSERT_TRUE(WriteFile(image, PatternImage(16)));
  // 49 and 20000001 lie one step outside either end of the range.
  for (const char* bad : {"--baud=fast", "--baud=0", "--baud=49", "--baud=20000001", "--baud=-9600", "--baud="}) {
    const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", bad, "ttyUSB0", image});
    EXPECT_EQ(r.exitCode, 64) << bad;
    // Skips the seven characters of "--baud="; for the last case this leaves an empty string, and
    // the message then ends in two quotes.
    const std::string value = std::string(bad).substr(7);
    EXPECT_NE(r.err.find("--baud needs a rate in baud from 50 to 20000000, not '" + value + "'"), std::string::npos)
        << bad << ": " << r.err;
  }
  const ProcessResult ru = RunProcess({RAVIK_CLI_PATH, "--lang=ru", "--baud=быстро", "ttyUSB0", image});
  EXPECT_EQ(ru.exitCode, 64);
  EXPECT_NE(ru.err.find("--baud: нужна скорость в бодах от 50 до 20000000, а не «быстро»"), std::string::npos) << ru.err;
}

}  // namespace
}  // namespace ravik::testing
