// The C interface end to end on the simulated world.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <exception>
#include <fstream>

#include "libtyvo/src/connection_thread.h"
#include "libtyvo/src/testing/ffi_world.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::ffi_test {
namespace {

// Set up during static initialization, before any test runs, so every World in this file uses the
// same private system bus; the death test stops its daemon through this pointer.
const auto* const bus_environment = testing::install_private_system_bus();

// Ten seconds for commands that are expected to succeed; the time-out tests pass far shorter
// values on purpose.
constexpr uint64_t kTimeout = 10000;
// A value no call writes, so a status still equal to it proves that the call left the status
// alone.
constexpr uint8_t kUntouched = 0xEE;

sim::StoredSample stored(uint64_t timestamp, sim::Bytes data) {
  sim::StoredSample sample;
  sample.timestamp = timestamp;
  sample.data = std::move(data);
  return sample;
}

class EndpointFfi : public ::testing::Test {
 protected:
  // Builds the world first and then the endpoint on its adapter; both must be non-null for the
  // test to go on.
  void open(WorldOptions options = {}) {
    world = std::make_unique<World>(std::move(options));
    ASSERT_NE(world->adapter, nullptr);
    endpoint = world->ready_endpoint();
    ASSERT_NE(endpoint, nullptr);
  }
  // The endpoint is freed before the world, so its destructor's management and BlueZ calls still
  // reach the simulated kernel and bus. A failed open leaves endpoint NULL, which endpoint_free
  // accepts.
  void TearDown() override {
    endpoint_free(endpoint);
    world.reset();
  }

  std::unique_ptr<World> world;
  Endpoint* endpoint = nullptr;
};

// Every pointer- or bool-returning command leaves *status untouched for a NULL handle, which
// kUntouched checks after the batch; get_log_event is the one exception and writes NOT_READY.
TEST(EndpointFfiNullHandle, GivesNeutralResultsAndLeavesTheStatusAlone) {
  uint8_t status = kUntouched;
  EXPECT_EQ(endpoint_info(nullptr, 1, &status), nullptr);
  EXPECT_EQ(endpoint_status(nullptr, 1, &status), nullptr);
  EXPECT_EQ(endpoint_cfg(nullptr, 0, false, nullptr, 0, 1, &status), nullptr);
  EXPECT_EQ(endpoint_get_sample(nullptr, 0, true, false, 1, &status), nullptr);
  EXPECT_FALSE(endpoint_delete_sample(nullptr, 0, 1, 1, &status));
  EXPECT_FALSE(endpoint_delete_all_samples(nullptr, 1, &status));
  EXPECT_FALSE(endpoint_dfu(nullptr, nullptr, 0, nullptr, 0, 1, &status));
  EXPECT_EQ(endpoint_work_mode(nullptr, false, 0, 1, &status), nullptr);
  EXPECT_FALSE(endpoint_chip_erase(nullptr, 1, &status));
  EXPECT_FALSE(endpoint_reboot(nullptr, 1, &status));
  EXPECT_FALSE(endpoint_sample_now(nullptr, 1, &status));
  EXPECT_EQ(endpoint_get_prod_lifecycle(nullptr, 1, &status), nullptr);
  EXPECT_EQ(status, kUntouched);
  EXPECT_EQ(endpoint_get_log_event(nullptr, 1, &status), nullptr);
  EXPECT_EQ(status, NOT_READY);

  // Calls that return a status code do not report success for a missing handle.
  EXPECT_EQ(endpoint_sleep(nullptr, 1, 1), BAD_PARAMS);
  EXPECT_EQ(endpoint_sleep_now(nullptr, 1, 1), BAD_PARAMS);
  EXPECT_EQ(endpoint_set_prod_lifecycle(nullptr, 1, 1), BAD_PARAMS);

  EXPECT_FALSE(endpoint_is_ready(nullptr));
  EXPECT_EQ(endpoint_get_trap_reason(nullptr), nullptr);
  EXPECT_EQ(endpoint_get_address(nullptr), nullptr);
  // 127 is the "no reading" value of endpoint_get_rssi.
  EXPECT_EQ(endpoint_get_rssi(nullptr), 127);
  EXPECT_FALSE(endpoint_disconnect(nullptr));
  EndpointStats stats = endpoint_get_stats(nullptr);
  // All four counters are zero for a NULL handle.
  EXPECT_EQ(stats.bytes_sent + stats.bytes_received + stats.total_bytes_sent + stats.total_bytes_received, 0u);
  EXPECT_EQ(adapter_get_id(nullptr), 0);
  EXPECT_EQ(adapter_new_endpoint(nullptr, kAddress), nullptr);
  endpoint_free(nullptr);
  adapter_free(nullptr);
}

TEST(EndpointFfiAdapter, RefusesAnAdapterBlueZDoesNotHave) {
  World world;
  EXPECT_EQ(adapter_get_id(world.adapter), 0);
  // An adapter that is refused gives NULL rather than a handle.
  EXPECT_EQ(adapter_new(3, 1), nullptr);
}

// Powered off twice: the radio comes back on each time, not only the first time.
TEST(EndpointFfiAdapter, SwitchesTheRadioBackOn) {
  World world;
  world.bluez.set_powered(false);
  EXPECT_TRUE(eventually([&] { return world.bluez.powered(); }));
  world.bluez.set_powered(false);
  EXPECT_TRUE(eventually([&] { return world.bluez.powered(); }));
}

TEST(EndpointFfiLock, OneHandlePerAddressWhateverItsCase) {
  World world;
  Endpoint* first = adapter_new_endpoint(world.adapter, "c0:ff:ee:00:00:31");
  ASSERT_NE(first, nullptr);
  // kAddress is the same address in another case, and the lock file is named in upper case, so the
  // lower-case handle already holds the file that kAddress needs.
  EXPECT_EQ(adapter_new_endpoint(world.adapter, kAddress), nullptr);
  // The name is "tyvo_", the upper-case address and ".lock"; the file has owner-only read and
  // write permissions.
  const std::string lock_path = world.lock_dir() + "/tyvo_C0:FF:EE:00:00:31.lock";
  struct stat info {};
  ASSERT_EQ(lstat(lock_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  char* address = endpoint_get_address(first);
  EXPECT_STREQ(address, "c0:ff:ee:00:00:31");
  address_free(address);
  // The lower-case text still reaches BlueZ's device object.
  EXPECT_TRUE(eventually([&] { return endpoint_is_ready(first); }));

  endpoint_free(first);
  // The file stays on disk after free; only the lock on it is released, and the next handle takes
  // it again.
  EXPECT_EQ(lstat(lock_path.c_str(), &info), 0);
  Endpoint* again = adapter_new_endpoint(world.adapter, kAddress);
  EXPECT_NE(again, nullptr);
  endpoint_free(again);
}

TEST(EndpointFfiLock, RefusesBadAddressesAndForeignLockFiles) {
  World world;
  // Five pairs, a '/' separator, a non-hex digit and empty text are each refused before any lock
  // file is named.
  for (const char* bad : {"C0:FF:EE:00:00", "C0:FF:EE:00:00/31", "C0:FF:EE:00:00:3G", ""}) {
    EXPECT_EQ(adapter_new_endpoint(world.adapter, bad), nullptr) << bad;
  }
  const std::string target = world.lock_dir() + "/elsewhere";
  std::ofstream(target) << "keep";
  const std::string linked = world.lock_dir() + "/tyvo_C0:FF:EE:00:00:32.lock";
  // A symbolic link and a hard link at the lock path are both refused. The target keeps its
  // contents afterwards, so nothing was written through either link.
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  EXPECT_EQ(adapter_new_endpoint(world.adapter, "C0:FF:EE:00:00:32"), nullptr);
  const std::string hard = world.lock_dir() + "/tyvo_C0:FF:EE:00:00:33.lock";
  ASSERT_EQ(link(target.c_str(), hard.c_str()), 0);
  EXPECT_EQ(adapter_new_endpoint(world.adapter, "C0:FF:EE:00:00:33"), nullptr);

  std::string kept;
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST_F(EndpointFfi, InfoStatusAndTheLinkFacts) {
  open();
  uint8_t status = kUntouched;
  EndpointInfo* info = endpoint_info(endpoint, kTimeout, &status);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(status, SUCCESS);
  EXPECT_STREQ(info->name, "SIM-EP");
  EXPECT_STREQ(info->driver_version, DRIVER_VERSION);
  EXPECT_EQ(info->sensors_length, 4);
  info_free(info);

  EndpointStatus* reading = endpoint_status(endpoint, kTimeout, nullptr);
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->battery_mv, 3012u);
  EXPECT_EQ(reading->temperature, -7);
  status_free(reading);

  TrapReason* trap = endpoint_get_trap_reason(endpoint);
  ASSERT_NE(trap, nullptr);
  EXPECT_TRUE(trap->samples_ready);
  trap_reason_free(trap);

  // The address bytes are given in reverse order, the byte order of the kernel's management
  // interface.
  world->kernel.set_connections({testing::MgmtDevice{{0x31, 0x00, 0x00, 0xEE, 0xFF, 0xC0}, 2}});
  EXPECT_EQ(endpoint_get_rssi(endpoint), -60);
  // A write is counted once BlueZ confirms it, which may come after the endpoint's answer has
  // already been read: on a busy machine the sent bytes can be counted last.
  EXPECT_TRUE(eventually([&] {
    const EndpointStats now = endpoint_get_stats(endpoint);
    return now.total_bytes_received > 0 && now.total_bytes_sent > 0;
  }));
  EndpointStats stats = endpoint_get_stats(endpoint);
  // With only one connection so far, the per-connection sent count equals the total; after a
  // reconnection they differ, as the link-drop test checks.
  EXPECT_EQ(stats.bytes_sent, stats.total_bytes_sent);
  EXPECT_GT(stats.total_bytes_sent, 0u);
}

TEST_F(EndpointFfi, ConfigurationGetAndSetOfEveryKey) {
  sim::EndpointState state;
  state.trap.feature_word = 0;  // neither motion detection nor sample on activity
  open({state});
  struct Case {
    uint8_t key;
    std::vector<uint8_t> value;
    uint8_t status;
  };
  // With the feature word cleared, the first four keys can be written and the last three answer
  // NOT_SUPPORTED, in which case no record comes back.
  const Case cases[] = {
      {CFG_KEY_SAMPLE_FREQ, {0x80, 0x0C}, SUCCESS},
      {CFG_KEY_SAMPLE_DURATION, {0x02, 0x00}, SUCCESS},
      {CFG_KEY_S2S, {0x3C, 0x00}, SUCCESS},
      {CFG_KEY_CLOCK, {0x01, 0x02, 0x03, 0x04}, SUCCESS},
      {CFG_KEY_MOTION_DETECTION, {0x01}, NOT_SUPPORTED},
      {CFG_KEY_ADXL362, {0x01, 0x02}, NOT_SUPPORTED},
      {CFG_KEY_SAMPLE_SENSORS, {0x07}, NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    uint8_t status = kUntouched;
    EndpointCfgResult* set =
        endpoint_cfg(endpoint, c.key, true, c.value.data(), static_cast<uint8_t>(c.value.size()), kTimeout, &status);
    EXPECT_EQ(status, c.status) << int(c.key);
    if (c.status != SUCCESS) {
      EXPECT_EQ(set, nullptr);
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->status, 1);
    cfg_free(set);
    // A get sends no buffer: NULL with length 0 is the accepted empty value.
    EndpointCfgResult* got = endpoint_cfg(endpoint, c.key, false, nullptr, 0, kTimeout, &status);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(got->result, got->result + got->result_length), c.value) << int(c.key);
    cfg_free(got);
  }
  // A refused key leaves the engine usable; a missing buffer is refused before anything is sent.
  uint8_t status = kUntouched;
  // NULL with length 2 is stopped in the C layer with BAD_PARAMS, before anything is sent.
  EXPECT_EQ(endpoint_cfg(endpoint, CFG_KEY_S2S, true, nullptr, 2, kTimeout, &status), nullptr);
  EXPECT_EQ(status, BAD_PARAMS);
  // Key 9 with an empty get passes the buffer check, so this BAD_PARAMS comes from the command's
  // own result, not from the C layer.
  EXPECT_EQ(endpoint_cfg(endpoint, 9, false, nullptr, 0, kTimeout, &status), nullptr);
  EXPECT_EQ(status, BAD_PARAMS);
  EXPECT_TRUE(endpoint_is_ready(endpoint));
}

TEST_F(EndpointFfi, WorkModeLogEventsAndLifeCycle) {
  sim::EndpointState state;
  state.trap.feature_word = 0;
  state.log_events.push_back(sim::LogEvent{7, 1700000000123, 0, {1, 2, 3}});
  state.log_events.push_back(sim::LogEvent{8, 1700000000456, 4, {}});
  open({state});
  uint8_t status = kUntouched;

  WorkMode* mode = endpoint_work_mode(endpoint, true, WORK_MODE_ON_DEMAND, kTimeout, &status);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(status, SUCCESS);
  work_mode_free(mode);
  mode = endpoint_work_mode(endpoint, false, 0, kTimeout, &status);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->work_mode, WORK_MODE_ON_DEMAND);
  work_mode_free(mode);
  // Work mode 2 is refused with NOT_SUPPORTED and no record.
  EXPECT_EQ(endpoint_work_mode(endpoint, true, 2, kTimeout, &status), nullptr);
  EXPECT_EQ(status, NOT_SUPPORTED);

  EndpointLogEvent* event = endpoint_get_log_event(endpoint, kTimeout, &status);
  ASSERT_NE(event, nullptr);
  // The status is the delivered record's own status field, copied out by endpoint_get_log_event.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(event->event_id, 7);
  EXPECT_EQ(event->timestamp_ms, 1700000000123u);
  EXPECT_EQ(event->data_length, 3u);
  log_event_free(event);
  event = endpoint_get_log_event(endpoint, kTimeout, &status);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->event_id, 8);
  // An event without a payload gives a NULL data pointer rather than an empty buffer.
  EXPECT_EQ(event->data, nullptr);
  log_event_free(event);
  event = endpoint_get_log_event(endpoint, kTimeout, &status);
  EXPECT_NE(status, SUCCESS);  // the empty queue is the record's own status
  log_event_free(event);

  ProdLifeCycle* stage = endpoint_get_prod_lifecycle(endpoint, kTimeout, &status);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->stage, 2);
  prod_lifecycle_free(stage);
  EXPECT_EQ(endpoint_set_prod_lifecycle(endpoint, 3, kTimeout), SUCCESS);
  EXPECT_EQ(world->sim->state().life_cycle, 3);
  // Stages only move forward: the endpoint refuses, and that is no success.
  EXPECT_EQ(endpoint_set_prod_lifecycle(endpoint, 1, kTimeout), NOT_SUPPORTED);
  EXPECT_EQ(world->sim->state().life_cycle, 3);
}

TEST_F(EndpointFfi, ControlCommands) {
  sim::EndpointState state;
  state.samples[1][0] = stored(101, wave(600));
  state.samples[2][0] = stored(202, wave(600));
  open({state});
  uint8_t status = kUntouched;

  // An unknown timestamp deletes nothing, and the call returns false.
  EXPECT_FALSE(endpoint_delete_sample(endpoint, 1, 999, kTimeout, &status));
  EXPECT_TRUE(endpoint_delete_sample(endpoint, 1, 101, kTimeout, &status));
  EXPECT_EQ(status, SUCCESS);
  EXPECT_TRUE(endpoint_delete_all_samples(endpoint, kTimeout, &status));
  // delete_all clears sensor 2's sample too, not only sensor 1's.
  EXPECT_TRUE(world->sim->state().samples[2][0] == std::nullopt);
  EXPECT_TRUE(endpoint_sample_now(endpoint, kTimeout, &status));
  EXPECT_EQ(world->sim->state().samples_taken, 1);
  EXPECT_TRUE(endpoint_chip_erase(endpoint, kTimeout, &status));
  EXPECT_TRUE(endpoint_reboot(endpoint, kTimeout, &status));
  EXPECT_EQ(world->sim->state().reboots, 1);
}

TEST_F(EndpointFfi, FirmwareUpdateChecksItsDigest) {
  open();
  const sim::Bytes image = wave(3000);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(image.data(), image.size(), digest);
  uint8_t status = kUntouched;
  EXPECT_TRUE(endpoint_dfu(endpoint, image.data(), static_cast<uint32_t>(image.size()), digest, sizeof digest, kTimeout,
                           &status));
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(world->sim->state().firmware, image);

  // With one bit of the digest flipped, the update fails, and the update counter shows that only
  // the first image reached the firmware store.
  digest[0] ^= 1;
  EXPECT_FALSE(endpoint_dfu(endpoint, image.data(), static_cast<uint32_t>(image.size()), digest, sizeof digest,
                            kTimeout, &status));
  EXPECT_EQ(world->sim->state().firmware_updates, 1);
  // NULL data with length 10 is refused in the C layer with BAD_PARAMS.
  EXPECT_FALSE(endpoint_dfu(endpoint, nullptr, 10, digest, sizeof digest, kTimeout, &status));
  EXPECT_EQ(status, BAD_PARAMS);
}

struct DownloadCase {
  const char* name;
  bool stream;
  bool compression;
  bool wrong_crc;
  uint8_t sample_status;
};

class EndpointFfiDownload : public EndpointFfi, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(EndpointFfiDownload, DeliversTheSample) {
  const DownloadCase& c = GetParam();
  sim::EndpointState state;
  if (!c.stream) state.trap.stream_version.reset();
  state.samples[1][0] = stored(1700000000000000000, wave(20000));
  // A stored CRC that does not match the data: the call still succeeds, but the record's status
  // reports the mismatch and the data is not compared.
  if (c.wrong_crc) state.samples[1][0]->wrong_crc32 = 0x12345678;
  open({state});
  uint8_t status = kUntouched;
  Sample* sample = endpoint_get_sample(endpoint, 1, true, c.compression, kTimeout, &status);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(sample->status, c.sample_status);
  EXPECT_EQ(sample->timestamp, 1700000000000000000u);
  if (c.sample_status == SAMPLE_STATUS_VALID) {
    ASSERT_EQ(sample->data_length, 20000u);
    EXPECT_EQ(sim::Bytes(sample->data, sample->data + sample->data_length), wave(20000));
  }
  sample_free(sample);
  // The simulator records every protocol rule the library broke; none may be recorded.
  EXPECT_TRUE(world->sim->violations().empty());
}

// The last argument names each instance after its case, so a failure shows which mode broke.
INSTANTIATE_TEST_SUITE_P(Modes, EndpointFfiDownload,
                         ::testing::Values(DownloadCase{"Pieces", false, false, false, SAMPLE_STATUS_VALID},
                                           DownloadCase{"Stream", true, false, false, SAMPLE_STATUS_VALID},
                                           DownloadCase{"CompressedStream", true, true, false, SAMPLE_STATUS_VALID},
                                           DownloadCase{"CrcMismatch", true, false, true, SAMPLE_STATUS_CRC_MISMATCH}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointFfi, TimeOutLeavesTheEndpointNotReadyUntilANewEngine) {
  open();
  sim::Faults faults;
  faults.notification_size = 244;
  // One withheld reply makes the status command time out after its 100 ms.
  faults.withheld_replies = 1;
  world->sim->set_faults(faults);
  uint8_t status = kUntouched;
  EXPECT_EQ(endpoint_status(endpoint, 100, &status), nullptr);
  EXPECT_EQ(status, TIMEOUT);
  // The time-out emptied the engine slot, so readiness, the next command and the trap reason all
  // report that no engine is present.
  EXPECT_FALSE(endpoint_is_ready(endpoint));
  EXPECT_EQ(endpoint_info(endpoint, kTimeout, &status), nullptr);
  EXPECT_EQ(status, NOT_READY);
  EXPECT_EQ(endpoint_get_trap_reason(endpoint), nullptr);

  // The link stayed with the connection thread, which alone installs the next engine: here on
  // the same link, once BlueZ resolves its services again.
  EXPECT_TRUE(world->bluez.connected(kAddress));
  const size_t connects = world->bluez.count_calls("ConnectDevice");
  world->bluez.set_services_resolved(kAddress, true);
  ASSERT_TRUE(eventually([&] { return endpoint_is_ready(endpoint); }));
  EndpointStatus* reading = endpoint_status(endpoint, kTimeout, &status);
  EXPECT_NE(reading, nullptr);
  EXPECT_EQ(status, SUCCESS);
  status_free(reading);
  // An unchanged ConnectDevice count shows the new engine came on the existing link, without a
  // reconnection.
  EXPECT_EQ(world->bluez.count_calls("ConnectDevice"), connects);
}

TEST_F(EndpointFfi, LinkDropMidCommandAndReconnection) {
  sim::EndpointState state;
  state.samples[1][0] = stored(5, wave(200000));
  open({state});
  sim::Faults faults;
  faults.notification_size = 244;
  // The link drops during the 200000-byte download, long before the sample is complete.
  faults.drop_link_after_chunks = 20;
  world->sim->set_faults(faults);
  const EndpointStats before = endpoint_get_stats(endpoint);

  uint8_t status = kUntouched;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(endpoint_get_sample(endpoint, 1, true, false, 60000, &status), nullptr);
  EXPECT_EQ(status, CONNECTION_LOST);
  // The drop closes the reply channel, so the call returns CONNECTION_LOST well inside its 60 s
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // The connection thread removes the device and connects it again.
  EXPECT_TRUE(eventually([&] { return endpoint_is_ready(endpoint); }));
  // Two or more of each show that a second removal-and-connect cycle happened after the drop.
  EXPECT_GE(world->bluez.count_calls("RemoveDevice"), 2u);
  EXPECT_GE(world->bluez.count_calls("ConnectDevice"), 2u);
  EndpointStats after = endpoint_get_stats(endpoint);
  EXPECT_GE(after.total_bytes_received, before.total_bytes_received);
  // Per-connection received bytes start again with the new connection and so fall below the
  // lifetime total.
  EXPECT_LT(after.bytes_received, after.total_bytes_received);
}

TEST_F(EndpointFfi, SleepAndSleepNowThenTheEndpointComesBack) {
  open();
  // The endpoint answers, then drops the link; the connection thread brings it back.
  auto comes_back = [&](size_t connects) {
    return eventually(
        [&] { return world->bluez.count_calls("ConnectDevice") > connects && endpoint_is_ready(endpoint); });
  };
  size_t connects = world->bluez.count_calls("ConnectDevice");
  EXPECT_EQ(endpoint_sleep(endpoint, 30, kTimeout), SUCCESS);
  EXPECT_EQ(world->sim->state().slept_for, 30);
  ASSERT_TRUE(comes_back(connects));
  connects = world->bluez.count_calls("ConnectDevice");
  EXPECT_EQ(endpoint_sleep_now(endpoint, 45, kTimeout), SUCCESS);
  EXPECT_EQ(world->sim->state().slept_for, 45);
  EXPECT_TRUE(comes_back(connects));
}

TEST_F(EndpointFfi, DisconnectAndRssiWhileNotConnected) {
  open();
  EXPECT_TRUE(endpoint_disconnect(endpoint));
  // With the link dropped and the simulated kernel answering with a fault, no RSSI comes back and
  // the handle gives 127.
  world->kernel.set_fault(0x0031, testing::KernelFault{.status = 0x02});
  EXPECT_EQ(endpoint_get_rssi(endpoint), 127);
  uint8_t status = kUntouched;
  EXPECT_TRUE(eventually([&] {
    EndpointInfo* info = endpoint_info(endpoint, kTimeout, &status);
    info_free(info);
    // Either code is accepted: the command may find no engine, or find one whose link is already
    // gone.
    return status == NOT_READY || status == CONNECTION_LOST;
  }));
}

TEST(EndpointFfiLink, ConnectDeviceRetriesAtOnceOnlyAfterTheNoReplyFailure) {
  struct Case {
    const char* message;
    bool pauses;
  };
  const std::string quoted(connection_thread::DBUS_NO_REPLY_ERROR);
  // The constant carries a quote character at each end; substr(1, size - 2) strips both, so a
  // quoted text of n characters becomes its inner n - 2.
  const std::string no_reply = quoted.substr(1, quoted.size() - 2);
  // The exact no-reply text retries without a pause, so three calls arrive soon. Any other message
  // under the same error name waits for connect_failure_pause, which at 60 s shows as a single
  // call after 200 ms.
  const Case cases[] = {{no_reply.c_str(), false}, {"Did not receive a reply.", true}};
  for (const Case& c : cases) {
    WorldOptions options;
    options.timing.connect_failure_pause = 60s;  // longer than the test: a pause shows as one call
    World world(options);
    world.bluez.set_fault("ConnectDevice", testing::Fault::error("org.freedesktop.DBus.Error.NoReply", c.message));
    Endpoint* endpoint = adapter_new_endpoint(world.adapter, kAddress);
    ASSERT_NE(endpoint, nullptr);
    if (c.pauses) {
      ASSERT_TRUE(world.bluez.wait_for_calls("ConnectDevice", 1, kPatience));
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(world.bluez.count_calls("ConnectDevice"), 1u);
    } else {
      EXPECT_TRUE(world.bluez.wait_for_calls("ConnectDevice", 3, kPatience));
    }
    endpoint_free(endpoint);  // the pause ends with the stop flag
  }
}

TEST(EndpointFfiLink, ADeviceWithoutTheDataServiceOrACharacteristicGetsNoEngine) {
  struct Case {
    testing::DeviceOptions device;
    bool disconnects;
  };
  // Without the data service the device is disconnected; without either characteristic it stays
  // connected. In every case no engine is installed and no AcquireNotify call is made.
  const Case cases[] = {{{.data_service = false}, true}, {{.send_char = false}, false}, {{.recv_char = false}, false}};
  for (const Case& c : cases) {
    World world;
    world.bluez.add_device("C0:FF:EE:00:00:41", c.device, false);
    Endpoint* endpoint = adapter_new_endpoint(world.adapter, "C0:FF:EE:00:00:41");
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(eventually([&] { return world.bluez.connected("C0:FF:EE:00:00:41"); }));
    if (c.disconnects) {
      EXPECT_TRUE(world.bluez.wait_for_calls("Disconnect", 1, kPatience));
    } else {
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(world.bluez.count_calls("Disconnect"), 0u);
    }
    EXPECT_FALSE(endpoint_is_ready(endpoint));
    EXPECT_EQ(world.bluez.count_calls("AcquireNotify"), 0u);
    endpoint_free(endpoint);
  }
}

TEST_F(EndpointFfi, ASecondCommandWaitsForTheFirst) {
  sim::EndpointState state;
  state.trap.stream_version.reset();  // pieces: a download of many exchanges
  state.samples[1][0] = stored(5, wave(30000));
  open({state});
  uint8_t sample_status = kUntouched;
  std::thread first([&] { sample_free(endpoint_get_sample(endpoint, 1, true, false, 120000, &sample_status)); });
  // Four requests in, the download holds the command mutex when the status call begins.
  ASSERT_TRUE(world->sim->wait_for_requests(4, kPatience));
  // A time-out shorter than the download does not run while the call waits for the first.
  uint8_t status = kUntouched;
  EndpointStatus* reading = endpoint_status(endpoint, 300, &status);
  first.join();
  EXPECT_EQ(sample_status, SUCCESS);
  EXPECT_EQ(status, SUCCESS);
  status_free(reading);
  // Queuing the second command broke no protocol rule of the running download.
  EXPECT_TRUE(world->sim->violations().empty());
}

TEST(EndpointFfiLife, FreeStopsTheThreadReleasesTheLockAndForgetsTheDevice) {
  World world;
  // These are the thread ids before the endpoint exists; after free, every live thread must be one
  // of them.
  const std::set<int> threads = thread_ids();
  Endpoint* endpoint = world.ready_endpoint();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_GT(thread_ids().size(), threads.size());
  // Only management commands sent after this point count, so a removal found below must be one
  // that endpoint_free sent.
  const size_t commands = world.kernel.received().size();
  endpoint_free(endpoint);
  for (int id : thread_ids()) EXPECT_TRUE(threads.count(id)) << "thread " << id << " outlived its endpoint";
  bool removed = false;
  const auto received = world.kernel.received();
  // The bytes 0x34, 0x00 are the opcode 0x0034 in little-endian order, the command the destructor
  // checks for before removing the device.
  for (size_t i = commands; i < received.size(); ++i) removed |= received[i][0] == 0x34 && received[i][1] == 0;
  EXPECT_TRUE(removed);
  EXPECT_TRUE(eventually([&] { return !world.bluez.connected(kAddress); }));
  // A new handle for the same address succeeds, so the lock was released.
  Endpoint* again = adapter_new_endpoint(world.adapter, kAddress);
  EXPECT_NE(again, nullptr);
  endpoint_free(again);
}

TEST(EndpointFfiLife, AutoConnectModePutsTheAddressOnTheKernelList) {
  WorldOptions options;
  options.auto_connect = true;
  World world(options);
  Endpoint* endpoint = adapter_new_endpoint(world.adapter, kAddress);
  ASSERT_NE(endpoint, nullptr);
  ASSERT_TRUE(eventually([&] { return !world.kernel.device_list().empty(); }));
  // In this mode the address is put on the kernel's list instead of being connected over BlueZ, so
  // no ConnectDevice call is made.
  EXPECT_EQ(world.bluez.count_calls("ConnectDevice"), 0u);
  // The kernel connects on its own.
  world.bluez.set_connected(kAddress, true);
  EXPECT_TRUE(eventually([&] { return endpoint_is_ready(endpoint); }));
  endpoint_free(endpoint);
}

TEST(EndpointFfiLife, LostBusEndsTheProcessWithSigterm) {
  // The threadsafe style runs the death test in a freshly started process, because this process
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child stops the bus daemon and the library must end the process with SIGTERM. If it does
  // not, _Exit(0) after 10 s makes the expectation fail.
  EXPECT_EXIT(
      {
        World world;
        Endpoint* endpoint = adapter_new_endpoint(world.adapter, kAddress);
        eventually([&] { return endpoint_is_ready(endpoint); });
        // The simulated BlueZ throws from its own thread when the bus goes: that thread parks,
        // so the library's reaction alone decides how the process ends.
        std::set_terminate([] {
          while (true) pause();
        });
        bus_environment->bus()->stop_daemon();
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace tyvo::ffi_test
