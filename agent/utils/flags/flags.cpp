/*
 * Parses command-line arguments against declared text flags: String records a flag with the string
 * it writes to, Parse walks the arguments and fills those strings through Find, and Usage lists
 * the flags sorted by name.
 */
#include "agent/utils/flags/flags.h"

#include <algorithm>
#include <optional>

#include "libs/base/text.h"

namespace tyvo::flags {

void FlagSet::String(std::string name, std::string usage, std::string* target) {
  flags_.push_back(Flag{std::move(name), std::move(usage), target});
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  // With a name declared twice, the first declaration wins and the later target is never set.
  auto it = std::ranges::find(flags_, name, &Flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

Result<FlagSet::Outcome> FlagSet::Parse(std::span<const char* const> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "--" must be the last argument; anything after it is rejected.
    if (arg == "--") {
      if (i + 1 < args.size()) {
        return Error(Format("unexpected argument: %s", args[i + 1]));
      }
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      return Error(Format("unexpected argument: %s", arg));
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // One or two leading dashes are stripped, so "---config" leaves "-config" and "--=a" leaves
    // "=a", and both are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error(Format("bad flag syntax: %s", arg));
    }
    std::optional<std::string_view> value;
    // The name ends at the first '=', so "--config=a=b" gives the value "a=b".
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // Help is asked for only when no flag of that name is declared.
      if (name == "h" || name == "help") return Outcome::kHelp;
      return Error(Format("flag provided but not defined: -%s", name));
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return Error(Format("flag needs an argument: -%s", name));
      }
      // A separate value is taken as it stands, even when it begins with '-'.
      value = args[++i];
    }
    *flag->target = std::string(*value);
  }
  return Outcome::kParsed;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::ranges::sort(sorted, {}, &Flag::name);
  std::string text = Format("Usage of %s:\n", program_);
  for (const Flag* flag : sorted) text += Format("  --%s string\n    \t%s\n", flag->name, flag->usage);
  return text;
}

}  // namespace tyvo::flags
