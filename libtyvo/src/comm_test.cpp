/*
 * Runs the engine against a simulated endpoint over a seqpacket link. The tests cover readiness
 * and trap reasons, feature refusals, each command's results, parameter limits, the sample
 * download modes, injected faults, thread wake-ups and teardown. CommTest::connect builds a fresh
 * simulator, stats queue, link and engine on every call, so the case loops reconnect for each
 * case. expect_clean turns every violation that the simulator recorded against the node into a
 * test failure.
 */
#include "libtyvo/src/comm.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>

#include "libtyvo/src/testing/comm_calls.h"
#include "libtyvo/src/testing/thread_census.h"
#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/endpoint_sim/seqpacket_link.h"

namespace tyvo::comm {
namespace {

using namespace std::chrono_literals;
using namespace comm_test;
using reply::WaitOutcome;
namespace sim = testing::sim;

Bytes sha256(const Bytes& data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  // Trimmed to the length EVP_Digest reports, which is 32 for SHA-256.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

class CommTest : public ::testing::Test {
 protected:
  // An engine on a fresh link to an endpoint in `state`.
  void connect(sim::EndpointState state = {}, bool trap_on_connect = true, sim::Faults faults = {}) {
    // Every call replaces endpoint, stats, served and comm; the previous engine is destroyed when
    // comm is reassigned.
    endpoint = std::make_shared<sim::EndpointSim>(std::move(state));
    endpoint->set_trap_on_connect(trap_on_connect);
    endpoint->set_faults(faults);
    auto [stats_tx, stats_rx] = queue::channel<endpoint::Stat>(transport::kStatsQueueCapacity);
    stats.emplace(std::move(stats_rx));
    auto link = sim::connect(endpoint, 244);
    served = std::move(link.endpoint);
    comm = std::make_unique<Comm>(std::move(link.node), std::move(stats_tx));
    // Without a trap on connect, the test must send the trap itself and then call wait_ready.
    if (trap_on_connect) {
      ASSERT_TRUE(wait_ready());
    }
  }

  // Returns false on time-out instead of failing, so each caller chooses between ASSERT and
  // EXPECT.
  bool wait_ready() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!comm->is_ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // newest set to false asks for the oldest stored sample.
  endpoint::Sample sample(uint8_t sensor, bool newest = false, bool compression = false) {
    return must<endpoint::Sample>([&](auto tx) { comm->get_sample(std::move(tx), sensor, newest, compression); });
  }

  void expect_clean() {
    for (const std::string& v : endpoint->violations()) ADD_FAILURE() << "the node did wrong: " << v;
  }

  std::shared_ptr<sim::EndpointSim> endpoint;
  std::optional<transport::StatsRx> stats;
  std::unique_ptr<sim::SeqpacketEndpoint> served;
  std::unique_ptr<Comm> comm;
};

TEST_F(CommTest, ReadyOnceTheFirstTrapIsAnsweredAndTheReasonsAccumulate) {
  sim::EndpointState state;
  state.trap.flags = 0x02;
  // No trap is sent yet, so neither readiness nor a reason may show.
  connect(state, /*trap_on_connect=*/false);
  EXPECT_FALSE(comm->is_ready());
  EXPECT_FALSE(comm->get_trap_reason());

  endpoint->send_trap();
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(endpoint->wait_for_trap_answers(1, kPatience));
  // The second trap carries different flags than the first.
  endpoint->with_state([](sim::EndpointState& s) { s.trap.flags = 0x01; });
  endpoint->send_trap();
  // A request framed before the node sees the trap would lose its reply to the pid reset.
  ASSERT_TRUE(endpoint->wait_for_trap_answers(2, kPatience));
  // A reply with status 1 shows that requests still work after the second trap.
  EXPECT_EQ(must<endpoint::WorkMode>([&](auto tx) { comm->work_mode(std::move(tx), false, 0); }).status, 1);
  auto reason = comm->get_trap_reason();
  ASSERT_TRUE(reason);
  // Both machine fields are 1: the second trap added its reason without clearing the first.
  EXPECT_EQ(reason->machine_on, 1);
  EXPECT_EQ(reason->machine_off, 1);
  EXPECT_EQ(reason->samples_ready, 0);
  EXPECT_EQ(reason->log_events_ready, 0);
  expect_clean();  // answers under pid 0, the request after each trap under pid 1
}

// Flags 0x0F would set all four reasons. With nothing after the flags the trap data is one byte
// long, and handle_trap ignores a flag byte in data shorter than two.
TEST_F(CommTest, TrapWithoutASecondDataByteSetsNoFlag) {
  sim::EndpointState state;
  state.trap.flags = 0x0F;
  state.trap.after_flags = {};
  connect(state);
  auto reason = comm->get_trap_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->machine_on + reason->machine_off + reason->samples_ready + reason->log_events_ready, 0);
}

TEST_F(CommTest, AnnouncedFeaturesDecideWhichSettingsAreRefused) {
  struct Case {
    std::optional<uint16_t> feature_word;
    bool adxl_set;       // cfg key 5 written
    bool motion_mode;    // work mode 2 set
    bool activity_mode;  // work mode 3 set
  };
  // With no feature word every write is refused. 0x0004 allows mode 2, 0x0008 allows mode 3, and
  // any announced feature allows the key 5 write.
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {0x0004, true, true, false},
      {0x0008, true, false, true},
      {0x000C, true, true, true},
  };
  for (const Case& c : cases) {
    // -1 marks the case with no feature word.
    SCOPED_TRACE(c.feature_word ? *c.feature_word : -1);
    sim::EndpointState state;
    state.trap.feature_word = c.feature_word;
    connect(state);
    auto [cfg_tx, cfg_rx] = cmd::reply_channel<endpoint::EndpointCfgResult>();
    EXPECT_EQ(comm->cfg(std::move(cfg_tx), 5, true, Bytes{1, 2}), c.adxl_set);
    if (c.adxl_set) {
      EXPECT_EQ(cfg_rx.wait_for(kPatience).outcome, WaitOutcome::Value);
    }
    for (auto [mode, accepted] : {std::pair{uint16_t{2}, c.motion_mode}, std::pair{uint16_t{3}, c.activity_mode}}) {
      auto [tx, rx] = cmd::reply_channel<endpoint::WorkMode>();
      EXPECT_EQ(comm->work_mode(std::move(tx), true, mode), accepted);
      // A refused mode is never sent and its channel is already closed, so a zero-length wait sees
      // Closed.
      EXPECT_EQ(rx.wait_for(accepted ? kPatience : 0ms).outcome, accepted ? WaitOutcome::Value : WaitOutcome::Closed);
    }
    // Reading is never refused, nor is a frequency write.
    EXPECT_EQ(must<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 5, false, {}); }).status, 1);
    EXPECT_EQ(must<endpoint::EndpointCfgResult>([&](auto tx) {
                comm->cfg(std::move(tx), 0, true, {0xE8, 0x03});
              }).result,
              (Bytes{0xE8, 0x03}));
    // The read above always adds one key 5 request; an accepted write adds the second.
    EXPECT_EQ(endpoint->count_requests(sim::attr::kAdxl362), c.adxl_set ? 2u : 1u);
    expect_clean();
  }
}

TEST_F(CommTest, ControlCommandsAgainstTheEndpoint) {
  sim::EndpointState state;
  // The log event's id, timestamp, status and data, as checked after get_log_event below.
  state.log_events.push_back({7, 0x0001000200030004, 2, {9, 8}});
  connect(state);

  auto info = must<endpoint::EndpointInfo>([&](auto tx) { comm->info(std::move(tx)); });
  EXPECT_EQ(info.name, "SIM-EP");
  EXPECT_EQ(info.endpoint_type, "vibration");
  EXPECT_EQ(info.revision.fw_version, "01.02.00.10");
  EXPECT_EQ(info.revision.hw_revision, "sarn_beta");
  ASSERT_EQ(info.sensors.size(), 4u);
  EXPECT_EQ(info.sensors[3].sensor_type, 2);
  EXPECT_EQ(info.sensors[2].axis, 2);

  auto status = must<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); });
  EXPECT_EQ(status.uptime_sec, 3600u);
  EXPECT_EQ(status.battery_mv, 3012u);
  EXPECT_EQ(status.temperature, -7);

  const Bytes clock = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(must<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 3, true, clock); }).status, 1);
  EXPECT_EQ(must<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 3, false, {}); }).result, clock);

  EXPECT_EQ(must<endpoint::WorkMode>([&](auto tx) { comm->work_mode(std::move(tx), true, 1); }).status, 1);
  EXPECT_EQ(must<endpoint::WorkMode>([&](auto tx) { comm->work_mode(std::move(tx), false, 0); }).work_mode, 1);

  auto event = must<endpoint::EndpointLogEventResult>([&](auto tx) { comm->get_log_event(std::move(tx)); });
  EXPECT_EQ(event.event_id, 7);
  EXPECT_EQ(event.timestamp_ms, 0x0001000200030004u);
  EXPECT_EQ(event.event_status, 2);
  EXPECT_EQ(event.data, (Bytes{9, 8}));
  EXPECT_EQ(event.status, 0);
  // The only event was consumed by the first read.
  EXPECT_EQ(must<endpoint::EndpointLogEventResult>([&](auto tx) { comm->get_log_event(std::move(tx)); }).status,
            errors::BAD_PARAMS);  // the queue is empty

  EXPECT_EQ(must<endpoint::ProdLifeCycle>([&](auto tx) { comm->get_prod_lifecycle(std::move(tx)); }).stage, 2);
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->set_prod_lifecycle(std::move(tx), 3); }));
  // Setting stage 1 after stage 3 returns false, and the endpoint keeps stage 3, as checked below.
  EXPECT_FALSE(must<bool>([&](auto tx) { comm->set_prod_lifecycle(std::move(tx), 1); }));
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->sample_now(std::move(tx)); }));
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->chip_erase(std::move(tx)); }));
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->delete_all_samples(std::move(tx)); }));

  const auto after = endpoint->state();
  EXPECT_EQ(after.life_cycle, 3);
  // This counts the one sample_now above.
  EXPECT_EQ(after.samples_taken, 1);
  expect_clean();
}

TEST_F(CommTest, KeysOutsideTheSetAreBadParametersAndNeverSent) {
  connect();
  auto received = call<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 9, true, {1, 0}); });
  ASSERT_EQ(received.outcome, WaitOutcome::Value);
  ASSERT_FALSE(received.value->ok());
  EXPECT_EQ(received.value->error()->get_type(), errors::BAD_PARAMS);
  // A key outside the set fails before any request reaches the endpoint.
  EXPECT_TRUE(endpoint->requests().empty());
}

TEST_F(CommTest, ValuesTooLongForOneMessageAreBadParameters) {
  connect();
  auto is_bad_params = [](auto received) {
    if (received.outcome != WaitOutcome::Value) return false;
    return !received.value->ok() && received.value->error()->get_type() == errors::BAD_PARAMS;
  };
  EXPECT_TRUE(is_bad_params(
      call<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 3, true, Bytes(65535 - 13, 1)); })));
  // A 10-byte image with a digest of 65510 bytes is refused before sending.
  EXPECT_TRUE(is_bad_params(call<bool>([&](auto tx) { comm->dfu(std::move(tx), Bytes(10), Bytes(65535 - 25)); })));
  EXPECT_TRUE(endpoint->requests().empty());
  // The longest clock value that fits is sent.
  const Bytes longest(65535 - 14, 2);
  EXPECT_EQ(must<endpoint::EndpointCfgResult>([&](auto tx) { comm->cfg(std::move(tx), 3, true, longest); }).result,
            longest);
}

TEST_F(CommTest, SampleDownloadsInEveryMode) {
  struct Case {
    const char* name;
    std::optional<uint16_t> stream_version;
    bool compression;
    uint16_t get_attribute;
  };
  // Any stream version, whatever its number, selects the stream command. Without one, the
  // piecewise command and kSampleGet are used.
  const Case cases[] = {
      {"pieces", std::nullopt, false, sim::attr::kSampleGet},
      {"stream", 1, false, sim::attr::kSampleGetStream},
      {"compressed stream", 1, true, sim::attr::kSampleGetStream},
  };
  const Bytes older = wave(5000);
  const Bytes newer = wave(1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EndpointState state;
    state.trap.stream_version = c.stream_version;
    state.samples[4][3] = stored(500, older);
    state.samples[4][11] = stored(900, newer);
    connect(state);

    auto oldest = sample(4, false, c.compression);
    EXPECT_EQ(oldest.status, SAMPLE_STATUS_VALID);
    EXPECT_EQ(oldest.timestamp, 500u);
    EXPECT_EQ(oldest.sensor, 4);
    EXPECT_EQ(oldest.data, older);
    EXPECT_FLOAT_EQ(oldest.freq, 3200.0f);
    auto newest = sample(4, true, c.compression);
    EXPECT_EQ(newest.timestamp, 900u);
    EXPECT_EQ(newest.data, newer);

    EXPECT_EQ(endpoint->count_requests(sim::attr::kSampleInfo), 32u);  // 16 slots, twice
    // Shows which download path each case took.
    EXPECT_GT(endpoint->count_requests(c.get_attribute), 0u);
    expect_clean();
  }
}

// A timestamp one off from the stored 4242 matches nothing, so false comes back without any delete
// request. The exact value then empties slot 5.
TEST_F(CommTest, DeleteSampleByItsTimeValue) {
  sim::EndpointState state;
  state.samples[1][5] = stored(4242, wave(100));
  connect(state);
  EXPECT_FALSE(must<bool>([&](auto tx) { comm->delete_sample(std::move(tx), 1, 4243); }));
  EXPECT_EQ(endpoint->count_requests(sim::attr::kSampleDel), 0u);
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->delete_sample(std::move(tx), 1, 4242); }));
  EXPECT_FALSE(endpoint->state().samples[1][5].has_value());
  expect_clean();
}

// A digest that is not the image's SHA-256 fails; only the real digest installs the image, and
// only once.
TEST_F(CommTest, FirmwareUpdateSucceedsOnlyWithTheImagesDigest) {
  connect();
  Bytes image = wave(1300);
  EXPECT_FALSE(must<bool>([&](auto tx) { comm->dfu(std::move(tx), image, Bytes(32, 0)); }));
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->dfu(std::move(tx), image, sha256(image)); }));
  const auto after = endpoint->state();
  EXPECT_EQ(after.firmware, image);
  EXPECT_EQ(after.firmware_updates, 1);
  expect_clean();
}

TEST_F(CommTest, RepliesSurviveNoiseDecoysAndAnyCutOfTheNotifications) {
  struct Case {
    const char* name;
    sim::Faults faults;
  };
  auto faults = [](auto change) {
    sim::Faults f;
    change(f);
    return f;
  };
  // Each case injects one kind of fault: 100 decoys with the wrong pid or a bad checksum, 100
  // noisy replies, notifications cut to 1 or 7 bytes, or merged notifications with a few decoys.
  // The same status, info and compressed sample must still come through.
  const Case cases[] = {
      {"wrong pid", faults([](sim::Faults& f) { f.wrong_pid_decoys = 100; })},
      {"bad checksum", faults([](sim::Faults& f) { f.bad_checksum_decoys = 100; })},
      {"noise", faults([](sim::Faults& f) { f.noisy_replies = 100; })},
      {"one byte a notification", faults([](sim::Faults& f) { f.notification_size = 1; })},
      {"seven bytes a notification", faults([](sim::Faults& f) { f.notification_size = 7; })},
      {"merged", faults([](sim::Faults& f) {
         f.notification_size = 244;
         f.merged = true;
         f.noisy_replies = 3;
         f.wrong_pid_decoys = 3;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EndpointState state;
    state.samples[2][0] = stored(10, wave(3000));
    connect(state, true, c.faults);
    auto status = must<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); });
    EXPECT_EQ(status.uptime_sec, 3600u);
    EXPECT_EQ(status.battery_mv, 3012u);
    EXPECT_EQ(must<endpoint::EndpointInfo>([&](auto tx) { comm->info(std::move(tx)); }).name, "SIM-EP");
    auto s = sample(2, false, true);
    EXPECT_EQ(s.status, SAMPLE_STATUS_VALID);
    EXPECT_EQ(s.data, wave(3000));
    expect_clean();
  }
}

TEST_F(CommTest, StreamAndSampleFaultsMarkTheSample) {
  struct Case {
    const char* name;
    std::optional<uint16_t> stream_version;
    sim::Faults faults;
    bool wrong_crc;
    std::optional<uint8_t> expected;  // none: the stream never ends, the caller's time-out does
  };
  sim::Faults repeat;
  repeat.stream_repeat_index = 2;
  sim::Faults skip;
  skip.stream_skip_index = 2;
  // A repeated chunk ends as STREAM_FAIL with no data. A skipped chunk leaves the stream
  // unfinished. A wrong CRC ends as CRC_MISMATCH but keeps the data, whether the sample is
  // streamed or read in pieces.
  const Case cases[] = {
      {"repeated chunk", 1, repeat, false, SAMPLE_STATUS_STREAM_FAIL},
      {"skipped chunk", 1, skip, false, std::nullopt},
      {"corrupted CRC, stream", 1, {}, true, SAMPLE_STATUS_CRC_MISMATCH},
      {"corrupted CRC, pieces", std::nullopt, {}, true, SAMPLE_STATUS_CRC_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EndpointState state;
    state.trap.stream_version = c.stream_version;
    state.samples[1][0] = stored(10, wave(2000));
    // The stored sample claims a CRC that does not match its data.
    if (c.wrong_crc) state.samples[1][0]->wrong_crc32 = 0x12345678;
    connect(state, true, c.faults);
    if (!c.expected) {
      auto received =
          call<endpoint::Sample>([&](auto tx) { comm->get_sample(std::move(tx), 1, false, false); }, kSilence);
      EXPECT_EQ(received.outcome, WaitOutcome::TimedOut);
      continue;
    }
    auto s = sample(1);
    EXPECT_EQ(s.status, *c.expected);
    if (c.expected == SAMPLE_STATUS_STREAM_FAIL) {
      EXPECT_TRUE(s.data.empty());
    }
    if (c.expected == SAMPLE_STATUS_CRC_MISMATCH) {
      EXPECT_FALSE(s.data.empty());
    }
  }
}

TEST_F(CommTest, ShortRepliesEndTheCommandWithoutStoppingTheEngine) {
  sim::Faults short_header;
  short_header.short_replies = 1;
  sim::Faults short_chunk;
  short_chunk.short_chunks = 1;
  // A short header reply ends the command with a BAD_PARAMS error. A short stream chunk delivers a
  // sample marked STREAM_FAIL.
  for (const sim::Faults& faults : {short_header, short_chunk}) {
    sim::EndpointState state;
    state.samples[1][0] = stored(10, wave(2000));
    connect(state, true, faults);
    auto received = call<endpoint::Sample>([&](auto tx) { comm->get_sample(std::move(tx), 1, false, false); });
    ASSERT_EQ(received.outcome, WaitOutcome::Value);
    if (faults.short_replies > 0) {
      ASSERT_FALSE(received.value->ok());
      EXPECT_EQ(received.value->error()->get_type(), errors::BAD_PARAMS);
    } else {
      EXPECT_EQ(value_of(*received.value).status, SAMPLE_STATUS_STREAM_FAIL);
    }
    // The engine goes on: the next command is answered.
    EXPECT_EQ(must<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); }).uptime_sec, 3600u);
  }
}

TEST_F(CommTest, AnIdleEngineSleepsAndARequestGoesOutAtOnce) {
  const std::set<int> before = thread_census::thread_ids();
  connect();
  // The engine's two threads and the simulated endpoint's.
  const std::set<int> threads = thread_census::threads_since(before);
  std::this_thread::sleep_for(50ms);
  // The 50 ms pause lets start-up activity settle before the run count is taken.
  const auto runs = thread_census::sched_stat(threads).runs;
  std::this_thread::sleep_for(300ms);
  // Two threads that polled every 10 ms would have woken about 60 times.
  EXPECT_LE(thread_census::sched_stat(threads).runs - runs, 4);
  // A transport that wrote only after a 10 ms read wait without input would need 300 ms.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) must<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); });
  // Thirty round trips must together finish in under 300 ms, far below 10 ms each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(CommTest, WithheldReplyTimesOutAndReleasingTheEngineClosesTheChannel) {
  sim::Faults faults;
  faults.withheld_replies = 1;
  connect({}, true, faults);
  auto [tx, rx] = cmd::reply_channel<endpoint::EndpointStatus>();
  comm->status(std::move(tx));
  EXPECT_EQ(rx.wait_for(kSilence).outcome, WaitOutcome::TimedOut);
  const auto before = std::chrono::steady_clock::now();
  comm.reset();
  // Teardown must return within a second even while a command waits on a withheld reply. After it,
  // the reply channel reads Closed.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(rx.wait_for(0ms).outcome, WaitOutcome::Closed);
}

TEST_F(CommTest, ASecondCommandIsDroppedAndTheActiveRequestGoesOutAgain) {
  sim::Faults faults;
  faults.withheld_replies = 1;
  connect({}, true, faults);
  auto [status_tx, status_rx] = cmd::reply_channel<endpoint::EndpointStatus>();
  comm->status(std::move(status_tx));
  // The status request is out and its reply withheld, so status is the active command.
  ASSERT_TRUE(endpoint->wait_for_requests(1, kPatience));

  auto info = call<endpoint::EndpointInfo>([&](auto tx) { comm->info(std::move(tx)); }, kPatience);
  // The second command is dropped at once, so its channel closes without a value.
  EXPECT_EQ(info.outcome, WaitOutcome::Closed);

  // The uptime request went out again under a fresh pid; its answer moves the status on.
  auto status = status_rx.wait_for(kPatience);
  ASSERT_EQ(status.outcome, WaitOutcome::Value);
  EXPECT_EQ(value_of(*status.value).uptime_sec, 3600u);
  const auto requests = endpoint->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].message.attribute, sim::attr::kUptime);
  EXPECT_EQ(requests[1].message.attribute, sim::attr::kUptime);
  // The resent request uses the next pid, one above the first.
  EXPECT_EQ(requests[1].pid, requests[0].pid + 1);
  EXPECT_EQ(endpoint->count_requests(sim::attr::kName), 0u);
}

TEST_F(CommTest, TrapAheadOfAReplyInOneChunkIsAnsweredAndTheReplyDropped) {
  sim::Faults faults;
  // The trap shares a chunk with the reply, ahead of it, in one 244-byte notification.
  faults.traps_before_reply = 1;
  faults.notification_size = 244;
  connect({}, true, faults);
  auto first = call<endpoint::WorkMode>([&](auto tx) { comm->work_mode(std::move(tx), false, 0); }, kSilence);
  EXPECT_EQ(first.outcome, WaitOutcome::TimedOut);
  // Two trap answers: the one at connect and the one that came ahead of the reply, which was
  // dropped.
  EXPECT_EQ(endpoint->trap_answers(), 2);
}

TEST_F(CommTest, LinkLostMidStreamLeavesTheCommandToTheCallersTimeOut) {
  sim::EndpointState state;
  state.samples[1][0] = stored(10, wave(4000));
  sim::Faults faults;
  faults.drop_link_after_chunks = 3;
  // The endpoint drops the link after three stream chunks, partway through the 4000-byte sample.
  connect(state, true, faults);
  auto [tx, rx] = cmd::reply_channel<endpoint::Sample>();
  comm->get_sample(std::move(tx), 1, false, false);
  EXPECT_EQ(rx.wait_for(kSilence).outcome, WaitOutcome::TimedOut);
  // Commands started on a dead link are taken but never answered.
  EXPECT_TRUE(comm->is_ready());
  comm.reset();
  // Destroying the engine releases the stuck command and closes its channel.
  EXPECT_EQ(rx.wait_for(0ms).outcome, WaitOutcome::Closed);
}

TEST_F(CommTest, SleepIsAnsweredBeforeTheEndpointDropsTheLink) {
  connect();
  // The endpoint acknowledges the sleep before dropping the link, so the caller still gets true.
  EXPECT_TRUE(must<bool>([&](auto tx) { comm->sleep(std::move(tx), 600); }));
  EXPECT_EQ(endpoint->state().slept_for, 600);
  // After the sleep no reply comes, so the status call times out.
  auto after = call<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); }, kSilence);
  EXPECT_EQ(after.outcome, WaitOutcome::TimedOut);
}

TEST_F(CommTest, EveryByteIsCountedOnTheStatsQueue) {
  sim::EndpointState state;
  state.samples[1][0] = stored(10, wave(3000));
  connect(state);
  EXPECT_EQ(sample(1).data.size(), 3000u);
  comm.reset();  // stops the transport: every count is in
  uint64_t sent = 0;
  uint64_t received = 0;
  while (auto stat = stats->try_recv().value) {
    if (auto* s = std::get_if<endpoint::BytesSent>(&*stat)) sent += s->count;
    if (auto* r = std::get_if<endpoint::BytesReceived>(&*stat)) received += r->count;
  }
  // The node's sent and received totals must equal the endpoint's counts in each direction.
  EXPECT_EQ(sent, endpoint->bytes_from_node());
  EXPECT_EQ(received, endpoint->bytes_to_node());
}

}  // namespace
}  // namespace tyvo::comm
