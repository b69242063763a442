#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/firmware_image.h"

// The platform's part of loading an image; one source per platform.

namespace ravik {

// Characters that end a directory part of a path on this platform.
extern const char* const kPathSeparators;

// Opens `path` for reading only, closed to other programs until it has been
// read, and reads it whole with one request into `data`. On failure `data` is
// left empty.
LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data);

// The length checks every platform makes before it reads.
LoadError CheckImageLength(uint64_t length);

}  // namespace ravik
