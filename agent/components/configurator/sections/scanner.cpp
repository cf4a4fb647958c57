/*
 * Applies the scanner part of a remote configuration document. It takes the document from the
 * context and returns without writing when the part is absent. It refuses the whole part when
 * validation fails. Otherwise it copies each present field to its scanner key, and each write asks
 * for a restart.
 */
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

Error ScannerConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  const auto& scanner = (*document)->ScannerConfig;
  // An absent part is no error: every scanner key stays as it is and no restart is asked.
  if (!scanner.has_value()) return {};
  if (models::Validation v = models::Validate(scanner); !v.ok) {
    return Error(Format("failed validating scanner config with error: %s", v.message));
  }
  KeySetter keys(context);
  keys.SetPresent("scanner.toggle", scanner->ScanToggle);
  keys.SetPresent("scanner.round_hour_scan_toogle", scanner->RoundHourScanToggle);
  keys.SetPresent("scanner.scan_while_consumption", scanner->ScanWhileConsumption);
  keys.SetPresent("scanner.scan_while_round_hour_consumption", scanner->ScanWhileRoundHourConsumption);
  keys.SetPresent("scanner.adapter_index", scanner->AdapterIndex);
  keys.SetPresent("scanner.scan_interval_seconds", scanner->ScanIntervalSeconds);
  // A duration text, kept as it came: the scanner reads it as one.
  keys.SetPresent("scanner.rolling_window", scanner->RollingTimeWindowDuration);
  // The first failed write stops the later ones and is returned here.
  return keys.error();
}

}  // namespace tyvo::configurator
