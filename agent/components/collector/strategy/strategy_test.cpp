/*
 * Exercises both strategists through New, with a scripted clock, a random source that records each
 * range and returns its lower bound, and scripted devices whose endpoints are found by ID. Because
 * every draw returns its low end, each expected sleep equals the first value of the recorded
 * range, and the ranges check the interval arithmetic. Slot counts are checked through the
 * "used_slots" and event metrics caught on the bus, and through log lines. Tests keep granted
 * actions alive where slots must stay taken, since dropping an action can release its slot.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/application/testing/log_capture.h"
#include "agent/components/collector/strategy/random_strategist.h"
#include "agent/components/collector/strategy/slots.h"
#include "agent/components/collector/strategy/strategist.h"
#include "agent/components/collector/testing/bus_recorder.h"
#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/config/testing/store_fixture.h"

namespace tyvo::strategy {
namespace {

using collector::testing::BusRecorder;
using collector::testing::ScriptedDevice;
using collector::testing::ScriptedEndpoint;
using namespace std::chrono_literals;

// kSamples makes HasWork true, so the strategists get past the work check. kNothing, all defaults,
// leaves the work test to the firmware package alone.
const acquisition::ReadyReason kSamples{false, false, true, false};
const acquisition::ReadyReason kNothing{};

class StrategyTest : public config::StoreFixture {
 protected:
  std::shared_ptr<Strategist> Make(const std::string& name, std::string_view file = "", std::int64_t s2s = 3600) {
    LoadFile(file);
    StrategyOptions options;
    // Read at each call, so a test may move now_ after the strategist is built and before a sleep
    // is worked out.
    options.now_seconds = [this] { return now_; };
    options.random = [this](std::int64_t low, std::int64_t high) {
      draws_.emplace_back(low, high);
      // Returning the low end makes every drawn sleep equal the first element of the range
      // recorded in draws_.
      return low;
    };
    // The sampling time passed is 4 s, the node-wide T of the expected ranges below.
    auto made = New(
        name,
        [this](const std::string& id) -> Result<std::shared_ptr<acquisition::Device>> {
          // Finds the device holding an endpoint with this ID. An endpoint made without Endpoint()
          // has none, and this error text then appears in the strategists' logs.
          for (auto& device : devices_) {
            for (auto& e : device->Endpoints()) {
              if (e->ID() == id) return std::shared_ptr<acquisition::Device>(device);
            }
          }
          return Error(Format("no device for %s", id));
        },
        bus_, root_.WithKeySuffix("collector"), s2s, 4, options);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : nullptr;
  }
  std::shared_ptr<ScriptedEndpoint> Endpoint(int device, const std::string& id) {
    auto endpoint = std::make_shared<ScriptedEndpoint>(id);
    // Adds devices up to index `device`, each built with its own index; they appear as ble0 and
    // ble1 in the metric tags.
    while (static_cast<int>(devices_.size()) <= device) {
      devices_.push_back(std::make_shared<ScriptedDevice>(static_cast<int>(devices_.size())));
    }
    devices_[device]->Add(endpoint);
    return endpoint;
  }
  // Each entry is component:value:first tag, such as naive_strategy:1:device=ble0.
  std::vector<std::string> UsedSlots() {
    std::vector<std::string> values;
    for (auto& m : recorder_.Metrics("used_slots"))
      values.push_back(m->component + ":" + pubsub::MetricValueText(m->value) + ":" + m->tags[0]);
    return values;
  }

  // It is also a multiple of 1800, so an endpoint with an 1800 s interval starts at phase 0 too.
  std::int64_t now_ = 1'800'000'000;  // a multiple of 3600: phase 0
  std::vector<std::pair<std::int64_t, std::int64_t>> draws_;
  std::vector<std::shared_ptr<ScriptedDevice>> devices_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  BusRecorder recorder_{bus_, {pubsub::TopicMetrics}};
  application::testing::LogCapture logs_;
};

TEST_F(StrategyTest, UnknownNamesAreRefusedExactly) {
  for (std::string name : {"Naive", "RANDOM", "", "naive "}) {
    // No lookup is passed: New fails on the name before any endpoint is looked at.
    auto made = New(name, nullptr, bus_, root_.WithKeySuffix("collector"), 3600, 4);
    ASSERT_FALSE(made.ok()) << name;
    EXPECT_EQ(made.error().message(), Format("[strategy=%s] is not supported", name));
  }
}

TEST_F(StrategyTest, NaiveGrantsSlotsPerDeviceAndReleasesThemOnce) {
  auto strategist = Make("naive");
  std::vector<std::shared_ptr<ScriptedEndpoint>> endpoints;
  for (int i = 0; i < 5; ++i) endpoints.push_back(Endpoint(0, Format("A%d", i)));
  auto other = Endpoint(1, "B0");
  std::vector<std::shared_ptr<Action>> actions;
  // Device 0 has five ready endpoints against the default four slots, so A4 gets the 2-minute
  // backoff.
  for (auto& e : endpoints) actions.push_back(strategist->Action(e, kSamples));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(actions[i]->Type(), ActionType::kConsume);
    EXPECT_EQ(actions[i]->Slot()->String(), std::to_string(i));
    EXPECT_EQ(actions[i]->SleepTime(), 600s);
    EXPECT_EQ(actions[i]->String(), Format("consume using slot %d and then sleep for 10m0s", i));
  }
  EXPECT_EQ(actions[4]->Type(), ActionType::kSleep);
  EXPECT_EQ(actions[4]->String(), "sleep for 2m0s");
  EXPECT_EQ(actions[4]->Slot(), nullptr);
  // Another device has slots of its own; slot numbers run on.
  auto b = strategist->Action(other, kSamples);
  EXPECT_EQ(b->Slot()->String(), "4");

  // Wrap releases the slot, taking the count from 4 to 3. The destructor that follows finds it
  // already released, so the count does not drop to 2.
  actions[1]->Slot()->Wrap([] {});
  actions[1].reset();  // destroyed after Wrap: not released again
  auto again = strategist->Action(endpoints[4], kSamples);
  EXPECT_EQ(again->Slot()->String(), "5");
  // Seven gauges: 1 to 4 for ble0, 1 for ble1, 3 after the release, and 4 when A4 gets slot 5.
  ASSERT_TRUE(recorder_.WaitFor([](const BusRecorder& r) { return r.Metrics("used_slots").size() == 7; }));
  EXPECT_EQ(UsedSlots(), (std::vector<std::string>{"naive_strategy:1:device=ble0", "naive_strategy:2:device=ble0",
                                                   "naive_strategy:3:device=ble0", "naive_strategy:4:device=ble0",
                                                   "naive_strategy:1:device=ble1", "naive_strategy:3:device=ble0",
                                                   "naive_strategy:4:device=ble0"}));
  ASSERT_TRUE(recorder_.WaitFor([](const BusRecorder& r) { return r.Metrics("ep_no_slots").size() == 1; }));
  EXPECT_EQ(recorder_.Metrics("ep_no_slots")[0]->tags, std::vector<std::string>{"ep=A4"});
}

TEST_F(StrategyTest, ASlotIsReleasedWhenItsWorkThrowsOrWhenItIsNeverWrapped) {
  auto strategist = Make("naive", "[collector.strategy.naive]\nep_slots = 1\n");
  auto a = Endpoint(0, "A");
  {
    auto action = strategist->Action(a, kSamples);
    ASSERT_EQ(action->Type(), ActionType::kConsume);
    // Wrap's guard releases the only slot even though the work throws.
    EXPECT_THROW(action->Slot()->Wrap([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(logs_.Matching("finished work").empty());
  }
  {
    auto action = strategist->Action(a, kSamples);
    // Dropping the action at the end of the block destroys the unwrapped slot, which releases it,
    // so the next call finds the slot free.
    ASSERT_EQ(action->Type(), ActionType::kConsume);  // never wrapped, dropped
  }
  EXPECT_EQ(strategist->Action(a, kSamples)->Type(), ActionType::kConsume);
}

TEST_F(StrategyTest, NaiveSleepsWhenThereIsNoWorkNoSlotOrNoDevice) {
  // ep_slots = 0 never grants a slot, since a count of 0 already reaches the limit.
  auto strategist = Make("naive", "[collector.strategy.naive]\nep_slots = 0\nfree_sleep = \"7m\"\n");
  auto a = Endpoint(0, "A");
  EXPECT_EQ(strategist->Action(a, kNothing)->SleepTime(), 7min);
  EXPECT_EQ(strategist->Action(a, kSamples)->SleepTime(), 2min);  // no slot
  auto orphan = std::make_shared<ScriptedEndpoint>("orphan");
  // An unknown device takes the same backoff sleep as a missing slot but publishes no event, hence
  // only one ep_no_slots.
  EXPECT_EQ(strategist->Action(orphan, kSamples)->SleepTime(), 2min);
  EXPECT_EQ(
      logs_.Matching("[MAC=orphan] error getting slot for EP - no device for orphan, action is: sleep for 2m0s").size(),
      1u);
  ASSERT_TRUE(recorder_.WaitFor([](const BusRecorder& r) {
    return r.Metrics("ep_no_samples").size() == 1 && r.Metrics("ep_no_slots").size() == 1;
  }));
}

TEST_F(StrategyTest, AReadyFirmwarePackageIsWorkAndAnIncompleteOneIsNot) {
  auto strategist = Make("naive");
  auto a = Endpoint(0, "A");
  a->SetOTAPackageAvailable({"tyvo_ep2", "2.0.0", "/fw.bin", "/m.json", ""});
  // The two packages differ only in their last field. With that field empty, the package is not
  // ready, so there is no work.
  EXPECT_EQ(strategist->Action(a, kNothing)->Type(), ActionType::kSleep);
  a->SetOTAPackageAvailable({"tyvo_ep2", "2.0.0", "/fw.bin", "/m.json", "abcd"});
  EXPECT_EQ(strategist->Action(a, kNothing)->Type(), ActionType::kConsume);
}

TEST_F(StrategyTest, NaiveReadsOlderKeysOnlyWithoutItsOwnTable) {
  struct Case {
    const char* file;
    int slots;
    bool old_line;
  } cases[] = {
      {"[collector]\nep_slots = 2\n", 2, true},
      {"[collector]\nep_slots = 2\n[collector.strategy.naive]\nep_slots = 3\n", 3, false},
      {"", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh store for each case, so keys from the previous file do not carry over.
    store_ = std::make_shared<config::Store>();
    root_ = config::Config(store_, "", config::UnmarshalDefault::kRegister);
    devices_.clear();
    application::testing::LogCapture logs;
    auto strategist = Make("naive", c.file);
    // Holding the consume actions keeps their slots taken; otherwise each slot would be released
    // when its action is dropped at the end of the iteration.
    std::vector<std::shared_ptr<Action>> held;
    for (int i = 0; i < 5; ++i) {
      auto action = strategist->Action(Endpoint(0, Format("E%d", i)), kSamples);
      if (action->Type() == ActionType::kConsume) held.push_back(action);
    }
    EXPECT_EQ(static_cast<int>(held.size()), c.slots);
    EXPECT_EQ(logs.Matching("toml contains old configuration override for naive strategy").size(),
              c.old_line ? 1u : 0u);
    EXPECT_EQ(logs.Matching(Format("[free_sleep=10m0s] [backoff_sleep=2m0s] [ep_slots=%d]", c.slots)).size(), 1u);
  }
}

TEST_F(StrategyTest, RandomSleepsFollowTheIntervals) {
  // With S=3600, T=4, E=300, M=60 and Z=120: at phase 1000, [3600-1000+4, +3296) = [2604, 5900);
  // at phase 3599, the low end 5 rises to M, giving [60, 3356); in slot zero with both zero slots
  // held, [120, 3600-30-300) = [120, 3270); outside it with all four held, [60, 3600).
  struct Case {
    const char* name;
    std::int64_t phase;
    int busy;  // slots already held on the device
    acquisition::ReadyReason reason;
    std::pair<std::int64_t, std::int64_t> range;
  } cases[] = {
      {"no samples mid interval", 1000, 0, kNothing, {2604, 5900}},
      {"no samples at the end", 3599, 0, kNothing, {60, 3356}},
      {"no slot in slot zero", 30, 2, kSamples, {120, 3270}},
      {"no slot outside slot zero", 2000, 4, kSamples, {60, 3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    auto strategist = Make("random");
    // Set after Make, which works because the clock is read only when Action runs.
    now_ = 1'800'000'000 + c.phase;
    std::vector<std::shared_ptr<Action>> held;
    for (int i = 0; i < c.busy; ++i) held.push_back(strategist->Action(Endpoint(0, Format("H%d", i)), kSamples));
    for (auto& h : held) ASSERT_EQ(h->Type(), ActionType::kConsume);
    // Only the draw for X is checked; the held consume actions made none.
    draws_.clear();
    auto action = strategist->Action(Endpoint(0, "X"), c.reason);
    ASSERT_EQ(action->Type(), ActionType::kSleep);
    ASSERT_EQ(draws_.size(), 1u);
    EXPECT_EQ(draws_[0], c.range);
    EXPECT_EQ(action->SleepTime(), std::chrono::seconds(c.range.first));
  }
}

TEST_F(StrategyTest, RandomSlotZeroGrantsFewerSlots) {
  // Phase 119 is the last second of slot zero with Z=120, so 2 slots are granted; at phase 120,
  // the full 4.
  for (auto [phase, limit] : {std::pair{119, 2}, std::pair{120, 4}}) {
    devices_.clear();
    auto strategist = Make("random");
    now_ = 1'800'000'000 + phase;
    std::vector<std::shared_ptr<Action>> held;
    for (int i = 0; i < 6; ++i) {
      auto action = strategist->Action(Endpoint(0, Format("E%d", i)), kSamples);
      if (action->Type() == ActionType::kConsume) held.push_back(action);
    }
    EXPECT_EQ(static_cast<int>(held.size()), limit) << phase;
  }
  EXPECT_FALSE(logs_.Matching("we are in slot zero").empty());
}

TEST_F(StrategyTest, RandomSleepAfterAConsumptionFollowsTheEndpointsOwnIntervalAtTheTimeAsked) {
  auto strategist = Make("random");
  auto own = Endpoint(0, "own");
  own->sampling_interval_ = 1800s;
  auto action = strategist->Action(own, kSamples);
  ASSERT_EQ(action->Type(), ActionType::kConsume);
  EXPECT_EQ(action->String(), "consume using slot 0");
  now_ = 1'800'000'000 + 3000;  // asked after the consumption: phase 3000 of 3600, 1200 of 1800
  draws_.clear();
  // Own interval 1800 at phase 1200: low = 1800 - 1200 + 4 = 604, and spread = 1800 - 300 - 4 =
  // 1496.
  action->SleepTime();
  EXPECT_EQ(draws_.at(0), (std::pair<std::int64_t, std::int64_t>{604, 604 + 1496}));

  auto node_wide = Endpoint(0, "node");
  auto second = strategist->Action(node_wide, kSamples);
  draws_.clear();
  second->SleepTime();
  // The second endpoint's range is the node-wide one at phase 3000: low 604, spread 3296.
  EXPECT_EQ(draws_.at(0), (std::pair<std::int64_t, std::int64_t>{604, 3900}));
  // The no-samples sleep of the same endpoint keeps the node-wide interval.
  draws_.clear();
  strategist->Action(own, kNothing);
  EXPECT_EQ(draws_.at(0), (std::pair<std::int64_t, std::int64_t>{604, 3900}));
}

TEST_F(StrategyTest, RandomUnknownDeviceSleepsTheErrorTime) {
  auto strategist = Make("random");
  auto action = strategist->Action(std::make_shared<ScriptedEndpoint>("orphan"), kSamples);
  EXPECT_EQ(action->SleepTime(), 600s);
}

TEST_F(StrategyTest, RandomGuardsAgainstTinyIntervalsAndEmptyRanges) {
  // Node-wide interval 0: 3600 with one warning.
  auto strategist = Make("random", "[collector.strategy.random]\nedge_seconds = 3500\nminimum_sleep_time = 0\n", 0);
  EXPECT_EQ(logs_.Matching("using 3600 s").size(), 1u);
  // SampleToSampleSeconds reports the fallback afterwards.
  EXPECT_EQ(std::static_pointer_cast<RandomStrategist>(strategist)->SampleToSampleSeconds(), 3600);
  // An endpoint interval below 1 s falls back to the node-wide one.
  auto tiny = Endpoint(0, "tiny");
  // 500 ms truncates to 0 s, which is below 1, so the closure uses 3600.
  tiny->sampling_interval_ = 500ms;
  now_ = 1'800'000'000 + 10;
  auto action = strategist->Action(tiny, kSamples);
  ASSERT_EQ(action->Type(), ActionType::kConsume);
  draws_.clear();
  // S' - E - T' = 3600 - 3500 - 4 = 96 > 0 = M: a draw over [3594, 3690).
  action->SleepTime();
  EXPECT_EQ(draws_.at(0), (std::pair<std::int64_t, std::int64_t>{3594, 3690}));
  // Slot zero with an edge that leaves nothing: the lower bound, no draw.
  std::vector<std::shared_ptr<Action>> held;
  // Tiny already holds one of the two slot-zero slots, so H0 takes the other and H1 gets none.
  for (int i = 0; i < 2; ++i) held.push_back(strategist->Action(Endpoint(0, Format("H%d", i)), kSamples));
  draws_.clear();
  // At phase 10, the slot-zero range is [max(0, 120), max(0, 3600 - 10 - 3500)) = [120, 90), which
  // is empty, so Draw returns 120 without calling random.
  auto no_slot = strategist->Action(Endpoint(0, "late"), kSamples);
  ASSERT_EQ(no_slot->Type(), ActionType::kSleep);
  EXPECT_TRUE(draws_.empty());
  EXPECT_EQ(no_slot->SleepTime(), 120s);
}

TEST(IntervalMathTest, SpreadIsComputedIn64Bits) {
  IntervalMath math{[](std::int64_t low, std::int64_t) { return low; }};
  std::int64_t huge = std::int64_t{1} << 40;
  // Phase 0 with an interval of 2^40 gives low 2^40 + 4 and spread 2^40 - 304; the fake returns
  // the low end.
  EXPECT_EQ(math.NextIntervalSleep(0, huge, 4, 300, 60), huge + 4);
  EXPECT_EQ(Phase(-1, 3600), 3599);
}

}  // namespace
}  // namespace tyvo::strategy
