#pragma once

#include "sim/simulated_device.h"

namespace ravik::testing {

// A device that pauses once right behind its answer, so every image, however
// short, sees a pause.
inline sim::DeviceSettings Healthy() {
  sim::DeviceSettings settings;
  settings.pauseAfterAnswer = true;
  return settings;
}

}  // namespace ravik::testing
