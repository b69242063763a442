#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/firmware_image.h"

// The platform's part of loading an image; one source per platform.

namespace ravik {

// Characters that end a directory part of a path on this platform.
extern const char* const kPathSeparators;

// Opens `path` for reading only, closed to other programs (or to writers
// only, as `sharing` says) until it has been read, and reads it to its end
// into `data`. A file whose length or
// modification time is not the same after the read as before it is refused
// (ChangedWhileRead): another program was writing it. On failure `data` is
// left empty.
LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data,
                         ImageSharing sharing = ImageSharing::None);

// Called after each read request with the bytes read so far; tests change the
// file there.
using ImageReadStep = std::function<void(uint64_t readSoFar)>;
LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data, const ImageReadStep& afterRead,
                         ImageSharing sharing = ImageSharing::None);

// The length checks every platform makes before it reads.
LoadError CheckImageLength(uint64_t length);

}  // namespace ravik
