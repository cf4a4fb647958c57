#include "tunnelgate/kv_log.h"

#include <cstring>

#include "libs/base/rfc3339.h"

namespace tyvo::tunnelgate {

namespace {

bool NeedsQuoting(std::string_view value) {
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("+-./@^_", c) != nullptr;
    if (!plain || c == '\0') return true;
  }
  return false;
}

}  // namespace

std::string KvValue(std::string_view value) {
  if (!NeedsQuoting(value)) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += Format("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

KvLog::KvLog(std::FILE* out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::string KvLog::Line(std::string_view level, std::string_view message) const {
  std::string time = FormatRfc3339Local(clock_());
  return "time=" + KvValue(time) + " level=" + KvValue(level) + " msg=" + KvValue(message) + "\n";
}

void KvLog::Write(std::string_view level, const std::string& message) {
  std::string line = Line(level, message);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace tyvo::tunnelgate
