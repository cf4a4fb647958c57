// The road of one sample inside the agent: an emulated endpoint, the real collector, the
// single-sample uploader and the real MQTT manager with its LevelDB publish queue (the broker
// is not reachable, so records stay queued). A sample leaves its endpoint only once its record
// is in "mqttPublishEventsQueue".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/application/testing/component_services.h"
#include "agent/components/collector/acquisition/fs/fs_device.h"
#include "agent/components/collector/acquisition/fs/fs_endpoint.h"
#include "agent/components/collector/collector.h"
#include "agent/components/mqtt_manager/manager.h"
#include "agent/components/packer/buffers/testing/gunzip.h"
#include "agent/components/sample_uploader/sample.pb.h"
#include "agent/components/sample_uploader/sample_uploader.h"
#include "agent/components/sample_uploader/testing/protoc_decode.h"
#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "libs/clients/mqtt/testing/broker_fixture.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::sample_uploader {
namespace {

using ::testing::HasSubstr;

const std::string kSampleBytes = [] {
  std::string data(40000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  return data;
}();

class SampleRoadTest : public mqtt::BrokerTest {
 protected:
  void SetUp() override {
    mqtt::BrokerTest::SetUp();
    auto table = config::ParseToml(R"([collector]
polling_interval = "10ms"
strategy_name = "naive"
[clients.iot_mqtt]
broker_uri = "ssl://127.0.0.1:1"
publish_interval = "20ms"
google_project_id = "project"
)",
                                   "test.toml");
    ASSERT_TRUE(table.ok()) << table.error().message();
    store_->SetFileValues(std::move(table).value());
    services_ = std::make_unique<application::testing::ComponentServices>(root_, bus_, storage_);
    services_->SetSecreter(secret_);
    ASSERT_TRUE(bus_->Subscribe(pubsub::TopicSamples, samples_).ok());

    endpoints_.Write("ep/cfg.toml", "sleep_duration = \"20ms\"\n[sensors.0]\ncron = \"@every 50ms\"\nfreq = 20833\n");
    endpoints_.Write("ep/0_vibration_vertical/a.bin", kSampleBytes);
  }
  void TearDown() override {
    if (collector_) collector_->Close();
    uploader_.Close();
    if (manager_) manager_->Close();
    if (device_) device_->Close();
    bus_->Close();
    mqtt::BrokerTest::TearDown();
  }

  void Start(bool with_manager) {
    if (with_manager) {
      mqtt_manager::ManagerOptions options;
      options.watchdog_path = endpoints_.string() + "/lastdatasent";
      options.timings = Fast();
      options.publish_interval_floor = std::chrono::milliseconds(1);
      manager_ = std::make_unique<mqtt_manager::Manager>([] { return std::string("node-road"); }, options);
      manager_->InitConfiguration(root_);
      ASSERT_TRUE(manager_->Start(*services_).ok());
    }
    uploader_.InitConfiguration(root_);
    ASSERT_TRUE(uploader_.Start(*services_).ok());
    acquisition::fs::FSOptions fs;
    fs.StartDelay = std::chrono::milliseconds(300);  // ready after the collector subscribed to its changes
    device_ = std::make_shared<acquisition::fs::FSDevice>(0, fs);
    ASSERT_TRUE(device_->NewEndpoint(4, EndpointPath(), {}, {}, {}).ok());
    std::shared_ptr<acquisition::Device> device = device_;
    collector_ = std::make_unique<collector::Collector>(
        collector::Inventory{
            [] { return std::string("node-road"); },
            [device] { return std::vector<std::shared_ptr<acquisition::Device>>{device}; },
            [device](const std::string&) -> Result<std::shared_ptr<acquisition::Device>> { return device; }},
        collector::CollectorOptions{{std::chrono::milliseconds(10), std::chrono::milliseconds(500)}, {}});
    collector_->InitConfiguration(root_);
    ASSERT_TRUE(collector_->Start(*services_).ok());
  }

  void ExpectTheSampleStaysOnItsEndpoint() {
    auto wrapper = NextWrapper();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(WaitLog("was not accepted by a consumer within 500ms, it stays on the endpoint"));
    EXPECT_FALSE(wrapper->Accepted());
    EXPECT_TRUE(std::filesystem::exists(Stored(*wrapper->Sample)));
    EXPECT_FALSE(Newest().has_value());
  }

  std::string EndpointPath() const { return endpoints_.string() + "/ep"; }
  // Where the emulated endpoint keeps the sample until it is deleted.
  std::string Stored(const acquisition::Sample& sample) const {
    auto endpoint = std::static_pointer_cast<acquisition::fs::FilesystemEndpoint>(device_->Endpoints().at(0));
    return endpoint->QueuePath() + "/0_vibration_vertical/" +
           std::to_string(
               std::chrono::duration_cast<std::chrono::nanoseconds>(sample.Time.Time().time_since_epoch()).count());
  }
  std::shared_ptr<const acquisition::SampleWrapper> NextWrapper() {
    auto received = samples_->ReceiveFor(std::chrono::seconds(20));
    if (!received) return nullptr;
    return std::static_pointer_cast<const acquisition::SampleWrapper>(*received.value);
  }

  tyvo::testing::TempFolder endpoints_;
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  config::Config root_{store_, "", config::UnmarshalDefault::kRegister};
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  std::unique_ptr<application::testing::ComponentServices> services_;
  std::shared_ptr<pubsub::MessageQueue> samples_ = std::make_shared<pubsub::MessageQueue>(64);
  std::shared_ptr<acquisition::fs::FSDevice> device_;
  std::unique_ptr<mqtt_manager::Manager> manager_;
  SampleUploader uploader_{{[] { return std::string("node-road"); }, [] { return std::string("9.9.9"); },
                            [] { return std::string("Linux road"); }, [] { return std::uint16_t{3600}; }}};
  std::unique_ptr<collector::Collector> collector_;
};

TEST_F(SampleRoadTest, ASampleIsAcceptedOnceItsRecordIsQueuedAndOnlyThenLeavesTheEndpoint) {
  Start(true);
  auto wrapper = NextWrapper();
  ASSERT_NE(wrapper, nullptr);
  ASSERT_TRUE(wrapper->Receipt()->WaitAccepted(std::chrono::seconds(20)));
  // Accepted: the record is already in the queue (nothing drains it while the broker is away).
  std::optional<std::string> record = Newest();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(::tyvo::testing::WaitUntil([&] { return !std::filesystem::exists(Stored(*wrapper->Sample)); }))
      << "deleted from the endpoint after acceptance";

  ::EndpointSample parsed;
  ASSERT_TRUE(parsed.ParseFromString(*record));
  EXPECT_EQ(session_package::testing::Gunzip(parsed.data()), kSampleBytes);
  const std::string text = sample_uploader::testing::DecodeWithProtoc(*record);
  EXPECT_THAT(text, HasSubstr("ep_mac: \"" + EndpointPath() + "\"\n"));
  EXPECT_THAT(text, HasSubstr("number: 4\n"));
  EXPECT_THAT(text, HasSubstr("node_id: \"node-road\"\n"));
}

TEST_F(SampleRoadTest, WithoutTheManagerNoSampleIsAcceptedAndEveryOneStaysOnItsEndpoint) {
  Start(false);
  ExpectTheSampleStaysOnItsEndpoint();
}

TEST_F(SampleRoadTest, AFailedQueueWriteLeavesTheSampleOnItsEndpoint) {
  Start(true);
  storage_->Close();  // every later queue write fails
  ExpectTheSampleStaysOnItsEndpoint();
  EXPECT_TRUE(WaitLog("sample was not queued for MQTT, it stays on the endpoint: storage is closed"));
}

}  // namespace
}  // namespace tyvo::sample_uploader
