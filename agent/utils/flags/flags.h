// FlagSet: command-line flags in the style the node's programs share.
//
// A flag is written "--name=value", "--name value", "-name=value" or "-name value". "--" ends the
// flags. "-h", "-help" and "--help" ask for the usage text. Every flag takes a text value; an
// unknown flag, a flag without its value and any argument that is not a flag are errors.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::flags {

class FlagSet {
 public:
  enum class Outcome { kParsed, kHelp };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a text flag; `target` keeps its value when the flag is not given.
  void String(std::string name, std::string usage, std::string* target);

  // Parses the arguments after the program name; the error says what is wrong and names the flag
  // or argument.
  Result<Outcome> Parse(std::span<const char* const> args);

  // "Usage of <program>:" and one entry per flag, in name order.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* target;
  };
  Flag* Find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace tyvo::flags
