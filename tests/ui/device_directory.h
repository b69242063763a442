#pragma once

// Simulated devices on pseudo-terminals behind COM<n> names in a directory
// that stands in for /dev, for tests that run whole updates through the
// window.

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>

#include "healthy_device.h"
#include "sim/simulated_device.h"

class DeviceDirectory {
 public:
  ravik::sim::SimulatedDevice& Add(int number, const ravik::sim::DeviceSettings& settings = ravik::testing::Healthy()) {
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
