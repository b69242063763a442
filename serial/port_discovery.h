#pragma once

#include <string>
#include <vector>

namespace ravik::serial {

inline constexpr int kFirstProbedPort = 0;
inline constexpr int kLastProbedPort = 24;

// Tries COM0 to COM24 under deviceDir, in ascending order, with the same
// exclusive open an update uses, closes each again and lists the ones that
// opened as "COM<n>". Nothing is configured or sent.
std::vector<std::string> ProbePorts(const std::string& deviceDir);

}  // namespace ravik::serial
