/*
 * Applies the "dnsCheckConfiguration" part in the same way as the other sections. An absent part
 * sets nothing, and a failed validation returns its message before any key is set. The domains,
 * interval, IP limit and toggle are each handed to SetPresent.
 */
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

Error DnsCheckConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  const auto& dns_check = (*document)->DnsCheckConfiguration;
  // Return before validation, so an absent part is never checked.
  if (!dns_check.has_value()) return {};
  if (models::Validation v = models::Validate(dns_check); !v.ok) {
    return Error(Format("failed validating dns check config with error: %s", v.message));
  }
  KeySetter keys(context);
  keys.SetPresent("dns_check.domains", dns_check->Domains);  // the whole list
  keys.SetPresent("dns_check.check_and_upload_interval_seconds", dns_check->CheckAndUploadInterval);
  keys.SetPresent("dns_check.max_resolved_ips", dns_check->MaxResolvedIPs);
  keys.SetPresent("dns_check.toggle", dns_check->Toggle);
  return keys.error();
}

}  // namespace tyvo::configurator
