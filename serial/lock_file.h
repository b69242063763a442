#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The lock files that terminal programs (minicom, picocom, cu) use: a file
// LCK..<device name> in a shared directory that holds the owner's process id
// as ten ASCII digits and a newline.

namespace ravik::serial {

// "ttyUSB0" for /dev/ttyUSB0, "pts_3" for /dev/pts/3, the bare file name
// for a device node outside /dev.
std::string LockName(const std::string& devicePath);

struct LockOwner {
  int pid = 0;
  std::string path;  // the lock file
  // It holds no process id yet and was made or changed a moment ago: another
  // program is writing it.
  bool beingWritten = false;
};

// The live owner of a lock on any of `names` in `lockDir`. A lock of a process
// that no longer exists, one with our own id that this process did not take,
// and one that holds no process id and has not changed for a few seconds are
// stale and are removed on the way; one without an id that changed a moment
// ago is being written and counts as held.
std::optional<LockOwner> FindLiveLock(const std::string& lockDir, const std::vector<std::string>& names);

// Our own lock, removed when destroyed (only while it still holds our id).
class PortLock {
 public:
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  enum class Result { Taken, Held, Unavailable };

  // Creates the lock file atomically (written under a private name, then
  // linked into place, which fails when the name exists). Held: someone
  // else's live lock, told in `owner`. Unavailable: the directory is missing
  // or not writable, so no lock is taken and none is needed from us.
  static Result Take(const std::string& lockDir, const std::string& name,
                     std::unique_ptr<PortLock>& lock, LockOwner& owner);

  const std::string& path() const { return path_; }

 private:
  explicit PortLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace ravik::serial
