/*
 * Parses nodeprom's arguments and runs one of three forms: the readable record, shell assignments,
 * or a raw dump of a range once the record loads. Each form builds its own NodeEeprom from the
 * environment and turns the outcome into an exit status: 2 when the record does not load, 3 when
 * the fields or the dump fail, and 1 with the usage text for any other argument list.
 */
#include "nodeprom/command_line.h"

#include <algorithm>
#include <climits>

#include "nodeprom/node_eeprom.h"
#include "nodeprom/raw_dump.h"
#include "nodeprom/record_print.h"
#include "nodeprom/text_format.h"

namespace tyvo::nodeprom {

namespace {

constexpr const char* kUsage =
    "Tyvo Node 2 EEPROM record read utility.\n"
    "\n"
    "Usage: nodeprom [--shell|--raw offset size]\n"
    "\t--shell : Output in shell variable assignment format\n"
    "\t--raw   : Dump raw output of the EEPROM at given offset, size bytes\n";

// The same six characters that isspace accepts in the C locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int PrintReadable(const Environment& env) {
  NodeEeprom eeprom(env);
  return eeprom_print_record(eeprom) == 0 ? kExitOk : kExitNoRecord;
}

int PrintShell(const Environment& env) {
  NodeEeprom eeprom(env);
  if (eeprom_record_load(eeprom) != 0) {
    return kExitNoRecord;
  }
  return PrintShellAssignments(eeprom) == 0 ? kExitOk : kExitFieldOrDumpFailed;
}

// The record must load (a foreign one is fine) before any byte is dumped.
int DumpRaw(const Environment& env, uint32_t offset, uint32_t size) {
  // The offset line is written before loading, so it appears even when the load then fails.
  env.out << Format("offset=%u size=%u\n", offset, size);
  NodeEeprom eeprom(env);
  if (eeprom_record_load(eeprom) != 0) {
    return kExitNoRecord;
  }
  return eeprom_dump_raw(env, offset, size) == 0 ? kExitOk : kExitFieldOrDumpFailed;
}

}  // namespace

uint32_t ParseCommandLineNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Capping at INT_MAX + 1 keeps long digit runs from overflowing and still lets "-2147483648"
  // keep its full magnitude.
  constexpr int64_t kLimit = static_cast<int64_t>(INT_MAX) + 1;
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = std::min(kLimit, magnitude * 10 + (text[at] - '0'));
  }
  // Negatives wrap through int32, so "-1" gives 4294967295.
  const int64_t value = negative ? -magnitude : std::min<int64_t>(magnitude, INT_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

int RunNodeprom(std::span<const std::string_view> args, const Environment& env) {
  if (args.empty()) {
    return PrintReadable(env);
  }
  // The first argument is matched by its beginning only.
  if (args.size() == 1 && args[0].starts_with("--shell")) {
    return PrintShell(env);
  }
  // Any other argument count, or a first argument starting with neither option, falls through to
  // the usage text.
  if (args.size() == 3 && args[0].starts_with("--raw")) {
    return DumpRaw(env, ParseCommandLineNumber(args[1]), ParseCommandLineNumber(args[2]));
  }
  env.out << kUsage;
  return kExitUsage;
}

}  // namespace tyvo::nodeprom
