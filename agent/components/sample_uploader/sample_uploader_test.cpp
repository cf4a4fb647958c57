#include "agent/components/sample_uploader/sample_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/components/packer/buffers/testing/gunzip.h"
#include "agent/components/sample_uploader/sample.pb.h"
#include "agent/components/sample_uploader/testing/protoc_decode.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"

namespace tyvo::sample_uploader {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Published = std::shared_ptr<const pubsub::MqttPublishMessage>;

const NodeView kNode{[] { return std::string("node-3"); }, [] { return std::string("1.2.3"); },
                     [] { return std::string("Linux test"); }, [] { return std::uint16_t{600}; }};

std::shared_ptr<acquisition::SampleWrapper> Wrapper(std::string data) {
  auto sample = std::make_shared<acquisition::Sample>();
  sample->Type = acquisition::kSensorVibration;
  sample->Time = timestamp::Timestamp::FromUnix(1700000000);
  sample->Data.assign(data.begin(), data.end());
  auto info = std::make_shared<acquisition::EndpointInfo>();
  info->Revisions = {{"main", "tyvo_ep2", "3.1.0"}};
  auto wrapper = std::make_shared<acquisition::SampleWrapper>();
  wrapper->Sample = sample;
  wrapper->Endpoint = std::make_shared<collector::testing::ScriptedEndpoint>("AA:BB:CC:00:00:09");
  wrapper->EndpointId = "AA:BB:CC:00:00:09";
  wrapper->EndpointInfo = info;
  wrapper->CollectionTime = timestamp::Timestamp::FromUnix(1700000002);
  return wrapper;
}

// The uploader on a real bus, with the test in the MQTT manager's place on topic 5.
class SampleUploaderTest : public config::StoreFixture {
 protected:
  ~SampleUploaderTest() override {
    uploader_.Close();
    bus_->Close();
  }
  void Start(std::string_view file = "") {
    LoadFile(file);
    uploader_.InitConfiguration(root_);
    ASSERT_TRUE(bus_->Subscribe(pubsub::TopicMqttPublish, manager_).ok());
    ASSERT_TRUE(uploader_.Start(services_).ok());
  }
  Published Next(std::chrono::milliseconds wait = 10s) {
    auto received = manager_->ReceiveFor(wait);
    if (!received) return nullptr;
    return std::static_pointer_cast<const pubsub::MqttPublishMessage>(*received.value);
  }

  application::testing::LogCapture logs_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  application::testing::ComponentServices services_{root_, bus_};
  std::shared_ptr<pubsub::MessageQueue> manager_ = std::make_shared<pubsub::MessageQueue>(16);
  SampleUploader uploader_{kNode};
};

TEST_F(SampleUploaderTest, AWrapperBecomesOnePersistentRecordAcceptedOnlyOnceDurablyQueued) {
  Start();
  EXPECT_EQ(bus_->Subscribers(pubsub::TopicSamples), 1u);
  const std::string data(5000, 'w');
  auto wrapper = Wrapper(data);
  bus_->Publish(pubsub::TopicSamples, std::make_shared<pubsub::EpConnectedMessage>("not a sample"));
  bus_->Publish(pubsub::TopicSamples, wrapper);

  Published message = Next();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Topic, "events/samples");
  EXPECT_TRUE(message->Persist);
  EXPECT_FALSE(message->NewFlowTag);
  EXPECT_FALSE(message->NoBaseTopic);
  ::EndpointSample parsed;
  ASSERT_TRUE(parsed.ParseFromString(message->Data));
  EXPECT_EQ(session_package::testing::Gunzip(parsed.data()), data);
  const std::string text = testing::DecodeWithProtoc(message->Data);
  EXPECT_THAT(text, HasSubstr("ep_mac: \"AA:BB:CC:00:00:09\"\n  sw_version: \"3.1.0\"\n  hw_version: \"tyvo_ep2\"\n"
                              "  sampling_interval: 600\n"));
  EXPECT_THAT(text, HasSubstr("version: \"ST_IIS3DWB\""));
  EXPECT_THAT(text, HasSubstr("node_id: \"node-3\"\n  sw_version: \"1.2.3\"\n  os_version: \"Linux test\"\n"));
  EXPECT_THAT(text, HasSubstr("sample_time: 1700000000000000000\ncollection_time: 1700000002000000000\n"));

  // Handed to the bus is not yet stored: only the manager's report of a durable write counts.
  ASSERT_TRUE(message->OnHandedOver);
  EXPECT_FALSE(wrapper->Accepted());
  message->OnHandedOver(Error("queue write failed"));
  EXPECT_FALSE(wrapper->Accepted());
  EXPECT_EQ(logs_.Matching("sample was not queued for MQTT, it stays on the endpoint: queue write failed").size(), 1u);
  message->OnHandedOver(Error());
  EXPECT_TRUE(wrapper->Accepted());

  EXPECT_EQ(Next(200ms), nullptr) << "the message of another type gave nothing";
  EXPECT_EQ(logs_.Matching("new sample arrived").size(), 1u);
  EXPECT_THAT(logs_.Matching("new sample arrived").at(0), HasSubstr("[MAC=AA:BB:CC:00:00:09]"));
  EXPECT_EQ(
      logs_.Matching("successfully serialized sample to PB, size: " + std::to_string(message->Data.size())).size(), 1u);
}

TEST_F(SampleUploaderTest, EverySampleOfABurstIsPublishedOnce) {
  Start();
  std::vector<std::shared_ptr<acquisition::SampleWrapper>> wrappers;
  for (int i = 0; i < 12; ++i) {
    wrappers.push_back(Wrapper("sample " + std::to_string(i)));
    bus_->Publish(pubsub::TopicSamples, wrappers.back());
  }
  std::set<std::string> seen;
  for (int i = 0; i < 12; ++i) {
    Published message = Next();
    ASSERT_NE(message, nullptr) << i;
    ::EndpointSample parsed;
    ASSERT_TRUE(parsed.ParseFromString(message->Data));
    seen.insert(*session_package::testing::Gunzip(parsed.data()));
    message->OnHandedOver(Error());
  }
  EXPECT_EQ(seen.size(), 12u);
  for (const auto& wrapper : wrappers) EXPECT_TRUE(wrapper->Accepted());
}

TEST_F(SampleUploaderTest, ASampleThatCanNeverBeEncodedIsAcceptedAfterItsErrorLine) {
  Start();
  auto wrapper = Wrapper("x");
  wrapper->Sample = nullptr;
  bus_->Publish(pubsub::TopicSamples, wrapper);
  ASSERT_TRUE(wrapper->Receipt()->WaitAccepted(10s));
  EXPECT_EQ(logs_.Matching("error serializing sample to protobuf: sample wrapper without a sample").size(), 1u);
  EXPECT_EQ(Next(200ms), nullptr);
}

TEST_F(SampleUploaderTest, ToggleOffSubscribesNothing) {
  Start("[sample_uploader]\ntoggle = false\n");
  EXPECT_EQ(bus_->Subscribers(pubsub::TopicSamples), 0u);
  EXPECT_EQ(logs_.Matching("sample uploader is NOT starting, disabled in configuration").size(), 1u);
  EXPECT_TRUE(uploader_.Close().ok());
}

}  // namespace
}  // namespace tyvo::sample_uploader
