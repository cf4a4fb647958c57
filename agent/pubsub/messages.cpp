/*
 * Defines the String() text forms of six bus records: each is a fixed phrase with one field filled
 * in through Format. The status check prints its bool with %v, which the tests expect as "true".
 */
#include "agent/pubsub/messages.h"

namespace tyvo::pubsub {

std::string ConsumeStartMessage::String() const { return Format("consumer start from EP: %s", ID); }
std::string ConsumeFinishMessage::String() const { return Format("consumer finish from EP: %s", value); }
std::string EpConnectedMessage::String() const { return Format("endpoint %s connected", value); }
std::string EndpointUpdatedMessage::String() const { return Format("EP firmware updated %s", DeviceId); }
std::string MqttPublishMessage::String() const { return Format("publishing mqtt message with topic %s", Topic); }
std::string MqttStatusCheckMessage::String() const { return Format("MQTT status: %v", value); }

}  // namespace tyvo::pubsub
