/*
 * Tests Scan against a scripted management kernel from FakeMgmtKernel. Each test sets the
 * discovery events, faults or power state, then scans through Options, which routes open_socket to
 * that kernel and cuts poll_wait to 20 ms. The cases cover name filtering of EIR data, arrival
 * order and adapter filtering, refusals in both reply forms, the time limit, a missing socket, a
 * hung-up socket and the stop descriptor. Timing checks show that each ending is noticed well
 * before the configured limits.
 */
#include "agent/utils/tyvo-scanner/le_scan.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "libs/base/unique_fd.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

namespace tyvo::scanner_util {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::DiscoveryScript;
using testing::FakeMgmtKernel;
using testing::KernelFault;
using testing::MgmtDevice;

// The command bytes below begin with this opcode in little-endian order, 0x23 then 0x00.
constexpr uint16_t kStartDiscovery = 0x0023;

// The address bytes go least significant first, so DeviceAt(1) prints as AddressOf(1),
// "11:22:33:44:55:01".
MgmtDevice DeviceAt(uint8_t last) { return MgmtDevice{{last, 0x55, 0x44, 0x33, 0x22, 0x11}, 1}; }

std::string AddressOf(uint8_t last) {
  char text[18];
  std::snprintf(text, sizeof text, "11:22:33:44:55:%02X", last);
  return text;
}

// An EIR structure: length, type, data.
Bytes Structure(uint8_t type, std::string_view data) {
  // The length byte counts the type and the data: Structure(0x09, "Tyvo_EP12") is 0x0A, 0x09 and
  // nine name bytes.
  Bytes out(data.size() + 2);
  out[0] = static_cast<uint8_t>(data.size() + 1);
  out[1] = type;
  std::copy(data.begin(), data.end(), out.begin() + 2);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A complete structure: length 2, type 0x01, one data byte.
const Bytes kFlags = {0x02, 0x01, 0x06};

class LeScanTest : public ::testing::Test {
 protected:
  // The short poll_wait lets deadline and stop checks come around every 20 ms.
  ScanOptions Options(std::chrono::milliseconds limit = 5s) {
    ScanOptions options;
    options.open_socket = [this]() -> btmgmt::Result<int> { return kernel_.open_socket(); };
    options.time_limit = limit;
    options.poll_wait = 20ms;
    return options;
  }

  FakeMgmtKernel kernel_;
};

TEST_F(LeScanTest, KeepsTheDevicesWhoseAdvertisedNameMarksAnEndpoint) {
  struct Case {
    const char* what;
    Bytes eir;
    bool kept;
  };
  // The name must come from the first name structure, end at a zero byte and fit inside the data.
  // A zero-length structure ends the walk before a later name, and a length past the data gives no
  // name.
  const Case cases[] = {
      {"flags, then a complete name", Concat({kFlags, Structure(0x09, "Tyvo_EP12")}), true},
      {"shortened name of exactly the prefix", Structure(0x08, "Tyvo_EP"), true},
      {"name cut at its zero byte", Structure(0x09, std::string_view("Tyvo_EP\0zz", 10)), true},
      {"the first name structure counts", Concat({Structure(0x08, "Tyvo_EP1"), Structure(0x09, "other")}), true},
      {"six bytes", Structure(0x09, "Tyvo_E"), false},
      {"another letter case", Structure(0x09, "tyvo_EP1"), false},
      {"zero inside the prefix", Structure(0x09, std::string_view("Tyvo\0EP1", 8)), false},
      {"no name", kFlags, false},
      {"no data", {}, false},
      {"one byte", {0x09}, false},
      {"first structure of length zero", Concat({{0x00}, Structure(0x09, "Tyvo_EP1")}), false},
      {"name runs past the data", {0x0A, 0x09, 'T', 'y', 'v', 'o', '_', 'E', 'P'}, false},
      {"a lone byte after the flags", Concat({kFlags, {0x09}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is one device on adapter 0 at -60; it comes out only when its name passes the
    // prefix test.
    kernel_.set_discovery({{FakeMgmtKernel::device_found(0, DeviceAt(1), -60, c.eir)}});
    auto found = Scan(0, Options());
    ASSERT_TRUE(found.ok()) << found.error().message();
    if (c.kept) {
      ASSERT_EQ(found->size(), 1u);
      EXPECT_EQ((*found)[0].Addr, AddressOf(1));
      EXPECT_EQ((*found)[0].Rssi, -60);
    } else {
      EXPECT_TRUE(found->empty());
    }
  }
}

TEST_F(LeScanTest, ReportsEveryHearingOfTheScannedAdapterInArrivalOrder) {
  const Bytes name = Structure(0x09, "Tyvo_EP7");
  Bytes oversized = FakeMgmtKernel::device_found(0, DeviceAt(9), -30, name);
  // Offset 18 is the low byte of the EIR length: the 6-byte header, then address 6, type 1, RSSI 1
  // and flags 4 bytes.
  oversized[6 + 12] = 0xFF;  // EIR length past the packet: dropped
  // Four come out: adapter 1's device and its end are ignored, the oversized packet is dropped,
  // and repeats of one address are all kept.
  kernel_.set_discovery({{
      FakeMgmtKernel::device_found(0, DeviceAt(7), -40, name),
      FakeMgmtKernel::device_found(1, DeviceAt(8), -41, name),  // another radio
      FakeMgmtKernel::discovering(1, 6, false),                 // another adapter's end
      oversized,
      FakeMgmtKernel::device_found(0, DeviceAt(7), -70, name),
      FakeMgmtKernel::device_found(0, DeviceAt(2), -80, name),
      FakeMgmtKernel::device_found(0, DeviceAt(7), -55, name),
  }});
  int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto found = Scan(0, Options());
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_EQ(found->size(), 4u);
  const std::pair<std::string, int8_t> expected[] = {
      {AddressOf(7), -40}, {AddressOf(7), -70}, {AddressOf(2), -80}, {AddressOf(7), -55}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*found)[i].Addr, expected[i].first);
    EXPECT_EQ((*found)[i].Rssi, expected[i].second);
    EXPECT_GE((*found)[i].Timestamp, before);
  }
  ASSERT_EQ(kernel_.received().size(), 1u);
  // Opcode 0x0023, adapter 0, parameter length 1, then the address-type byte 0x06.
  EXPECT_EQ(kernel_.received()[0], (Bytes{0x23, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06}));
}

TEST_F(LeScanTest, RefusedDiscoveryEndsTheScanWithTheStatus) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint16_t adapter;
    const char* error;
  };
  const Case cases[] = {
      {"busy as Command Status",
       [&] { kernel_.set_fault(kStartDiscovery, {.status = 0x0a, .as_command_status = true}); }, 0, "0x0a"},
      {"busy as Command Complete", [&] { kernel_.set_fault(kStartDiscovery, {.status = 0x0a}); }, 0, "0x0a"},
      {"not powered", [&] { kernel_.set_powered(false); }, 0, "0x0f"},
      {"no such adapter", [] {}, 3, "0x11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // kernel_ is shared across iterations, so the fault and power state of the previous case are
    // reset first.
    kernel_.set_fault(kStartDiscovery, {.times = 0});
    kernel_.set_powered(true);
    kernel_.set_discovery({{}, std::nullopt});  // a discovery that started would never end
    c.arrange();
    auto started = std::chrono::steady_clock::now();
    auto found = Scan(c.adapter, Options(10s));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), c.error);
    // Ending well inside the 10 s limit shows that the refusal ended the scan, not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST_F(LeScanTest, TheKernelsOwnBusyAnswerEndsASecondScan) {
  // The holder's discovery outlasts the scan's 5 s limit, so the scan's Start Discovery meets the
  // kernel's own busy answer.
  kernel_.set_discovery({{}, 10s});
  int holder = kernel_.open_socket();
  Bytes command{0x23, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06};
  ASSERT_EQ(send(holder, command.data(), command.size(), 0), static_cast<ssize_t>(command.size()));
  // Waiting until the kernel has the holder's command makes sure that discovery is running before
  // the scan starts.
  ASSERT_TRUE(kernel_.wait_for_commands(1, 5s));
  auto found = Scan(0, Options(5s));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "0x0a");
  close(holder);
}

TEST_F(LeScanTest, ARefusalForAnotherAdapterIsIgnored) {
  // Refusals for adapters 1 and 2 arrive before the real reply; Handle compares the index, so the
  // scan still succeeds.
  kernel_.set_fault(kStartDiscovery, {.before = {FakeMgmtKernel::command_status(kStartDiscovery, 1, 0x0a),
                                                 FakeMgmtKernel::command_complete(kStartDiscovery, 2, 0x0f, {6})}});
  kernel_.set_discovery({{FakeMgmtKernel::device_found(0, DeviceAt(3), -50, Structure(0x09, "Tyvo_EP3"))}});
  auto found = Scan(0, Options());
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->size(), 1u);
}

TEST_F(LeScanTest, ADiscoveryThatNeverEndsFailsAfterTheLimitAndDropsWhatItHeard) {
  // The device is heard but discovery never ends, so only the 150 ms limit can stop the scan, and
  // the device is dropped with the failure.
  kernel_.set_discovery(
      {{FakeMgmtKernel::device_found(0, DeviceAt(3), -50, Structure(0x09, "Tyvo_EP3"))}, std::nullopt});
  auto started = std::chrono::steady_clock::now();
  auto found = Scan(0, Options(150ms));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "0x01");
  // At least 150 ms shows the deadline is not hit early; under 3 s shows it is noticed promptly.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 3s);
}

TEST_F(LeScanTest, NoSocketFailsAtOnce) {
  ScanOptions options = Options();
  // An open failure gives 0x01 without sending or polling.
  options.open_socket = []() -> btmgmt::Result<int> { return btmgmt::Error::SocketError; };
  auto found = Scan(0, options);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "0x01");
}

TEST_F(LeScanTest, AHungUpSocketEndsTheScanPromptly) {
  int pair[2];
  // The other end of the pair takes the kernel's place: the thread reads the start command, then
  // closes it.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd kernel_end(pair[1]);
  ScanOptions options = Options(30s);
  options.poll_wait = 5000ms;  // a scan that missed the hang-up would wait this long
  options.open_socket = [&]() -> btmgmt::Result<int> { return pair[0]; };
  std::thread hang_up([&] {
    uint8_t command[16];
    (void)!recv(kernel_end.get(), command, sizeof command, 0);
    // Closing only after recv makes the send succeed, so the hang-up has to be seen by poll or
    // read.
    kernel_end.reset();
  });
  auto started = std::chrono::steady_clock::now();
  auto found = Scan(0, options);
  hang_up.join();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "0x01");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(LeScanTest, TheStopDescriptorEndsTheScanAtOnce) {
  kernel_.set_discovery({{}, std::nullopt});
  // Writing 1 to the eventfd makes it readable, which is what the scan polls for.
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ScanOptions options = Options(30s);
  options.poll_wait = 5000ms;  // a scan that missed the stop would wait this long
  options.stop_fd = stop.get();
  std::thread stopper([&] {
    // Waiting for the start command makes the stop arrive while the scan is polling.
    ASSERT_TRUE(kernel_.wait_for_commands(1, 5s));
    uint64_t one = 1;
    (void)!write(stop.get(), &one, sizeof one);
  });
  auto started = std::chrono::steady_clock::now();
  auto found = Scan(0, options);
  stopper.join();
  ASSERT_FALSE(found.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace tyvo::scanner_util
