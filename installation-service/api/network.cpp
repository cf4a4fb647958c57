/*
 * Sets up the node's networking by running external tools through `Tools` and checking their text
 * output. Nodes whose node id contains "MOXA" get their Wi-Fi and cellular connections as
 * NetworkManager connections added with nmcli. Other nodes get a network block from
 * wpa_passphrase, cleaned by NetworkBlock and appended to the wpa_supplicant file under `prefix`.
 * Small helpers split and join text on newlines and pick the interface name and modem port out of
 * tool listings. ToggleHotspot runs the hotspot script and, on failure, calls itself once more
 * with `retried` set.
 */
#include "installation-service/api/network.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "libs/base/replace_file.h"
#include "libs/base/text.h"

namespace tyvo::installation {

namespace {

// Splits on '\n' only and keeps the piece after the last newline: "a\nb\n" gives "a", "b" and "",
// and "" gives one empty line. NetworkBlock trims such trailing empty pieces.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find('\n', at);
    // When no newline is left, npos as the length takes the rest of the text.
    lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

// Places `separator` only between parts, so {"a", "b"} with " " gives "a b", and an empty vector
// gives "".
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// The wireless interface named by `iw dev`: the text after the last "Interface " of the first
// line that holds "Interface"; empty when there is none.
std::string InterfaceName(const std::string& listing) {
  for (const std::string& line : Lines(listing)) {
    if (line.find("Interface") == std::string::npos) continue;
    std::size_t at = line.rfind("Interface ");
    // A line that holds "Interface" but not "Interface " with its space is returned whole.
    return at == std::string::npos ? line : line.substr(at + std::string_view("Interface ").size());
  }
  return "";
}

// The modem port from `cell_mgmt module_info`: what follows "Modem_port: /dev/" on each line
// that names it, run together.
std::string ModemPort(const std::string& info) {
  std::string port;
  for (const std::string& line : Lines(info)) {
    if (line.find("Modem_port") == std::string::npos) continue;
    constexpr std::string_view kMarker = "Modem_port: /dev/";
    std::size_t at = line.find(kMarker);
    // A matching line without the full marker is added whole; with it, the text before and after
    // the marker is kept.
    port += at == std::string::npos ? line : line.substr(0, at) + line.substr(at + kMarker.size());
  }
  return port;
}

// Empty text is not hex, so a "\tpsk=" line with nothing after it is refused.
bool IsHex(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Runs nmcli with no arguments; only whether the run succeeds is looked at, and its output is
// dropped.
Error NmcliPresent(const Tools& tools) {
  if (auto run = tools.Run({"nmcli"}); !run.ok())
    return Error(Format("there is no nmcli tool to execute: %s", run.error()));
  return Error();
}

}  // namespace

bool IsMoxaNode(const Config& config) { return config.NodeId.find("MOXA") != std::string::npos; }

Result<std::string> NetworkBlock(const std::string& printed, const std::string& ssid) {
  std::vector<std::string> kept;
  for (const std::string& line : Lines(printed)) {
    // Leading tabs and spaces are skipped only for the "#psk=" test; the kept line keeps its
    // indentation.
    std::string_view content(line);
    while (!content.empty() && (content.front() == '\t' || content.front() == ' ')) content.remove_prefix(1);
    if (content.starts_with("#psk=")) continue;  // the plain passphrase
    kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  // network={ / ssid=... / psk=<64 hex digits> / }
  if (kept.size() != 4 || kept[0] != "network={" || kept[3] != "}" || !kept[1].starts_with("\tssid=") ||
      !kept[2].starts_with("\tpsk=") || kept[2].size() != 5 + 64 || !IsHex(std::string_view(kept[2]).substr(5))) {
    // The check above wants exactly four lines. For example, "network={", ssid, "#psk", psk, "}"
    // and the final empty piece make six lines, and four are left after the filtering and
    // trimming. The psk line must be 69 characters long, "\tpsk=" being 5 of them.
    return Error("wpa_passphrase printed a network block of an unknown shape");
  }
  // wpa_supplicant reads a "#" after a closing quote as the start of a comment.
  std::size_t quote = ssid.find('"');
  // Only a '#' after the first '"' leads to hex: "a\"b#c" goes in hex, while "a#b\"c", whose '#'
  // comes before its quote, keeps the quoted form the tool printed.
  if (quote != std::string::npos && ssid.find('#', quote) != std::string::npos) {
    kept[1] = "\tssid=" + Format("%x", ssid);
  }
  // Joining and adding one "\n" gives the block exactly one final newline, however many empty
  // lines the tool printed at the end.
  return Join(kept, "\n") + "\n";
}

Error UpdateWifiCredentials(const Config& config, const std::string& prefix, const Tools& tools) {
  const std::string& ssid = config.WifiSettings.Ssid;
  const std::string& password = config.WifiSettings.Password;
  // Checked before any tool runs, so an empty value never reaches nmcli or wpa_passphrase. The
  // message shows the SSID but not the password.
  if (ssid.empty() || password.empty()) {
    return Error(Format("wifi ssid (%q) or password is empty", ssid));
  }
  if (IsMoxaNode(config)) {
    if (Error error = NmcliPresent(tools); !error.ok()) return error;
    Result<std::string> listing = tools.Run({"iw", "dev"});
    if (!listing.ok()) return Error(Format("can't get an interface name with '%s': %v", "iw dev", listing.error()));
    std::vector<std::string> command = {"nmcli",
                                        "c",
                                        "add",
                                        "type",
                                        "wifi",
                                        "ifname",
                                        InterfaceName(*listing),
                                        "con-name",
                                        ssid,
                                        "ssid",
                                        ssid,
                                        "wifi-sec.key-mgmt",
                                        "wpa-psk",
                                        "wifi-sec.psk",
                                        password,
                                        "connection.autoconnect-retries",
                                        "0"};
    if (auto run = tools.Run(command); !run.ok()) {
      std::vector<std::string> shown = command;
      // Index 14 is `password` (0 "nmcli" … 13 "wifi-sec.psk"), so the error text shows every
      // argument but the passphrase. An argument added before it moves this index.
      shown.erase(shown.begin() + 14);  // the passphrase
      return Error(Format("can't set the network with '%s': %v", Join(shown, " "), run.error()));
    }
    return Error();
  }
  // The presence check stops here before the passphrase is handed to any process.
  if (auto which = tools.Run({"which", "wpa_passphrase"}); !which.ok()) {
    return Error(Format("there is no wpa_passphrase tool to execute: %s", which.error()));
  }
  Result<std::string> printed = tools.Run({"wpa_passphrase", ssid, password});
  // The tool's error is returned as it is, without the wrapping that the other failures get.
  if (!printed.ok()) return printed.error();
  Result<std::string> block = NetworkBlock(*printed, ssid);
  if (!block.ok()) return block.error();
  // Old content and the new block go to a new file that replaces the old one whole.
  std::string path = GetPath(prefix, kWpaSupplicantPath);
  std::string content;
  struct stat st {};
  // A missing file (ENOENT) counts as empty, so the first block starts a new file. Any other stat
  // failure stops before anything is written.
  if (::stat(path.c_str(), &st) == 0) {
    Result<std::string> old = ReadFileBytes(path);
    if (!old.ok()) return old.error();
    content = std::move(old).value();
  } else if (errno != ENOENT) {
    return Error(Format("stat %s: %s", path, std::strerror(errno)));
  }
  // The block always follows a "\n", so it starts on a line of its own even when the old text
  // lacks a final newline. A new file therefore begins with an empty line.
  content += "\n" + *block;
  // The file is replaced whole with mode 0600, since the block holds the derived key.
  return ReplaceFileDurably(path, content, 0600);
}

Error ActivateCellular(const Config& config, const Tools& tools) {
  // Cellular set-up exists only through NetworkManager, so other nodes get an error before any
  // tool runs.
  if (!IsMoxaNode(config)) return Error("can't set cellular connection for not MOXA device");
  if (Error error = NmcliPresent(tools); !error.ok()) return error;
  constexpr char kPowerOn[] = "cell_mgmt power_on && cell_mgmt module_info";
  // power_on must succeed before module_info is asked. Both failures name the same combined
  // command in their message.
  if (auto on = tools.Run({"cell_mgmt", "power_on"}); !on.ok()) {
    return Error(Format("can't get the interface name with '%s': %v", kPowerOn, on.error()));
  }
  Result<std::string> info = tools.Run({"cell_mgmt", "module_info"});
  if (!info.ok()) return Error(Format("can't get the interface name with '%s': %v", kPowerOn, info.error()));
  std::string port = ModemPort(*info);
  // An existing connection of the same name is replaced.
  Result<std::string> connections = tools.Run({"nmcli", "c", "show"});
  // A failed `nmcli c show` is not an error, and the delete is then skipped. The name is looked
  // for anywhere in the listing's text.
  if (connections.ok() && connections->find(kCellularConnection) != std::string::npos) {
    if (auto removed = tools.Run({"nmcli", "c", "delete", kCellularConnection}); !removed.ok()) {
      return Error(Format("can't delete the connection with '%s': %v", "nmcli c delete cellular", removed.error()));
    }
  }
  // The connection is added and then brought up, in that order, and the first failure stops the
  // loop. Unlike the Wi-Fi command, no argument is removed from the message.
  std::vector<std::vector<std::string>> commands = {
      {"nmcli", "connection", "add", "type", "gsm", "ifname", port, "apn", config.CellularSettings.Apn,
       "connection.autoconnect-retries", "0", "con-name", kCellularConnection, "ipv4.route-metric", "50",
       "gsm.home-only", config.CellularSettings.GsmHomeOnly ? "true" : "false"},
      {"nmcli", "connection", "up", kCellularConnection}};
  for (const auto& command : commands) {
    if (auto run = tools.Run(command); !run.ok()) {
      return Error(Format("can't set the network with '%s': %v", Join(command, " "), run.error()));
    }
  }
  return Error();
}

Error ToggleHotspot(const logging::Logger& log, const std::string& prefix, const std::string& argument,
                    const Tools& tools, bool retried) {
  auto run = tools.Run({GetPath(prefix, kHotspotScriptPath), argument});
  if (run.ok()) return Error();
  log.Info("toggleHotspot failed");
  // A first call passes `retried` as false, so the script runs at most twice, and the second
  // failure's error is returned.
  if (retried) return run.error();
  log.Info("retrying...");
  return ToggleHotspot(log, prefix, argument, tools, true);
}

}  // namespace tyvo::installation
