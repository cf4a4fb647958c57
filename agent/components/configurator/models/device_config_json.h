// The JSON form of the device-configuration records, as the remote configuration document
// carries them under an endpoint's "deviceConfig": absent fields are left out, and an absent or
// null member reads as absent.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "agent/components/configurator/models/device_config.h"
#include "libs/base/error.h"

namespace tyvo::configurator::models {

nlohmann::ordered_json ToJson(const DeviceConfig& config);

// Reads a "deviceConfig" object. Members that name no field are ignored; a member of the wrong
// type, or an integer outside 32 bits, is an error naming its path ("deviceConfig.samplingConfig.
// samplingFreqHz: ..."), and `config` is then left unchanged.
Error FromJson(const nlohmann::json& json, DeviceConfig& config);

}  // namespace tyvo::configurator::models
