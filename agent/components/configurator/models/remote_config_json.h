// The JSON form of the remote configuration: the document the broker delivers (bus type 7),
// the cloud configuration wrapper (type 8) and the Azure device twin.
//
// Members are matched by their exact names; absent and null members are absent; members that
// name no field are ignored. A member of the wrong type or a number that does not fit its field
// makes the whole document undecodable, with an error naming the path. A document of just null
// is an empty one.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/components/configurator/models/remote_config.h"
#include "libs/base/error.h"

namespace tyvo::configurator::models {

Result<ConfigurationData> DecodeConfigurationData(std::string_view payload);
Result<CloudConfigurationData> DecodeCloudConfigurationData(std::string_view payload);
Result<AzureTwinProperties> DecodeAzureTwinProperties(std::string_view payload);

// Present members only, in field order.
nlohmann::ordered_json ToJson(const ConfigurationDocument& document);
nlohmann::ordered_json ToJson(const CloudConfigurationData& data);

}  // namespace tyvo::configurator::models
