/*
 * Copies the sample uploader and packer toggles from "samplesUploadConfiguration". This part has
 * no validation step, and an absent part sets nothing.
 */
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"

namespace tyvo::configurator {

Error SamplesUploadConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  const auto& toggles = (*document)->SamplesUploadConfiguration;
  // A missing part is success with no keys changed.
  if (!toggles.has_value()) return {};
  KeySetter keys(context);
  keys.SetPresent("sample_uploader.toggle", toggles->SampleUploaderToggle);
  keys.SetPresent("packer.toggle", toggles->PackerToggle);
  return keys.error();
}

}  // namespace tyvo::configurator
