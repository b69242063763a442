// A port is ours only when no other program has it: not one that holds it
// open without asking, not one that set the exclusive flag, not one that took
// a lock file; and terminal programs see our own lock.

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/lock_file.h"
#include "serial/port_holders_linux.h"
#include "serial/posix_port.h"
#include "texts/fault_texts.h"
#include "system_fixture.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace fs = std::filesystem;
using ravik::serial::OpenError;
using ravik::serial::OpenExclusive;
using ravik::serial::SystemPaths;

namespace {

// Drops "/dev/" and turns the slash after "pts" into an underscore: /dev/pts/7 becomes pts/7, then
// LCK..pts_7. The fixed position 3 fits paths of the form /dev/pts/N and no others.
std::string PtyLockName(const PtyPair& pty) {
  return "LCK.." + pty.slavePath().substr(std::string("/dev/").size()).replace(3, 1, "_");
}

TEST(Exclusivity, ProgramHoldingThePortWithoutLockIsNamed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // A separate process that has the slave open but sets no exclusive flag and writes no lock file,
  // so the process table has to give it away.
  ForeignHolder holder(pty.slavePath());
  ASSERT_TRUE(holder.Running());

  auto r = OpenExclusive(pty.slavePath());
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::Busy);
  EXPECT_EQ(r.holderPid, holder.pid());
  const std::string said = OpenResultText(r, kEnglish);
  EXPECT_NE(said.find("sleep (process " + std::to_string(holder.pid()) + ") has it open"), std::string::npos) << said;

  holder.Stop();
  // The temporary result closes the port again at the end of this statement.
  EXPECT_TRUE(OpenExclusive(pty.slavePath()).port) << "free once the other program has gone";
}

TEST(Exclusivity, FarEndOfAPseudoTerminalIsNoHolder) {
  // A bridge or emulator holds the master and often the slave as well.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // A plain descriptor in the test's own process, with no lock and no exclusive flag. The separate
  // process in the test above is reported as Busy; this one must not be.
  const int keeper = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keeper, 0);
  auto r = OpenExclusive(pty.slavePath());
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
  ::close(keeper);
}

TEST(Exclusivity, ExclusiveFlagOfAnotherOpenerIsRespectedAndKept) {
  // Root passes TIOCEXCL at open; the port must still be left alone, and our
  // close must not clear a flag that is not ours.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // The flag belongs to the terminal, not to the descriptor. That is why the later TIOCGEXCL calls
  // through this descriptor can also see a flag set by OpenExclusive.
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);

  {
    // The refused result is destroyed at the end of this block, before the flag is read, so a
    // cleanup that wrongly cleared the flag would show.
    auto r = OpenExclusive(pty.slavePath());
    EXPECT_FALSE(r.port);
    EXPECT_EQ(r.error, OpenError::Busy);
    const std::string said = OpenResultText(r, kEnglish);
    EXPECT_NE(said.find("exclusive flag"), std::string::npos) << said;
  }
  int flag = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &flag), 0);
  EXPECT_EQ(flag, 1) << "the other program's flag is still set";

  // Clears the foreign flag so that the next open can succeed and set its own.
  ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
  {
    auto r = OpenExclusive(pty.slavePath());
    ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &flag), 0);
    EXPECT_EQ(flag, 1) << "ours while we have the port";
  }
  // This descriptor kept the terminal open throughout, so the flag would still be set if closing
  // the port had not cleared it.
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &flag), 0);
  EXPECT_EQ(flag, 0) << "our own flag is cleared at close";
  ::close(other);
}

// Gives each test a pseudo-terminal and an empty lock directory of its own. Only lockDir is
// replaced in sys_; the other paths keep their defaults, so holders are still looked up in the
// machine's real process table. lock_ is the file OpenExclusive is expected to use for this
// terminal.
class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    sys_.lockDir = locks_.path().string();
    lock_ = locks_ / PtyLockName(pty_);
  }
  PtyPair pty_;
  TempDir locks_;
  SystemPaths sys_;
  std::string lock_;
};

TEST_F(LockFiles, OurLockIsWrittenAsTerminalProgramsReadItAndRemovedAtClose) {
  {
    auto r = OpenExclusive(pty_.slavePath(), sys_);
    ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
    char expected[16];
    // The process id is right-aligned in ten columns and followed by a newline: id 1234 gives six
    // spaces, the digits and the newline. With the closing NUL that takes 12 of the 16 bytes.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(ReadFile(lock_), expected);
    // Programs run by other users must be able to read the id, or they could not tell who owns the
    // lock.
    EXPECT_EQ(fs::status(lock_).permissions() & fs::perms::others_read, fs::perms::others_read);

    // The first result is still alive here, so this is a second open from within the same process.
    auto second = OpenExclusive(pty_.slavePath(), sys_);
    EXPECT_EQ(second.error, OpenError::Busy);
    const std::string said = OpenResultText(second, kEnglish);
    EXPECT_NE(said.find("this program has it already"), std::string::npos) << said;
  }
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_TRUE(fs::is_empty(locks_.path())) << "no private file is left behind";
}

TEST_F(LockFiles, LiveLockOfAnotherProgramKeepsUsOut) {
  // It opens /dev/null and not the pseudo-terminal, so the refusal can come from the lock file
  // alone.
  ForeignHolder other("/dev/null");  // any live process with a name
  ASSERT_TRUE(other.Running());
  WriteLock(lock_, other.pid());

  auto r = OpenExclusive(pty_.slavePath(), sys_);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::Busy);
  EXPECT_EQ(r.holderPid, other.pid());
  const std::string said = OpenResultText(r, kEnglish);
  EXPECT_NE(said.find("sleep (process " + std::to_string(other.pid()) + ") holds the lock file " + lock_),
            std::string::npos)
      << said;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", other.pid());
  EXPECT_EQ(ReadFile(lock_), expected) << "another program's lock is left as it was";
}

// A lock file's content that must not keep the port from being opened, with the name the test case
// gets.
struct StaleLock {
  const char* name;
  // A function rather than a string, so that the process ids are taken when the test runs and not
  // when the cases are registered.
  std::string (*content)();
};

// LockFiles already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class StaleLocks : public LockFiles, public ::testing::WithParamInterface<StaleLock> {};

TEST_P(StaleLocks, AreRemovedAndReplacedByOurs) {
  std::ofstream(lock_) << GetParam().content();
  // Left a minute ago: long past the moment in which its owner writes it.
  fs::last_write_time(lock_, fs::last_write_time(lock_) - std::chrono::minutes(1));
  {
    auto r = OpenExclusive(pty_.slavePath(), sys_);
    ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(ReadFile(lock_), expected);
  }
  EXPECT_FALSE(fs::exists(lock_));
}

// A lock is stale when its process is gone, when it holds no readable id, or when it carries our
// own id although no open port of ours stands behind it. The last case differs from a second open
// within this process, which is refused while the first result is alive.
INSTANTIATE_TEST_SUITE_P(
    Exclusivity, StaleLocks,
    ::testing::Values(StaleLock{"process_gone",
                                [] {
                                  char text[16];
                                  std::snprintf(text, sizeof text, "%10d\n", DeadPid());
                                  return std::string(text);
                                }},
                      StaleLock{"earlier_process_with_our_id",
                                [] {
                                  char text[16];
                                  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
                                  return std::string(text);
                                }},
                      StaleLock{"no_process_id", [] { return std::string("garbage\n"); }},
                      StaleLock{"empty", [] { return std::string(); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Another program made its lock file a moment ago and has not yet written its
// process id: the port is its, the file is left alone and the refusal says why.
class LocksBeingWritten : public LockFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(LocksBeingWritten, KeepUsOutAndStayAsTheyAre) {
  // The other writer holds the file open, as it does between its create and
  // its write.
  const int writer = ::open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  const std::string content = GetParam();
  ASSERT_EQ(::write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  for (const bool english : {true, false}) {
    auto r = OpenExclusive(pty_.slavePath(), sys_);
    EXPECT_FALSE(r.port);
    EXPECT_EQ(r.error, OpenError::Busy);
    EXPECT_EQ(r.detail, ravik::serial::OpenDetail::LockFileBeingWritten);
    EXPECT_EQ(OpenResultText(r, english ? kEnglish : ravik::texts::kRussian),
              english ? pty_.slavePath() + ": the port is held by another program (the lock file " + lock_ +
                            " was made a moment ago and its owner is still writing it)"
                      : pty_.slavePath() + ": порт занят: другая программа только что создала файл блокировки " +
                            lock_ + " и ещё не записала в него свой номер");
  }
  EXPECT_EQ(ReadFile(lock_), content) << "the file being written is left to its writer";
  ::close(writer);
}

INSTANTIATE_TEST_SUITE_P(Exclusivity, LocksBeingWritten, ::testing::Values("", "  "),
                         [](const auto& row) { return std::string(*row.param == 0 ? "empty" : "begun"); });

// Lock files are looked for under the link's name as well as the device's, but ours is written
// under the device's name. COM3 leading to /dev/pts/7 is thus refused for LCK..COM3, and once that
// file is gone it is locked as LCK..pts_7.
TEST_F(LockFiles, PortReachedThroughALinkIsLockedUnderItsDeviceName) {
  TempDir dev;
  fs::create_symlink(pty_.slavePath(), dev / "COM3");
  // A terminal program that locked the link's name keeps us out as well.
  ForeignHolder other("/dev/null");
  ASSERT_TRUE(other.Running());
  WriteLock(locks_ / "LCK..COM3", other.pid());
  EXPECT_EQ(OpenExclusive(dev / "COM3", sys_).error, OpenError::Busy);

  fs::remove(locks_ / "LCK..COM3");
  auto r = OpenExclusive(dev / "COM3", sys_);
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  EXPECT_TRUE(fs::exists(lock_));
  EXPECT_FALSE(fs::exists(locks_ / "LCK..COM3"));
}

TEST_F(LockFiles, MissingLockDirectoryDoesNotStopTheUpdate) {
  // Nothing can lock there, so nobody else has a lock there either; the
  // process table and flock() still keep others out.
  sys_.lockDir = locks_ / "missing";
  auto r = OpenExclusive(pty_.slavePath(), sys_);
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
}

// Below /dev the rest of the path is kept, with slashes turned into underscores, so that pts/7
// stays distinct from other devices called 7. Outside /dev the last component is used.
TEST(Exclusivity, NameOfTheLockFile) {
  EXPECT_EQ(ravik::serial::LockName("/dev/ttyUSB0"), "ttyUSB0");
  EXPECT_EQ(ravik::serial::LockName("/dev/pts/7"), "pts_7");
  EXPECT_EQ(ravik::serial::LockName("/tmp/x/ttyS1"), "ttyS1");
}

class NotSerialDevices : public ::testing::TestWithParam<const char*> {};

// These are terminal devices too, so being a terminal is not enough to be accepted. Opening
// /dev/ptmx even creates a new pseudo-terminal, and /dev/tty stands for the caller's controlling
// terminal. Paths that do not exist on the machine are skipped.
TEST_P(NotSerialDevices, AreRefusedWithoutBeingUsed) {
  const std::string path = GetParam();
  if (!fs::exists(path)) GTEST_SKIP() << path << " does not exist here";
  auto r = OpenExclusive(path);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::NotSerialPort) << OpenResultText(r, kEnglish);

  // Also when a COM link points there.
  TempDir dev;
  fs::create_symlink(path, dev / "COM1");
  EXPECT_EQ(OpenExclusive(dev / "COM1").error, OpenError::NotSerialPort);
}

INSTANTIATE_TEST_SUITE_P(Exclusivity, NotSerialDevices,
                         ::testing::Values("/dev/ptmx", "/dev/tty", "/dev/console", "/dev/tty0",
                                           "/dev/tty63", "/dev/pts/ptmx"),
                         [](const auto& row) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: /dev/pts/ptmx becomes _dev_pts_ptmx.
                           std::string name = row.param;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace

namespace {

// The owner, group and permission bits of a refused port, and the wording the message must contain
// for them. mode leaves out the file type, which the test adds.
struct HintCase {
  const char* name;
  const char* owner;
  const char* group;
  mode_t mode;
  const char* facts;
  const char* advice;  // "" where no group is to be joined
};

class PermissionHints : public ::testing::TestWithParam<HintCase> {};

// Fills in an OpenResult by hand, so the wording can be checked without a device, a group or an
// account that fits the case.
TEST_P(PermissionHints, NameTheRightsAndTheFittingWayIn) {
  const HintCase& c = GetParam();
  ravik::serial::OpenResult refused;
  refused.error = OpenError::PermissionDenied;
  refused.detail = ravik::serial::OpenDetail::NoAccess;
  // S_IFCHR marks a character device and gives the leading "c" of the mode text: with 0660 it
  // reads crw-rw----.
  refused.rights = ravik::serial::RightsOf(c.owner, c.group, S_IFCHR | c.mode);
  refused.path = "/dev/ttyUSB0";
  const std::string hint = OpenResultText(refused, kEnglish);
  EXPECT_NE(hint.find(c.facts), std::string::npos) << hint;
  if (*c.advice != '\0') {
    EXPECT_NE(hint.find(c.advice), std::string::npos) << hint;
  } else {
    // Advice to join a group would mislead here, so the word must be absent and the message has to
    // name the owner as the one who may open the port.
    EXPECT_EQ(hint.find("join"), std::string::npos) << hint;
    EXPECT_NE(hint.find("only " + std::string(c.owner) + " may open it"), std::string::npos) << hint;
  }
}

// Joining a group is advised where the group may both read and write and is not root. So 0660 with
// dialout or uucp gives the usermod command, while 0640 with dialout and 0660 with root do not.
INSTANTIATE_TEST_SUITE_P(
    Exclusivity, PermissionHints,
    ::testing::Values(
        HintCase{"dialout_group", "root", "dialout", 0660, "owner root, group dialout, mode crw-rw---- (0660)",
                 "join the 'dialout' group: sudo usermod -aG dialout $USER"},
        HintCase{"other_group", "root", "uucp", 0660, "owner root, group uucp, mode crw-rw---- (0660)",
                 "join the 'uucp' group: sudo usermod -aG uucp $USER"},
        HintCase{"root_only", "root", "root", 0600, "owner root, group root, mode crw------- (0600)", ""},
        HintCase{"group_reads_only", "root", "dialout", 0640, "owner root, group dialout, mode crw-r----- (0640)",
                 ""},
        HintCase{"root_group", "root", "root", 0660, "owner root, group root, mode crw-rw---- (0660)", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Exclusivity, PortWeMayNotUseIsRefusedWithItsRights) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Root may open anything: the open is tried by an unprivileged child.
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The child reports through the pipe, because a failed expectation in its copy of the test would
  // not reach the parent's results.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group has to be changed first: once setuid has given up root, setgid would be refused.
    // If either fails the child exits with 2, which the parent's status check turns into a
    // failure. Without root nothing is switched, since mode 0000 shuts out the owner as well.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto r = OpenExclusive(pty.slavePath());
    // One line made of the error's number, a space and the message, which the parent takes apart
    // below.
    const std::string line = std::to_string(static_cast<int>(r.error)) + " " + OpenResultText(r, kEnglish);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string line;
  char buffer[512];
  // Reads until end of file, which comes only because the parent has closed its own write end and
  // the child's closes on exit. Reading before waitpid also keeps the child from blocking on a
  // full pipe.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;

  // rfind with position 0 tests for a prefix. The space after the number keeps, say, 3 from
  // matching 31.
  EXPECT_EQ(line.rfind(std::to_string(static_cast<int>(OpenError::PermissionDenied)) + " ", 0), 0u) << line;
  EXPECT_NE(line.find("permission denied (owner "), std::string::npos) << line;
  EXPECT_EQ(line.find("dialout"), std::string::npos) << "a pseudo-terminal's group is tty: " << line;
}

}  // namespace

// Who holds a port, and under which name.
namespace {

using ravik::serial::FindOtherHolder;
using ravik::serial::ProgramName;

// Turns /dev/pts/7 into 7. The path must start with /dev/pts/ and go on with digits, as stoi
// throws otherwise.
int PtyNumber(const std::string& slavePath) { return std::stoi(slavePath.substr(std::string("/dev/pts/").size())); }

TEST(Holders, ProgramWithALongNameIsNamedWhole) {
  // The kernel's command name would be "ravik-long-prog".
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TempDir bin;
  // The link gives sleep a name of 23 characters, longer than the 15 the kernel keeps as a command
  // name.
  fs::create_symlink("/bin/sleep", bin / "ravik-long-program-name");
  ForeignHolder holder(pty.slavePath(), bin / "ravik-long-program-name");
  ASSERT_TRUE(holder.Running());
  const auto r = OpenExclusive(pty.slavePath());
  EXPECT_EQ(r.error, OpenError::Busy);
  EXPECT_EQ(r.holderProgram, "ravik-long-program-name");
  const std::string said = OpenResultText(r, kEnglish);
  EXPECT_NE(said.find("ravik-long-program-name (process " + std::to_string(holder.pid()) + ") has it open"),
            std::string::npos)
      << said;
}

// What a process directory says about a program, and the name ProgramName should draw from it.
struct NameCase {
  const char* name;
  const char* comm;       // nullptr: no such file
  // A std::string because the text contains NULs, at which a C string would appear to end.
  std::string cmdline;    // words ended by NUL, as the kernel keeps them
  const char* expected;
};

class HolderNames : public ::testing::TestWithParam<NameCase> {};

// Writes the files of process 4242 into a directory of its own, so no such process has to run. A
// null comm leaves that file out; cmdline is written in each case, if need be empty.
TEST_P(HolderNames, ComeFromTheCommandLine) {
  const NameCase& c = GetParam();
  TempDir proc;
  fs::create_directories(proc / "4242");
  if (c.comm != nullptr) std::ofstream(proc / "4242/comm") << c.comm << "\n";
  std::ofstream(proc / "4242/cmdline", std::ios::binary) << c.cmdline;
  SystemPaths paths;
  paths.proc = proc.path().string();
  EXPECT_EQ(ProgramName(4242, paths), c.expected);
}

using namespace std::string_literals;

// In cut_command_name the kernel's 15 characters are the start of the program's file name, so the
// full name is taken from the command line. A script goes by its own name and not by /bin/sh, and
// a rewritten command line yields sshd without the text after it. With no command line the command
// name serves, and with neither the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Holders, HolderNames,
    ::testing::Values(
        NameCase{"cut_command_name", "ravik-update-cl", "/usr/bin/ravik-update-cli\0COM3\0fw.frw\0"s,
                 "ravik-update-cli"},
        NameCase{"bare_word", "minicom", "minicom\0-D\0/dev/ttyUSB0\0"s, "minicom"},
        NameCase{"path_in_a_chroot", "dpkg", "/usr/bin/dpkg\0--configure\0-a\0"s, "dpkg"},
        NameCase{"rewritten_command_line", "sshd", "sshd: admin@pts/0"s + '\0', "sshd"},
        NameCase{"script_under_its_interpreter", "flash-board.sh", "/bin/sh\0./flash-board.sh\0"s, "flash-board.sh"},
        NameCase{"no_command_line", "kworker/0:1", "", "kworker/0:1"},
        NameCase{"no_command_name", nullptr, "/usr/bin/picocom\0-b\0115200\0"s, "picocom"},
        NameCase{"process_gone", nullptr, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A container or chroot with its own /dev/pts has terminals with our device
// numbers; a process there that holds its /dev/pts/N does not hold ours.
TEST(Holders, TerminalOfAnotherDevptsInstanceIsNoHolder) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  OtherDevptsHolder other(PtyNumber(pty.slavePath()));
  // A holder of 0 means that no process with a second instance could be set up.
  if (other.holder() == 0) GTEST_SKIP() << "no second devpts instance can be mounted here (needs root or user namespaces)";

  // The other process really holds a terminal with our device number.
  struct stat ours {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &ours), 0);
  bool sameNumber = false;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(other.holder()) + "/fd")) {
    struct stat st {};
    // stat follows the descriptor's link to the terminal itself. st_rdev is the terminal's device
    // number and st_dev the file system its node lies on, so equal numbers with different file
    // systems mean another terminal.
    if (::stat(fd.path().c_str(), &st) == 0 && st.st_rdev == ours.st_rdev) {
      sameNumber = true;
      EXPECT_NE(st.st_dev, ours.st_dev) << "in another instance";
    }
  }
  // Without a process that shares the number, the checks below would pass without testing
  // anything.
  ASSERT_TRUE(sameNumber);

  // Default paths, so the machine's real process table is searched, where the other holder is
  // listed.
  EXPECT_FALSE(FindOtherHolder(ours, SystemPaths{}));
  const auto r = OpenExclusive(pty.slavePath());
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
}

TEST(Holders, NodeOutsideOurInstanceWithOurNumberIsNoHolder) {
  // The same as above where no instance can be mounted but nodes can be
  // made: a process table whose descriptors lead to a node with our device
  // number on another file system, and, to show the look works, to ours.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  struct stat ours {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &ours), 0);
  TempDir world;
  // The node has the pseudo-terminal's major and minor number but lies on the temporary
  // directory's file system, so st_rdev matches and st_dev does not.
  if (!MakeNode(world / "0", major(ours.st_rdev), minor(ours.st_rdev))) {
    GTEST_SKIP() << "making device nodes needs CAP_MKNOD";
  }
  fs::create_directories(world.path() / "proc/4242/fd");
  std::ofstream(world / "proc/4242/cmdline", std::ios::binary) << "/usr/bin/dpkg" << '\0';
  fs::create_symlink(world / "0", world / "proc/4242/fd/3");
  SystemPaths paths;
  paths.proc = world / "proc";
  // Process 4242 is the only entry so far, and its descriptor leads to the look-alike node.
  EXPECT_FALSE(FindOtherHolder(ours, paths));

  fs::create_directories(world.path() / "proc/4343/fd");
  std::ofstream(world / "proc/4343/cmdline", std::ios::binary) << "/usr/bin/picocom" << '\0';
  // Leads to the real slave, so both the device number and the file system match. 4242 is still
  // listed, and the search has to pass it over and return 4343.
  fs::create_symlink(pty.slavePath(), world / "proc/4343/fd/3");
  const auto holder = FindOtherHolder(ours, paths);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, 4343);
  EXPECT_EQ(holder->program, "picocom");
}

}  // namespace

// Several ports opened together share one look through the process table;
// each still gets what its own open would have given.
namespace {

TEST(Holders, PortsOpenedTogetherAreEachJudgedOnTheirOwn) {
  PtyPair free1;
  PtyPair held;
  PtyPair free2;
  ASSERT_TRUE(free1.ok() && held.ok() && free2.ok());
  ForeignHolder holder(held.slavePath());
  ASSERT_TRUE(holder.Running());
  const std::string missing = "/dev/pts/ravik-no-such-port";

  const auto results = ravik::serial::OpenUpdatePorts({free1.slavePath(), held.slavePath(), missing, free2.slavePath()},
                                                      ravik::serial::LineSettings{});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].port) << OpenResultText(results[0], kEnglish);
  EXPECT_FALSE(results[1].port);
  EXPECT_EQ(results[1].detail, ravik::serial::OpenDetail::HeldOpen);
  EXPECT_EQ(results[1].holderPid, holder.pid());
  EXPECT_EQ(results[2].error, OpenError::NoSuchPort);
  EXPECT_TRUE(results[3].port) << OpenResultText(results[3], kEnglish);

  // Configured as one open would be, and the refused port let go at once.
  struct termios tio {};
  ASSERT_EQ(::tcgetattr(static_cast<ravik::serial::PosixPort&>(*results[3].port).fd(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  holder.Stop();
  EXPECT_TRUE(OpenExclusive(held.slavePath()).port);
}

// The open's first calls set the line, DTR and RTS first, and only then is
// the process table walked, however large it is: a board whose reset follows
// DTR or RTS is not held in reset while we look. The table here is a large
// one of our own making; the walk through it is the real one.
void MakeCooked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio {};
  ::tcgetattr(fd, &tio);
  tio.c_lflag |= ICANON | ECHO;
  tio.c_iflag |= ICRNL;
  ::tcsetattr(fd, TCSANOW, &tio);
  ::close(fd);
}

struct termios SettingsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct termios tio {};
  ::tcgetattr(fd, &tio);
  ::close(fd);
  return tio;
}

TEST(Holders, LineIsSetBeforeTheProcessTableIsWalked) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  MakeCooked(pty.slavePath());
  TempDir world;
  constexpr int kProcesses = 3000;
  for (int pid = 1000; pid < 1000 + kProcesses; ++pid) {
    const fs::path fd = world.path() / "proc" / std::to_string(pid) / "fd";
    fs::create_directories(fd);
    for (const char* n : {"0", "1", "2"}) fs::create_symlink("/dev/null", fd / n);
  }
  SystemPaths sys;
  sys.proc = world / "proc";
  sys.lockDir = world / "locks";
  fs::create_directory(sys.lockDir);

  std::vector<std::string> calls;
  ravik::serial::OpenCalls seam;
  const ravik::serial::TermiosCalls real = seam.termios;
  seam.termios.get = [&](int fd, struct termios& tio) {
    calls.push_back("get");
    return real.get(fd, tio);
  };
  seam.termios.set = [&](int fd, const struct termios& tio) {
    calls.push_back("set");
    return real.set(fd, tio);
  };
  seam.termios.modemLines = [&](int fd, unsigned long request, int& lines) {
    calls.push_back(request == TIOCMBIC ? "drop-lines" : "read-lines");
    return real.modemLines(fd, request, lines);
  };
  struct termios atTheLook {};
  seam.findHolders = [&](const std::vector<struct stat>& devices, const SystemPaths& paths) {
    calls.push_back("walk");
    atTheLook = SettingsOf(pty.slavePath());
    return ravik::serial::FindOtherHolders(devices, paths);
  };
  auto results = ravik::serial::OpenDevicePorts({pty.slavePath()}, ravik::serial::LineSettings{}, sys, seam);
  ASSERT_TRUE(results.at(0).port) << OpenResultText(results[0], kEnglish);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "drop-lines") << "the first call after the open";
  EXPECT_EQ(calls.back(), "walk") << "the walk comes after every call that sets the line";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "walk"), 1);
  EXPECT_EQ(atTheLook.c_lflag & (ICANON | ECHO), 0u) << "raw while the table is walked";
  EXPECT_EQ(atTheLook.c_iflag & ICRNL, 0u);
}

// A port that another program turns out to hold is left with the settings it
// had: the line was set for the look, and is put back.
TEST(Holders, PortFoundHeldGetsItsSettingsBack) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  MakeCooked(pty.slavePath());
  ForeignHolder holder(pty.slavePath());
  ASSERT_TRUE(holder.Running());
  const struct termios before = SettingsOf(pty.slavePath());
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.detail, ravik::serial::OpenDetail::HeldOpen);
  const struct termios after = SettingsOf(pty.slavePath());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

}  // namespace
