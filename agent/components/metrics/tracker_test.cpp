/*
 * Tests the tracker against the component services' bus. The fixture starts a tracker with the
 * fixed node id "node-7" and version "1.2.3+abc", then subscribes an 8-slot queue to the
 * MQTT-publish topic. Each test publishes node events and reads what the tracker forwards. The
 * cases cover stamping and persistence of endpoint events, the exact JSON of an upload event,
 * silence for unhandled types, and how an event holding a non-finite float is logged and dropped
 * while the next event still goes out.
 */
#include "agent/components/metrics/tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"

namespace tyvo::metrics {
namespace {

using namespace std::chrono_literals;

// A message of a type the tracker does not handle (7, the remote configuration document).
struct OtherMessage final : pubsub::Message {
  std::string String() const override { return "other"; }
  // Reporting the configuration-data type sends it to Handle's default branch.
  pubsub::MessageType Type() const override { return pubsub::message_type::kConfigurationData; }
};

class TrackerTest : public config::StoreFixture {
 protected:
  void SetUp() override {
    tracker_.InitConfiguration(root_);
    ASSERT_TRUE(tracker_.Start(services_).ok());
    // Subscribed before any test publishes, so every forwarded message lands in mqtt_.
    services_.Pubsub()->Subscribe(pubsub::TopicMqttPublish, mqtt_);
  }
  void TearDown() override {
    // The tracker's reader stops first, while the bus it reads from is still open.
    tracker_.Close();
    services_.Close();
  }

  // The next message for the MQTT manager.
  std::shared_ptr<const pubsub::MqttPublishMessage> Next() {
    // Waits up to 3 s; a timeout yields nullptr, so the caller's ASSERT_TRUE fails instead of
    // hanging.
    auto received = mqtt_->ReceiveFor(3s);
    if (!received) return nullptr;
    // A message of any other type casts to nullptr.
    return std::dynamic_pointer_cast<const pubsub::MqttPublishMessage>(*received.value);
  }

  application::testing::LogCapture log_;
  application::testing::ComponentServices services_{root_};
  std::shared_ptr<pubsub::MessageQueue> mqtt_ = std::make_shared<pubsub::MessageQueue>(8);
  Tracker tracker_{NodeIdentity{[] { return std::string("node-7"); }, [] { return std::string("1.2.3+abc"); }}};
};

TEST_F(TrackerTest, EndpointEventsArePersistedWithTheNodeStamped) {
  auto connected = std::make_shared<pubsub::EpConnectedEventData>();
  connected->EventType = "epConEvent";
  connected->Address = "AA:BB:CC:DD:EE:FF";
  connected->Values["bleRSSI"] = -60;
  services_.Pubsub()->Publish(pubsub::TopicNodeEvents, connected);
  auto first = Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Topic, "events");
  EXPECT_TRUE(first->Persist);
  // Forward sets only Data, Topic and Persist, so these flags keep their default false.
  EXPECT_FALSE(first->NewFlowTag);
  EXPECT_FALSE(first->NoBaseTopic);
  auto json = nlohmann::json::parse(first->Data);
  EXPECT_EQ(json["nodeId"], "node-7");
  EXPECT_EQ(json["nodeAppVersion"], "1.2.3+abc");
  EXPECT_EQ(json["mac"], "AA:BB:CC:DD:EE:FF");
  // Stamped works on a copy, so the caller's message has no node id.
  EXPECT_TRUE(connected->NodeID.empty()) << "the published event is shared and stays as it was";

  auto log_event = std::make_shared<pubsub::EpLogEventData>();
  log_event->EventType = "epLogEvent";
  log_event->EventID = 3;
  services_.Pubsub()->Publish(pubsub::TopicNodeEvents, log_event);
  auto second = Next();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Persist);
  EXPECT_EQ(nlohmann::json::parse(second->Data)["nodeId"], "node-7");
}

TEST_F(TrackerTest, UploadEventIsNotPersistedAndOtherTypesAreIgnored) {
  // Published first on the same queue: if it produced anything, Next would return it instead of
  // the upload event.
  services_.Pubsub()->Publish(pubsub::TopicNodeEvents, std::make_shared<OtherMessage>());
  auto uploaded = std::make_shared<pubsub::NodeUploadedSamplesEventData>();
  uploaded->EventType = "nodeSamplesUploadEvent";
  uploaded->SizeBytes = 42;
  services_.Pubsub()->Publish(pubsub::TopicNodeEvents, uploaded);
  auto only = Next();
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->Persist);
  EXPECT_EQ(only->Data,
            R"({"type":"nodeSamplesUploadEvent","nodeId":"node-7","durationSec":0,"success":false,"SizeBytes":42})");
  // A further 300 ms of silence confirms that the ignored message forwarded nothing later.
  EXPECT_FALSE(mqtt_->ReceiveFor(300ms)) << "type 7 produced a message";
}

TEST_F(TrackerTest, EventThatJsonCannotHoldIsLoggedAndDropped) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{std::nan(""), "NaN"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& c : cases) {
    auto bad = std::make_shared<pubsub::EpConnectedEventData>();
    bad->EventType = "epConEvent";
    bad->Address = "AA:BB:CC:DD:EE:FF";
    bad->Values["bleRSSI"] = -60;
    bad->Values["temperature"] = c.value;
    services_.Pubsub()->Publish(pubsub::TopicNodeEvents, bad);
    auto good = std::make_shared<pubsub::EpLogEventData>();
    good->EventID = 5;
    services_.Pubsub()->Publish(pubsub::TopicNodeEvents, good);
    auto next = Next();  // one queue keeps the order: the bad event was handled first
    ASSERT_TRUE(next);
    EXPECT_EQ(nlohmann::json::parse(next->Data)["eventID"], 5) << c.text << " event was published";
    // Exactly one error line per case, naming the unsupported value.
    auto errors = log_.Matching(std::string("with error json: unsupported value: ") + c.text);
    ASSERT_EQ(errors.size(), 1u) << c.text;
    // The logged fields come from FieldText, with map keys sorted, empty strings left blank and
    // the stamped node id and version included.
    EXPECT_NE(errors[0].find("failed marshalling event {EventType:epConEvent Address:AA:BB:CC:DD:EE:FF EventTime:0 "
                             "Values:map[bleRSSI:-60 temperature:" +
                             std::string(c.text) + "] HWRevision: FWVersion: NodeID:node-7 NodeAppVersion:1.2.3+abc}"),
              std::string::npos)
        << errors[0];
  }
}

}  // namespace
}  // namespace tyvo::metrics
