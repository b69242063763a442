// The device library driven byte by byte, as a bootloader's main loop would,
// with callbacks that record what it sends and stores.

#include "ravik_device.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern.h"

namespace {

using ravik::testing::Ascending;
using ravik::testing::PatternImage;

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// The length goes out as 24 bits, highest byte first: Header(1000) is 55 AA 55 00 03 E8. Bits
// above the 24th are dropped, so a larger length would wrap without notice.
Bytes Header(uint32_t length) {
  return {0x55, 0xAA, 0x55, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

Bytes Repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Computes the expected checksum with zlib, so the library's own rvd_crc32 is never checked
// against itself. No bytes give 0.
uint32_t ZlibCrc(const Bytes& bytes) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Seven bytes, highest first: three of length, four of CRC. Report(100, 0x58C932F5) is 00 00 64 58
// C9 32 F5.
Bytes Report(uint32_t length, uint32_t crc) {
  return {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
          static_cast<uint8_t>(crc >> 24),    static_cast<uint8_t>(crc >> 16),   static_cast<uint8_t>(crc >> 8),
          static_cast<uint8_t>(crc)};
}

// A device with a page buffer, a clock the test moves, and programming that
// is immediate unless `background` is set.
class Device {
 public:
  struct Options {
    uint32_t pageSize = 64;
    uint32_t capacity = 0xFFFFFF;
    uint32_t idleLimitMs = 0;
    bool background = false;
    bool erase = false;
    // Signed and wider than the 32-bit offsets it is compared with, so -1 can match no page.
    int64_t failAtOffset = -1;  // program() fails for the page at this offset
  };

  // The callbacks get this object's address as their context and the device works in page_, so a
  // Device must stay where it was constructed; a copy's callbacks would record into the original.
  explicit Device(Options o) : options_(o), page_(o.pageSize) {
    rvd_config config{};
    config.page = page_.data();
    config.page_size = o.pageSize;
    config.capacity = o.capacity;
    config.idle_limit_ms = o.idleLimitMs;
    rvd_callbacks cb{};
    cb.context = this;
    cb.send = [](void* c, uint8_t b) { static_cast<Device*>(c)->sent.push_back(b); };
    cb.program = [](void* c, uint32_t offset, const uint8_t* data, uint32_t length) -> int {
      Device& d = *static_cast<Device*>(c);
      // Checked before anything is recorded, so a failed page leaves stored and pages as they
      // were.
      if (d.options_.failAtOffset == static_cast<int64_t>(offset)) return 1;
      // Only stored starts afresh with a second update; pages, erased and events keep growing over
      // the life of the object.
      if (offset == 0) d.stored.clear();  // a new update
      EXPECT_EQ(offset, d.stored.size()) << "pages come in order";
      d.stored.insert(d.stored.end(), data, data + length);
      d.pages.push_back(length);
      // With background set, the page counts as unfinished until Finish() is called; otherwise
      // working stays false and the write is over on return.
      d.working = d.options_.background;
      return 0;
    };
    cb.now_ms = [](void* c) { return static_cast<Device*>(c)->clock; };
    // Without these options busy and erase stay null, so the plain tests also show that the
    // library works without them.
    if (o.background) cb.busy = [](void* c) { return static_cast<Device*>(c)->working ? 1 : 0; };
    if (o.erase) {
      cb.erase = [](void* c, uint32_t length) -> int {
        Device& d = *static_cast<Device*>(c);
        d.erased.push_back(length);
        d.working = d.options_.background;
        return 0;
      };
    }
    cb.event = [](void* c, rvd_event e, uint32_t value) {
      static_cast<Device*>(c)->events.emplace_back(e, value);
    };
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(rvd_init(&dev, &config, &cb), 0);
  }
  Device() : Device(Options{}) {}

  // Feeds bytes while the device is ready; returns how many it took.
  size_t Feed(const Bytes& bytes) {
    size_t n = 0;
    for (uint8_t b : bytes) {
      // Asked anew before each byte, since the byte just fed may have filled a page and started
      // background work. Bytes after the stop are not kept: if 64 of 100 are taken, the caller
      // must feed the other 36 again.
      if (!rvd_ready(&dev)) break;
      rvd_feed(&dev, b);
      ++n;
    }
    return n;
  }
  // Swapping empties sent, so each call yields only what was sent since the previous one. Tests
  // also call it just to discard output they do not check.
  Bytes TakeSent() {
    Bytes out;
    out.swap(sent);
    return out;
  }
  // The flag must fall before the poll: the device learns of the end by asking busy() from there,
  // and in the other order it would still find the work going on.
  void Finish() {  // the background work ends
    working = false;
    rvd_poll(&dev);
  }
  const rvd_status& status() const { return *rvd_get_status(&dev); }
  bool Saw(rvd_event e) const {
    for (const auto& ev : events) {
      if (ev.first == e) return true;
    }
    return false;
  }

  rvd_device dev{};
  Bytes sent;
  Bytes stored;
  std::vector<uint32_t> pages;
  std::vector<uint32_t> erased;
  std::vector<std::pair<rvd_event, uint32_t>> events;
  // Moves only when a test adds to it, so time limits can be checked to the exact millisecond.
  uint32_t clock = 1000;
  bool working = false;

 private:
  Options options_;
  std::vector<uint8_t> page_;
};

TEST(DeviceCrc, CheckValueAndContinuation) {
  const char* text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  EXPECT_EQ(rvd_crc32(0, bytes, 9), 0xCBF43926u);
  // The result for the first 4 bytes is the start value for the other 5, which must equal one pass
  // over all 9. This is what lets a CRC be built up piece by piece.
  EXPECT_EQ(rvd_crc32(rvd_crc32(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
  EXPECT_EQ(rvd_crc32(0, bytes, 0), 0u);
  const Bytes hundred = Ascending(100);
  EXPECT_EQ(rvd_crc32(0, hundred.data(), 100), 0x58C932F5u);
}

// The worked example of docs/protocol.md, byte for byte.
TEST(Device, HundredByteExample) {
  Device d;
  const Bytes image = Ascending(100);
  EXPECT_EQ(d.Feed(Header(100)), 6u);
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon}));
  EXPECT_EQ(d.Feed({image.begin(), image.begin() + 64}), 64u);
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon})) << "page written: pause, then go on";
  // The last 36 bytes do not fill a page, and the image ends with them, so they are written
  // without a pause and the 50 end XONs follow at once.
  EXPECT_EQ(d.Feed({image.begin() + 64, image.end()}), 36u);
  EXPECT_EQ(d.TakeSent(), Repeat(kXon, 50));
  EXPECT_EQ(d.Feed(Repeat(kXon, 40)), 40u);
  EXPECT_TRUE(d.TakeSent().empty()) << "the report waits for the 41st answer";
  EXPECT_EQ(d.Feed({kXon}), 1u);
  EXPECT_EQ(d.TakeSent(), Bytes({0x00, 0x00, 0x64, 0x58, 0xC9, 0x32, 0xF5}));
  EXPECT_EQ(d.stored, image);
  EXPECT_EQ(d.pages, std::vector<uint32_t>({64, 36}));
  EXPECT_EQ(d.status().pauses, 1u);
  EXPECT_EQ(d.status().reports, 1u);
  EXPECT_EQ(d.status().faults, 0u);
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_AWAIT_HEADER);
}

struct SizeCase {
  uint32_t size;
  uint32_t page;
  uint32_t pauses;  // one per full page that is not the last
};

class DeviceSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DeviceSizes, StoresAndReportsTheImage) {
  const SizeCase& c = GetParam();
  Device::Options o;
  o.pageSize = c.page;
  Device d(o);
  const Bytes image = PatternImage(c.size);
  ASSERT_EQ(d.Feed(Header(c.size)), 6u);
  ASSERT_EQ(d.Feed(image), image.size());
  ASSERT_EQ(d.Feed(Repeat(kXon, 41)), 41u);
  const Bytes sent = d.TakeSent();
  // Guards the iterator arithmetic below, which steps back seven bytes from the end.
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), Report(c.size, ZlibCrc(image)));
  // Answer, a pause (XOFF XON) per full page before the end, 50 end XONs, report.
  Bytes pacing = {kXoff, kXon};
  for (uint32_t i = 0; i < c.pauses; ++i) pacing.insert(pacing.end(), {kXoff, kXon});
  pacing.insert(pacing.end(), 50, kXon);
  EXPECT_EQ(Bytes(sent.begin(), sent.end() - 7), pacing);
  EXPECT_EQ(d.stored, image);
  EXPECT_EQ(d.status().pauses, c.pauses);
}

// The pauses are the pages needed, less one. 64 bytes fill a page that is also the last, so there
// is none; 65 need a second page, so there is one; 1000 bytes in pages of 64 make 15 full pages
// and one of 40, so 15.
INSTANTIATE_TEST_SUITE_P(Images, DeviceSizes,
                         ::testing::Values(SizeCase{1, 64, 0}, SizeCase{63, 64, 0}, SizeCase{64, 64, 0},
                                           SizeCase{65, 64, 1}, SizeCase{128, 64, 1}, SizeCase{1000, 64, 15},
                                           SizeCase{1000, 1, 999}, SizeCase{4096, 1024, 3}));

TEST(Device, EmptyImageEndsAtOnce) {
  Device d;
  d.Feed(Header(0));
  // With no image byte to wait for, the end XONs come directly behind the answer, and program() is
  // never called.
  EXPECT_EQ(d.TakeSent(), Concat({{kXoff, kXon}, Repeat(kXon, 50)}));
  d.Feed(Repeat(kXon, 41));
  EXPECT_EQ(d.TakeSent(), Report(0, 0));
  EXPECT_TRUE(d.pages.empty());
}

TEST(Device, DropsRepeatedHeadersBeforeTheImage) {
  Device d;
  const Bytes image = Ascending(40);
  // The first header opens the session, and the two behind it count as repeats. They must not
  // reach the image, or stored would begin with header bytes.
  d.Feed(Concat({Header(40), Header(40), Header(40), image, Repeat(kXon, 41)}));
  EXPECT_EQ(d.stored, image);
  EXPECT_EQ(d.status().repeated_headers, 2u);
  EXPECT_TRUE(d.Saw(RVD_EVENT_REPEATED_HEADER));
  const Bytes sent = d.TakeSent();
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), Report(40, ZlibCrc(image)));
}

// An image that begins like the header: held while it might be a repeat,
// taken as image at the first byte that differs...
TEST(Device, HeldHeaderBytesAreImageOnceTheyDiffer) {
  Device d;
  const Bytes image = {0x55, 0xAA, 0x55, 0x00, 0x01, 0x09, 0x01, 0x02, 0x03};  // differs at byte 5
  // This header is 55 AA 55 00 00 09, so the image's first four bytes match it and the fifth, 01
  // against 00, settles the matter. The four held bytes must then be stored ahead of it.
  d.Feed(Header(9));
  d.Feed(image);
  EXPECT_EQ(d.stored, image);
  EXPECT_EQ(d.status().repeated_headers, 0u);
}

// ...or when the tool has been quiet long enough that no more can be coming.
TEST(Device, HeldHeaderBytesAreImageAfterAQuietSpell) {
  Device d;
  const Bytes image = {0x55, 0xAA};
  d.Feed(Header(2));
  d.TakeSent();
  d.Feed(image);
  // Both image bytes match the header's start and none follows to settle it, so only time can. One
  // millisecond short of the limit nothing happens; at the limit the poll releases the two bytes,
  // which complete the image.
  d.clock += RVD_HELD_HEADER_MS - 1;
  rvd_poll(&d.dev);
  EXPECT_TRUE(d.TakeSent().empty());
  d.clock += 1;
  rvd_poll(&d.dev);
  EXPECT_EQ(d.TakeSent(), Repeat(kXon, 50));
  EXPECT_EQ(d.stored, image);
}

TEST(Device, BackgroundProgrammingHoldsTheXonUntilDone) {
  Device::Options o;
  o.background = true;
  Device d(o);
  const Bytes image = Ascending(100);
  d.Feed(Header(100));
  d.TakeSent();
  EXPECT_EQ(d.Feed(image), 64u) << "not ready while the page is written";
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff}));
  EXPECT_FALSE(rvd_ready(&d.dev));
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_PAGE);
  // Polling alone must not end the pause: busy() still says 1, so the XON stays held back.
  rvd_poll(&d.dev);
  EXPECT_TRUE(d.TakeSent().empty());
  d.Finish();
  EXPECT_EQ(d.TakeSent(), Bytes({kXon}));
  EXPECT_EQ(d.Feed({image.begin() + 64, image.end()}), 36u);
  EXPECT_TRUE(d.TakeSent().empty()) << "the last page is written before the end signal";
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_LAST_PAGE);
  d.Finish();
  EXPECT_EQ(d.TakeSent(), Repeat(kXon, 50));
  EXPECT_EQ(d.stored, image);
}

TEST(Device, EraseMakesAPauseRightBehindTheAnswer) {
  Device::Options o;
  o.background = true;
  o.erase = true;
  Device d(o);
  d.Feed(Header(1));
  // The first two bytes are the answer, and the second XOFF opens the erase pause, whose XON waits
  // for Finish(). The erase callback is given the image length, here 1, not a whole page.
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon, kXoff}));
  EXPECT_EQ(d.erased, std::vector<uint32_t>({1}));
  EXPECT_FALSE(rvd_ready(&d.dev));
  d.Finish();
  EXPECT_EQ(d.TakeSent(), Bytes({kXon}));
  d.Feed({0x42});
  // The single byte is also the last page, written in the background, so a second Finish() is
  // needed before the end XONs.
  d.Finish();
  EXPECT_EQ(d.TakeSent(), Repeat(kXon, 50));
  EXPECT_EQ(d.status().pauses, 1u) << "a one-chunk image sees its pause";
}

TEST(Device, LostBytesCountTowardsTheLengthAndTheReportTellsWhatWasKept) {
  Device::Options o;
  o.background = true;
  Device d(o);
  const Bytes image = Ascending(164);
  d.Feed(Header(164));
  d.Feed({image.begin(), image.begin() + 64});
  d.Finish();
  d.Feed({image.begin() + 64, image.begin() + 80});
  // 64 + 16 bytes were kept, and 84 lost ones bring the count to 164, the announced length. The
  // image therefore ends here, and the 16 bytes in the buffer are written as the last page.
  rvd_lost(&d.dev, 84);
  EXPECT_EQ(d.status().faults, static_cast<uint32_t>(RVD_FAULT_OVERRUN));
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_LAST_PAGE);
  d.Finish();
  d.Feed(Repeat(kXon, 41));
  const Bytes sent = d.TakeSent();
  const Bytes kept(image.begin(), image.begin() + 80);
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), Report(80, ZlibCrc(kept)));
  EXPECT_EQ(d.status().lost, 84u);
  EXPECT_EQ(d.stored, kept);
}

// Bytes lost while the page is written make up the rest of the image: the
// pause ends with the end signal, not with an XON for more.
TEST(Device, LossInAPauseEndsTheImageWhenThePauseEnds) {
  Device::Options o;
  o.background = true;
  Device d(o);
  d.Feed(Header(100));
  d.Feed(Ascending(64));
  d.TakeSent();
  // 64 taken and 36 lost make 100 while the first page is still being written, so nothing more is
  // expected when it is done.
  rvd_lost(&d.dev, 36);
  d.Finish();
  EXPECT_EQ(d.TakeSent(), Repeat(kXon, 50));
}

TEST(Device, AFailedPageFreezesTheReport) {
  Device::Options o;
  o.failAtOffset = 64;
  Device d(o);
  const Bytes image = PatternImage(200);
  d.Feed(Concat({Header(200), image, Repeat(kXon, 41)}));
  const Bytes sent = d.TakeSent();
  // The pages start at 0, 64, 128 and 192, and the second fails. The device still takes the rest
  // and finishes the handshake, but reports only the 64 bytes before the failure. A later call to
  // program() would trip the order check in Device, as 128 is not 64.
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), Report(64, ZlibCrc(Bytes(image.begin(), image.begin() + 64))));
  EXPECT_EQ(d.status().faults, static_cast<uint32_t>(RVD_FAULT_PROGRAM));
  EXPECT_EQ(d.stored.size(), 64u) << "nothing is stored after a failure";
}

TEST(Device, ATooLargeImageIsNotAnswered) {
  Device::Options o;
  o.capacity = 1000;
  Device d(o);
  // One byte over the capacity: no answer and no session, yet the device goes on listening. The
  // limit itself is allowed, as the header for 1000 shows.
  d.Feed(Header(1001));
  EXPECT_TRUE(d.TakeSent().empty());
  EXPECT_EQ(d.status().faults, static_cast<uint32_t>(RVD_FAULT_TOO_LARGE));
  EXPECT_EQ(d.status().sessions, 0u);
  d.Feed(Header(1000));
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon}));
}

TEST(Device, ASilentToolLosesItsSessionAfterTheIdleLimit) {
  Device::Options o;
  o.idleLimitMs = 3000;
  Device d(o);
  d.Feed(Header(100));
  d.Feed(Ascending(10));
  // The session survives 2999 ms of silence and is dropped at 3000. The device notices only when
  // polled, since no byte arrives to wake it.
  d.clock += 2999;
  rvd_poll(&d.dev);
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_IMAGE);
  d.clock += 1;
  rvd_poll(&d.dev);
  EXPECT_EQ(rvd_get_state(&d.dev), RVD_AWAIT_HEADER);
  EXPECT_EQ(d.status().faults, static_cast<uint32_t>(RVD_FAULT_TOOL_SILENT));
  d.TakeSent();
  d.Feed(Header(5));
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon})) << "the next update starts afresh";
}

TEST(Device, ANewHeaderInTheHandshakeStartsAnotherUpdate) {
  Device d;
  // 12 XONs are short of the 41 that release the report, so the handshake is still open when the
  // next header comes.
  d.Feed(Concat({Header(10), Ascending(10), Repeat(kXon, 12)}));
  d.TakeSent();
  d.Feed(Header(20));
  EXPECT_EQ(d.TakeSent(), Bytes({kXoff, kXon}));
  EXPECT_EQ(d.status().sessions, 2u);
  // Read from the running total after the second session has begun, and masked so that other fault
  // bits there do not matter.
  EXPECT_EQ(d.status().faults_total & RVD_FAULT_ABANDONED, static_cast<uint32_t>(RVD_FAULT_ABANDONED));
}

TEST(Device, OnlyXonsCountAsAnswers) {
  Device d;
  d.Feed(Concat({Header(10), Ascending(10)}));
  d.TakeSent();
  // None of the three other bytes may count as the 41st answer. The last, 0x55, could also begin a
  // header, yet the XON after it must still be counted.
  d.Feed(Concat({Repeat(kXon, 40), {0x00, kXoff, 0x55}}));
  EXPECT_TRUE(d.TakeSent().empty());
  d.Feed({kXon});
  EXPECT_EQ(d.TakeSent().size(), 7u);
}

TEST(Device, FeedingWhileNotReadyIsAFault) {
  Device::Options o;
  o.background = true;
  Device d(o);
  d.Feed(Concat({Header(100), Ascending(64)}));
  // Calls the library directly, because Device::Feed would stop at rvd_ready() and never deliver
  // this byte.
  rvd_feed(&d.dev, 0x40);
  EXPECT_EQ(d.status().faults, static_cast<uint32_t>(RVD_FAULT_NOT_READY));
}

TEST(Device, LateAnswersCountAndASecondUpdateFollows) {
  Device d;
  // Four more XONs than the report needs: they are counted, but must neither bring a second report
  // nor disturb the header that follows.
  d.Feed(Concat({Header(10), Ascending(10), Repeat(kXon, 45)}));
  EXPECT_EQ(d.status().tool_xons, 45u);
  d.TakeSent();
  const Bytes image = PatternImage(300);
  d.Feed(Concat({Header(300), image, Repeat(kXon, 41)}));
  const Bytes sent = d.TakeSent();
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), Report(300, ZlibCrc(image)));
  EXPECT_EQ(d.status().sessions, 2u);
  EXPECT_EQ(d.status().reports, 2u);
}

TEST(Device, InitRefusesAnIncompleteSetUp) {
  uint8_t page[4];
  rvd_device dev;
  rvd_config config{page, 4, 100, 0};
  rvd_callbacks cb{};
  EXPECT_EQ(rvd_init(&dev, &config, &cb), -1) << "no callbacks";
  cb.send = [](void*, uint8_t) {};
  cb.program = [](void*, uint32_t, const uint8_t*, uint32_t) { return 0; };
  cb.now_ms = [](void*) { return 0u; };
  // These three callbacks are enough; busy, erase and event may stay null.
  EXPECT_EQ(rvd_init(&dev, &config, &cb), 0);
  config.page_size = 0;
  EXPECT_EQ(rvd_init(&dev, &config, &cb), -1);
  // Put back to a valid value so that only the capacity can cause the next refusal. 0x1000000 is
  // one more than 0xFFFFFF, the largest length a header's three bytes can carry.
  config.page_size = 4;
  config.capacity = 0x1000000;
  EXPECT_EQ(rvd_init(&dev, &config, &cb), -1);
}

}  // namespace
