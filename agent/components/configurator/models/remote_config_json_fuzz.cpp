// Remote configuration arrives from the broker (a document, or an Azure twin) and from the
// configuration service. Every decoded document must validate without harm and survive a
// round trip through its JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/components/configurator/models/endpoint_list.h"
#include "agent/components/configurator/models/remote_config_json.h"

namespace {

using namespace tyvo::configurator::models;

void ValidateAll(const ConfigurationDocument& d) {
  if (d.Endpoints) (void)CheckEndpointList(*d.Endpoints);
  if (d.NaiveStrategyConfiguration) (void)Validate(*d.NaiveStrategyConfiguration);
  if (d.RandomStrategyConfiguration) (void)Validate(*d.RandomStrategyConfiguration);
  (void)Validate(d.SamplesUploadConfiguration);
  (void)Validate(d.ScannerConfig);
  (void)Validate(d.ClientsConfiguration);
  (void)Validate(d.DnsCheckConfiguration);
  (void)tyvo::cloudconfig::Validate(d.CloudConfig);
  auto again = DecodeConfigurationData(ToJson(d).dump());
  if (!again.ok() || static_cast<const ConfigurationDocument&>(*again) != d) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  if (auto document = DecodeConfigurationData(payload); document.ok()) ValidateAll(*document);
  if (auto twin = DecodeAzureTwinProperties(payload); twin.ok() && twin->Desired) ValidateAll(*twin->Desired);
  if (auto cloud = DecodeCloudConfigurationData(payload); cloud.ok()) {
    (void)tyvo::cloudconfig::Validate(cloud->CloudConfig);
    auto again = DecodeCloudConfigurationData(ToJson(*cloud).dump());
    if (!again.ok() || again->CloudConfig != cloud->CloudConfig) std::abort();
  }
  return 0;
}
