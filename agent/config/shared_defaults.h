// The defaults of the keys that more than one component declares.
//
// The first declaration of a key registers its default and later ones are ignored, so two
// components that wrote their own defaults would see whichever came first in the start order:
// a reporter could then show a value that the key's owner never uses. Every declaration of these
// keys takes its default from here.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/config/build_settings.h"

namespace tyvo::config::defaults {

// endpoint.sampling.*: owned by the node's endpoint settings; the collector and the state
// reporter read them too.
inline constexpr std::int64_t kSamplingFrequency = 20833;
inline constexpr std::int64_t kSamplingDuration = 4;
inline constexpr std::int64_t kSamplingInterval = 3600;

// clients.ota.distribution_channel: owned by the services bundle; the state reporter shows it.
inline constexpr std::string_view kOtaDistributionChannel = "stable";

// config.version: owned by the configurator; the state reporter shows it.
inline constexpr std::int64_t kConfigVersion = 0;

// clients.iot_mqtt.broker_uri and clients.iot_mqtt.cloud_provider: owned by the MQTT manager;
// the state reporter shows them.
inline constexpr std::string_view kMqttBrokerUri = build::kMqttBrokerUri;
inline constexpr std::string_view kCloudProvider = "GCP";

}  // namespace tyvo::config::defaults
