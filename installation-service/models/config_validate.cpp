// Validation and the log form of the installation configuration.
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/components/discovery/hardware_address.h"
#include "installation-service/models/config.h"
#include "libs/base/control_character.h"
#include "libs/base/text.h"

namespace tyvo::installation {

namespace {

// The longest SSID a Wi-Fi network can have.
constexpr std::size_t kMaxSsidBytes = 32;

// What the endpoint library takes: six two-digit hexadecimal octets joined by ":".
bool IsEndpointAddress(std::string_view text) {
  // Exactly 17 characters are six two-digit octets plus five separators: positions 2, 5, 8, 11 and
  // 14 (i % 3 == 2) must be ':' and every other position a hex digit of either case, so
  // "AA:bb:CC:dd:EE:01" passes and "aa-bb-cc-dd-ee-ff" fails at index 2.
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2 ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Gives the log form of an optional field: its text when present, "<nil>" when absent.
std::string Optional(const std::optional<std::string>& text) { return text ? *text : "<nil>"; }

// Only the URL is printed and "Token:" is left empty, so the log form never carries a service
// token.
std::string ServiceText(const ServiceSettings& settings) { return Format("{Url:%s Token:}", settings.Url); }

}  // namespace

// Only these exact lowercase spellings pass, so "WiFi" is refused.
bool IsConnectionMode(std::string_view mode) { return mode == "wifi" || mode == "cable" || mode == "cellular"; }

// The first failing check returns its message; a default-constructed Error is returned once the
// mode, Wi-Fi and cellular fields, the control-character table and both endpoint passes have all
// passed.
Error Config::Validate() const {
  if (!IsConnectionMode(ConnectionMode)) return Error(Format("invalid connection mode %s", ConnectionMode));
  if (ConnectionMode == "wifi") {
    if (WifiSettings.Ssid.empty()) return Error("missing wifi ssid");
    // Longer or control characters: wpa_supplicant and NetworkManager can never join it.
    if (WifiSettings.Ssid.size() > kMaxSsidBytes) return Error("wifi ssid is longer than 32 bytes");
    if (HasControlCharacter(WifiSettings.Ssid)) return Error("wifi ssid holds a control character");
    // The length counts bytes, so a seven-byte passphrase such as "1234567" is refused.
    if (WifiSettings.Password.size() < 8) return Error("passphrase must be at least 8 chars long");
  }
  if (ConnectionMode == "cellular" && CellularSettings.Apn.empty()) return Error("missing cellular apn");
  // Tokens go into request headers and addresses into requests: a line break would add headers
  // of its own to every request the node makes.
  const std::optional<std::string> none;
  // An absent settings block binds to the empty `none`, so its row in the table below gets an
  // empty view, which holds no control character and passes.
  const std::optional<std::string>& broker = IotMqttSettings ? IotMqttSettings->BrokerUri : none;
  const std::optional<std::string>& service = IotServiceSettings ? IotServiceSettings->Url : none;
  // Each row pairs a value with its JSON path, and that path is the name reported in the error.
  const struct {
    const char* name;
    std::string_view text;
  } sent[] = {
      {"adapterSettings.url", AdapterSettings.Url},
      {"adapterSettings.token", AdapterSettings.Token},
      {"otaSettings.url", OtaSettings.Url},
      {"otaSettings.token", OtaSettings.Token},
      {"trackingSettings.url", TrackingSettings.Url},
      {"trackingSettings.token", TrackingSettings.Token},
      {"iotDispatcherSettings.url", IotDispatcherSettings.Url},
      {"iotDispatcherSettings.token", IotDispatcherSettings.Token},
      {"iotMqttSettings.brokerUri", broker ? std::string_view(*broker) : std::string_view()},
      {"iotServiceSettings.url", service ? std::string_view(*service) : std::string_view()},
  };
  for (const auto& [name, text] : sent) {
    if (HasControlCharacter(text)) return Error(Format("%s holds a control character", name));
  }
  // With no endpoint list there is nothing left to check, so the config is accepted here.
  if (!Endpoints) return Error();
  // Every address goes through the discovery check before any goes through the stricter endpoint
  // format below, so the error names whichever test the first bad address fails.
  for (const std::string& address : *Endpoints) {
    if (!discovery::IsHardwareAddress(address)) return Error(Format("address %s: invalid MAC address", address));
  }
  // The agent refuses to start on an address its endpoint library cannot take or on a repeated
  // one, so neither may reach its file.
  std::set<std::string> seen;
  for (const std::string& address : *Endpoints) {
    if (!IsEndpointAddress(address)) {
      return Error(Format("address %s: an endpoint address must be six octets joined by \":\"", address));
    }
    // Case is folded before the set lookup, so "AA:BB:CC:DD:EE:01" and "aa:bb:cc:dd:ee:01" count
    // as one address; the error names the later entry as it was written.
    std::string folded = address;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(folded).second) return Error(Format("address %s: listed twice", address));
  }
  return Error();
}

// Builds the log form: the Wi-Fi password and every service token are left blank after their
// labels, and absent optional blocks print as "<nil>".
std::string Config::String() const {
  // An absent endpoint list prints as "[]", the same as an empty one.
  std::string endpoints = Endpoints ? ToText(*Endpoints) : "[]";
  std::string mqtt =
      IotMqttSettings
          ? Format("&{BrokerUri:%s GoogleProjectId:%s GoogleIotRegistry:%s}", Optional(IotMqttSettings->BrokerUri),
                   Optional(IotMqttSettings->GoogleProjectId), Optional(IotMqttSettings->GoogleIotRegistry))
          : "<nil>";
  std::string service = IotServiceSettings ? Format("&{Url:%s}", Optional(IotServiceSettings->Url)) : "<nil>";
  return Format(
      "{ConnectionMode:%s WifiSettings:{Ssid:%s Password:} CellularSettings:{Apn:%s GsmHomeOnly:%t} Endpoints:%s "
      "NodeId:%s SamplingSettings:{Frequency:%d Duration:%d Interval:%d EPClock:%d} AdapterSettings:%s "
      "OtaSettings:{Url:%s Token: PollFrequency:%s DistributionChannel:%s} TrackingSettings:%s "
      "IotDispatcherSettings:%s IotMqttSettings:%s IotServiceSettings:%s}",
      ConnectionMode, WifiSettings.Ssid, CellularSettings.Apn, CellularSettings.GsmHomeOnly, endpoints, NodeId,
      SamplingSettings.Frequency, SamplingSettings.Duration, SamplingSettings.Interval, SamplingSettings.EPClock,
      ServiceText(AdapterSettings), OtaSettings.Url, OtaSettings.PollFrequency, OtaSettings.DistributionChannel,
      ServiceText(TrackingSettings), ServiceText(IotDispatcherSettings), mqtt, service);
}

}  // namespace tyvo::installation
