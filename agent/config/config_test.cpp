/*
 * Tests views and typed variables against a StoreFixture store. The cases cover key joining, which
 * declaration's default wins and how conflicts are reported, file and override precedence, letter
 * case, GetE's set flag, copies sharing a declaration, variables without a store, and declarations
 * racing with reads.
 */
#include "agent/config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/config/testing/store_fixture.h"

namespace tyvo::config {
namespace {

using namespace std::chrono_literals;

using ConfigTest = StoreFixture;

TEST_F(ConfigTest, ViewsJoinKeysWithDots) {
  LoadFile("[metrics.statsd]\naddress = \"udp://host:1\"\n");
  EXPECT_EQ(root_.V("metrics.statsd.address").String().Get(), "udp://host:1");
  EXPECT_EQ(root_.WithKeySuffix("metrics").V("statsd.address").String().Get(), "udp://host:1");
  // Key shows the joined full key, built without any lookup.
  EXPECT_EQ(root_.WithKeySuffix("metrics").WithKeySuffix("statsd").V("address").Key(), "metrics.statsd.address");
}

TEST_F(ConfigTest, FirstDeclarationFixesTheDefault) {
  // The default 20833 is an integer, so String reads it through AsText as "20833". The second
  // declaration's -1 is not registered but is recorded as a conflict.
  auto first = root_.V("endpoint.sampling.frequency").Default(20833).Usage("endpoint sampling frequency").String();
  auto second = root_.V("endpoint.sampling.frequency").Default(-1).String();
  EXPECT_EQ(first.Get(), "20833");
  EXPECT_EQ(second.Get(), "20833");
  EXPECT_EQ(first.Traits().usage, "endpoint sampling frequency");
  EXPECT_EQ(store_->ConflictingDefaults(), std::vector<std::string>{"endpoint.sampling.frequency"});

  // The same default twice (in any letter case) is no conflict; two different defaults are one
  // even when the file has the key.
  root_.V("Node.Status.Update_Interval").Default(300s).Duration();
  // The same default under a key differing only in case adds no conflict.
  root_.V("node.status.update_interval").Default(300s).Duration();
  LoadFile("[driver.ble]\nmax_connections = 2\n");
  // The file's value 2 keeps both defaults from being registered, yet 5 and 3 still conflict;
  // conflicts are listed in the order they were found.
  root_.V("driver.ble.max_connections").Default(5).Int();
  root_.V("driver.ble.max_connections").Default(3).Int();
  EXPECT_EQ(store_->ConflictingDefaults(),
            (std::vector<std::string>{"endpoint.sampling.frequency", "driver.ble.max_connections"}));
}

TEST_F(ConfigTest, FileBeatsDeclaredDefault) {
  LoadFile("[driver.ble]\nmax_connections = 2\n");
  // The file's 2 beats the default 5, while the key the file lacks reads its default 30s.
  EXPECT_EQ(root_.V("driver.ble.max_connections").Default(5).Int().Get(), 2);
  EXPECT_EQ(root_.V("driver.ble.ctrlcmd_timeout").Default(30s).Duration().Get(), 30s);
}

TEST_F(ConfigTest, OverrideBeatsFileAndDefault) {
  LoadFile("[node]\nversion = \"from-file\"\n");
  store_->SetOverride("node.version", "build");
  // The override "build" beats both the file's value and the declared default.
  EXPECT_EQ(root_.V("node.version").Default("default").String().Get(), "build");
}

TEST_F(ConfigTest, KeysIgnoreLetterCase) {
  LoadFile("[Clients.IOT_Mqtt]\nBroker_URI = \"tls://b:8883\"\n");
  EXPECT_EQ(root_.V("clients.iot_mqtt.broker_uri").String().Get(), "tls://b:8883");
  // Letter case is ignored in a view's prefix as well as in the key.
  EXPECT_EQ(root_.WithKeySuffix("CLIENTS").V("iot_mqtt.BROKER_uri").String().Get(), "tls://b:8883");
  root_.V("Scanner.Toggle").Default(true).Bool();
  // A default declared under one spelling is read under another.
  EXPECT_TRUE(root_.V("scanner.toggle").Bool().Get());
}

TEST_F(ConfigTest, GetEReportsWhetherTheKeyHasAValue) {
  LoadFile("packer_toggle_as_int = 1\nbad_duration = \"soon\"\n");
  auto declared = root_.V("stating.interval").Default(15min).Duration();
  // A registered default counts as a value, so set is true.
  EXPECT_EQ(declared.GetE(), (VarValue<Duration>{Duration(15min), true}));

  // Usage without Default registers nothing, so the key stays absent.
  auto absent = root_.V("status.expvar_address").Usage("address for accessing expvars").String();
  EXPECT_EQ(absent.GetE(), (VarValue<std::string>{"", false}));
  EXPECT_FALSE(absent.Exists());

  // A value that does not convert reads as the zero value, but the key has a value.
  EXPECT_EQ(root_.V("packer_toggle_as_int").Bool().GetE(), (VarValue<bool>{false, true}));
  // "soon" contains unit letters, so it goes to ParseDuration unchanged, fails, and reads as zero
  // with set true.
  EXPECT_EQ(root_.V("bad_duration").Duration().GetE(), (VarValue<Duration>{Duration(0), true}));
}

TEST_F(ConfigTest, TypedVariablesShareTheirDeclaration) {
  // Declared with no default yet, so Duration registers nothing.
  BaseVar declaration = root_.V("collector.polling_interval");
  DurationVar polling = declaration.Duration();
  // The default is recorded on the State shared with polling.
  declaration.Default(5s).Usage("endpoint polling interval");
  EXPECT_EQ(polling.Traits().usage, "endpoint polling interval");
  EXPECT_FALSE(polling.Exists());  // the default was recorded after the declaration
  // Declaring again registers the now-recorded default; the returned copy can be dropped because
  // the state is shared.
  polling.Duration();
  EXPECT_EQ(polling.Get(), 5s);
}

TEST_F(ConfigTest, ZeroValuesWithoutAStore) {
  Config nothing;
  // Without a store the default 3 is ignored and the key reads 0, unset.
  EXPECT_EQ(nothing.V("a").Default(3).Int().GetE(), (VarValue<std::int32_t>{0, false}));
  Int64Var unset;
  EXPECT_EQ(unset.Get(), 0);
}

TEST_F(ConfigTest, DeclarationsRaceWithReads) {
  LoadFile("[collector]\nstrategy_name = \"naive\"\n");
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // Each reader checks that the file's value stays visible while other keys are being declared.
    readers.emplace_back([&] {
      auto name = root_.V("collector.strategy_name").String();
      while (!stop) ASSERT_EQ(name.Get(), "naive");
    });
  }
  std::vector<std::thread> declarers;
  for (int i = 0; i < 4; ++i) {
    declarers.emplace_back([&, i] {
      auto strategy = root_.WithKeySuffix("collector.strategy.random");
      for (int n = 0; n < 200; ++n) {
        // Each of four declarers offers its own index as the default, so four defaults compete for
        // every key.
        strategy.V("key" + std::to_string(n)).Default(i).Int();
      }
    });
  }
  for (auto& t : declarers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  // Every key has exactly one of the competing defaults.
  for (int n = 0; n < 200; ++n) {
    auto [value, set] = root_.V("collector.strategy.random.key" + std::to_string(n)).Int().GetE();
    EXPECT_TRUE(set);
    // Whichever declarer came first, the value is one of the indices 0 to 3.
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 4);
  }
}

}  // namespace
}  // namespace tyvo::config
