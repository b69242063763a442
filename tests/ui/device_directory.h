#pragma once

// Simulated devices on pseudo-terminals behind COM<n> names in a directory
// that stands in for /dev, for tests that run whole updates through the
// window.

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_device.h"

// A device that pauses once right behind its answer, so every image, however
// short, sees a pause.
inline ravik::sim::DeviceSettings Healthy() {
  ravik::sim::DeviceSettings settings;
  settings.pauseAfterAnswer = true;
  return settings;
}

inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class DeviceDirectory {
 public:
  ravik::sim::SimulatedDevice& Add(int number, const ravik::sim::DeviceSettings& settings = Healthy()) {
    auto device = std::make_unique<ravik::sim::SimulatedDevice>(settings);
    std::string error;
    if (!device->Start(error)) qFatal("simulated device: %s", error.c_str());
    if (!device->CreateLink(Path(number), error)) qFatal("device link: %s", error.c_str());
    devices_.push_back(std::move(device));
    return *devices_.back();
  }
  std::string Path(int number) const {
    return dir_.filePath(QStringLiteral("COM%1").arg(number)).toStdString();
  }
  std::string path() const { return dir_.path().toStdString(); }

 private:
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<ravik::sim::SimulatedDevice>> devices_;
};
