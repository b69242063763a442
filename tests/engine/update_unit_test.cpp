// Several update units at once, each on its own simulated device, sharing one
// image.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/update_unit.h"
#include "healthy_device.h"
#include "pattern.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "texts/fault_texts.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSettings;
using sim::SimulatedDevice;

// N devices, one unit each, all on one main loop.
struct Rack {
  // Members are destroyed in reverse order, so the units go first, while the devices, the image
  // and the dispatcher they were built with still exist. Keep `units` last when adding members.
  QueueDispatcher dispatcher;
  SharedImagePtr image;
  std::vector<std::unique_ptr<SimulatedDevice>> devices;
  std::vector<std::unique_ptr<UpdateUnit>> units;

  // Device i and unit i belong together: both vectors grow by one in each round, and the tests use
  // the same index for both.
  Rack(const std::vector<DeviceSettings>& settings, std::vector<uint8_t> bytes)
      : image(MakeSharedImage(std::move(bytes))) {
    for (const DeviceSettings& s : settings) {
      devices.push_back(std::make_unique<SimulatedDevice>(s));
      std::string error;
      // Fatal assertions cannot be used in a constructor, so a device or port that fails is
      // reported here and the loop goes on, which keeps the indexes paired.
      EXPECT_TRUE(devices.back()->Start(error)) << error;
      units.push_back(std::make_unique<UpdateUnit>(image, dispatcher));
      const auto opened = units.back()->Open(devices.back()->portPath());
      EXPECT_TRUE(units.back()->Fields().PortHandle) << OpenResultText(opened, kEnglish);
    }
  }

  // Hands out plain pointers for RunUnits; the rack keeps ownership, so they are good only as long
  // as it lives.
  std::vector<UpdateUnit*> Units() const {
    std::vector<UpdateUnit*> v;
    for (const auto& u : units) v.push_back(u.get());
    return v;
  }

  bool StartAll() {
    bool all = true;
    // Start stands left of && so that it is called on each unit even after one has failed. With
    // the operands swapped, a failure of unit 0 would leave units 1 and 2 unstarted.
    for (const auto& u : units) all = u->Start() && all;
    return all;
  }
};

TEST(UpdateUnits, SeveralDevicesAtOnceEachHoldTheImage) {
  Rack rack({Healthy(), Healthy(), Healthy()}, PatternImage(20000));
  for (const auto& u : rack.units) {
    // Compares addresses, not contents: equal bytes in a private copy would fail here.
    EXPECT_EQ(u->Fields().FirmwareData->data(), rack.image->bytes.data()) << "shared, not copied";
  }
  ASSERT_TRUE(rack.StartAll());
  RunSettings settings;
  settings.bound = 120s;
  EXPECT_TRUE(RunUnits(rack.dispatcher, rack.Units(), settings));

  for (size_t i = 0; i < rack.units.size(); ++i) {
    const UnitOutcome o = rack.units[i]->Outcome();
    EXPECT_EQ(o.status, StatusOk) << "unit " << i << ": " << StatusName(o.status);
    EXPECT_EQ(o.sentCount, 20000u);
    EXPECT_TRUE(o.reportRead);
    EXPECT_EQ(o.reportedLength, 20000u);
    EXPECT_EQ(o.reportedCrc, rack.image->crc);
    EXPECT_EQ(rack.units[i]->Percent(), 100);
    EXPECT_FALSE(rack.units[i]->Fields().PortHandle) << "closed by the last report";
    // The device keeps its own record of the session, so wait for its report before reading it.
    // The ASSERT also ends the test before back() could be called on an empty list.
    ASSERT_TRUE(rack.devices[i]->WaitForReports(1, 5s));
    EXPECT_EQ(rack.devices[i]->Sessions().back().image, rack.image->bytes);
  }
}

// The faulty device sits in the middle, so a fault that spread to a neighbour on either side would
// show in unit 0 or unit 2.
TEST(UpdateUnits, OneFaultyDeviceAmongGoodOnes) {
  DeviceSettings faulty = Healthy();
  faulty.wrongCrc = true;
  Rack rack({Healthy(), faulty, Healthy()}, PatternImage(5000));
  ASSERT_TRUE(rack.StartAll());
  RunSettings settings;
  settings.bound = 120s;
  EXPECT_TRUE(RunUnits(rack.dispatcher, rack.Units(), settings));
  EXPECT_EQ(rack.units[0]->Outcome().status, StatusOk);
  EXPECT_EQ(rack.units[1]->Outcome().status, StatusCrcMismatch);
  EXPECT_NE(rack.units[1]->Outcome().reportedCrc, rack.image->crc);
  EXPECT_EQ(rack.units[2]->Outcome().status, StatusOk);
}

TEST(UpdateUnits, StopDuringSeveralUpdatesEndsEachWithClosing) {
  DeviceSettings slow = Healthy();
  slow.baud = 115200;  // 64 KiB take about six seconds
  DeviceSettings silent;
  silent.silent = true;
  Rack rack({slow, silent, slow}, PatternImage(65536));
  ASSERT_TRUE(rack.StartAll());
  RunSettings settings;
  settings.bound = 120s;
  // The silent device is left out of the condition, which looks only at the two that take data. At
  // ten bits a byte, 115200 baud carries 11520 bytes a second, so 4000 bytes are reached after
  // about 0.35 s, long before all 65536 could be sent.
  settings.stopWhen = [&] {
    return rack.devices[0]->BytesReceived() >= 4000 && rack.devices[2]->BytesReceived() >= 4000;
  };
  // False here means the run was ended by stopWhen and not by the units finishing on their own,
  // yet each unit must still be done afterwards.
  EXPECT_FALSE(RunUnits(rack.dispatcher, rack.Units(), settings));

  for (size_t i = 0; i < rack.units.size(); ++i) {
    EXPECT_TRUE(rack.units[i]->Done()) << "unit " << i;
    const UnitOutcome o = rack.units[i]->Outcome();
    EXPECT_EQ(o.status, StatusClosing) << "unit " << i << ": " << StatusName(o.status);
    EXPECT_LT(o.sentCount, 65536u);
    EXPECT_FALSE(rack.units[i]->Fields().PortHandle);
    // An exclusive open succeeds only if the unit has really let go of the port, which an empty
    // PortHandle alone would not prove.
    auto again = serial::OpenExclusive(rack.devices[i]->portPath());
    EXPECT_TRUE(again.port) << OpenResultText(again, kEnglish);
  }
  // Both kinds of stop are covered: unit 1 ends while still without an answer, units 0 and 2 in
  // the middle of the image.
  EXPECT_FALSE(rack.units[1]->Outcome().deviceAnswered);
  EXPECT_TRUE(rack.units[0]->Outcome().deviceAnswered);
}

// Done and Cancel are promised to any thread, also while Start runs; the
// sanitizer build shows a race here.
TEST(UpdateUnits, DoneAndCancelFromAnotherThreadWhileItStarts) {
  QueueDispatcher dispatcher;
  UpdateUnit unit(MakeSharedImage(Ascending(100)), dispatcher);  // no port: ends with a port fault
  std::atomic<bool> over{false};
  // The watcher runs before Start is called, so its calls can fall before, during and after the
  // start.
  std::thread watcher([&] {
    while (!over.load()) {
      if (!unit.Done()) unit.Cancel();
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(unit.Start());
  RunSettings settings;
  settings.bound = 10s;
  RunUnits(dispatcher, {&unit}, settings);
  over.store(true);
  // The watcher holds references to `unit` and `over`, so it must be joined before either goes out
  // of scope.
  watcher.join();
  EXPECT_TRUE(unit.Done());
  // Either the missing port or the cancel may end the unit first, so the exact status is left open
  // and only success is ruled out.
  EXPECT_NE(unit.Outcome().status, StatusOk);
}

TEST(UpdateUnits, RefusesToStartWithoutAnImageOrTwice) {
  QueueDispatcher dispatcher;
  UpdateUnit empty(nullptr, dispatcher);
  EXPECT_FALSE(empty.Start());
  EXPECT_FALSE(empty.Started());

  // A silent device keeps the first update from finishing, so the second Start is sure to meet one
  // still under way.
  DeviceSettings silent;
  silent.silent = true;
  Rack rack({silent}, PatternImage(100));
  ASSERT_TRUE(rack.units[0]->Start());
  EXPECT_FALSE(rack.units[0]->Start()) << "one update at a time";
  EXPECT_TRUE(rack.units[0]->Stop());
  EXPECT_EQ(rack.units[0]->Outcome().status, StatusClosing);
}

// A front end may take another image and start again as soon as its last
// report has been shown, while the worker's thread is still on its way out:
// neither is refused then, in any round.
TEST(UpdateUnits, TakeAnImageAndStartAgainRightAfterTheLastReport) {
  Rack rack({Healthy()}, PatternImage(100));
  UpdateUnit& unit = *rack.units[0];
  std::atomic<bool> shown{false};
  unit.OnReport = [&](UpdateUnit&, const UpdateProgress& p) {
    if (p.finished) shown.store(true);
  };
  for (int round = 0; round < 20; ++round) {
    shown.store(false);
    ASSERT_TRUE(unit.Start()) << "round " << round;
    ASSERT_TRUE(rack.dispatcher.RunUntil([&] { return shown.load(); }, 30s)) << "round " << round;
    ASSERT_EQ(unit.Outcome().status, StatusOk) << "round " << round;
    // At once, with nothing run in between.
    EXPECT_TRUE(unit.SetImage(MakeSharedImage(PatternImage(100 + round)))) << "round " << round;
    EXPECT_EQ(unit.Fields().FirmwareSize, 100u + static_cast<uint32_t>(round));
    const auto opened = unit.Open(rack.devices[0]->portPath());
    ASSERT_TRUE(unit.Fields().PortHandle) << OpenResultText(opened, kEnglish);
  }
  ASSERT_TRUE(rack.devices[0]->WaitForReports(20, 10s));
  EXPECT_EQ(rack.devices[0]->Sessions().back().image.size(), 118u);
}

}  // namespace
}  // namespace ravik::testing
