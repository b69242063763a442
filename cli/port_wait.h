#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ravik::cli {

enum class WaitEnd { Ready, TimedOut, Stopped };

// What a look at the port found.
enum class Look {
  Ready,     // done waiting
  Absent,    // not there: the folder will say when something comes
  Unusable,  // there, but held by another program or not yet accessible
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A port that is there but cannot be opened tells no folder when it is let
// go, so it is looked at again this often.
inline constexpr std::chrono::milliseconds kUnusableRecheck{500};

// Waits until `look()` says Ready, looking again whenever `folder` changes.
// Ready at once when the first look says so; after the deadline it looks once
// more.
WaitEnd WaitUntil(const std::string& folder, Deadline deadline, const std::function<Look()>& look);

// Waits until the port at `path` that had `identity` (PortIdentity) has left,
// even if a new one of the same name has come since.
WaitEnd WaitUntilGone(const std::string& path, const std::string& identity, Deadline deadline);

// The folder whose changes tell that `path` came or went.
std::string FolderOf(const std::string& path);

}  // namespace ravik::cli
