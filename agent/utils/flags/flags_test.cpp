/*
 * Runs FlagSet over tables of argument lists with two declared flags, checking the values set, the
 * exact error texts, the help outcome and the usage layout.
 */
#include "agent/utils/flags/flags.h"

#include <gtest/gtest.h>

#include <optional>

namespace tyvo::flags {
namespace {

struct Parsed {
  std::optional<FlagSet::Outcome> outcome;  // none on an error
  // Targets start as "unset" so a case shows which flags Parse left alone.
  std::string config = "unset";
  std::string node_id = "unset";
  std::string error;
};

Parsed ParseArgs(std::vector<const char*> args) {
  Parsed parsed;
  FlagSet flags("tyvo-node");
  flags.String("config", "Path to configuration file", &parsed.config);
  flags.String("node.id", " Node id", &parsed.node_id);
  Result<FlagSet::Outcome> outcome = flags.Parse(args);
  if (outcome.ok()) parsed.outcome = *outcome;
  parsed.error = outcome.error().message();
  return parsed;
}

TEST(FlagsTest, AcceptedForms) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<const char*> args;
    std::string config;
    std::string node_id;
  };
  // Each case lists the arguments and the values config and node.id should end with.
  const Case cases[] = {
      {{}, "unset", "unset"},
      {{"--config=/a.toml", "--node.id=n1"}, "/a.toml", "n1"},
      {{"-config", "/a.toml", "-node.id", "n1"}, "/a.toml", "n1"},
      {{"--config", "/a.toml", "-node.id=n1"}, "/a.toml", "n1"},
      {{"--config=", "--node.id", "-x"}, "", "-x"},  // a separate value is taken as it is
      {{"--config=a=b", "--"}, "a=b", "unset"},
  };
  for (const auto& c : cases) {
    Parsed parsed = ParseArgs(c.args);
    EXPECT_EQ(parsed.outcome, O::kParsed) << parsed.error;
    EXPECT_EQ(parsed.config, c.config);
    EXPECT_EQ(parsed.node_id, c.node_id);
  }
}

TEST(FlagsTest, Errors) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  // Each case gives the exact message; errors name a flag with one dash, whatever dashes were
  // written.
  const Case cases[] = {
      {{"--nodeid=x"}, "flag provided but not defined: -nodeid"},
      {{"--config"}, "flag needs an argument: -config"},
      {{"--config=a", "extra"}, "unexpected argument: extra"},
      {{"--", "extra"}, "unexpected argument: extra"},
      {{"-"}, "unexpected argument: -"},
      {{"---config=a"}, "bad flag syntax: ---config=a"},
      {{"--=a"}, "bad flag syntax: --=a"},
  };
  for (const auto& c : cases) {
    Parsed parsed = ParseArgs(c.args);
    // An error leaves outcome empty, so it reads as neither parsed nor help.
    EXPECT_FALSE(parsed.outcome.has_value());
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(FlagsTest, HelpAndUsage) {
  // Neither -h nor --help is declared here, so both give kHelp instead of an unknown-flag error.
  EXPECT_EQ(ParseArgs({"-h"}).outcome, FlagSet::Outcome::kHelp);
  EXPECT_EQ(ParseArgs({"--help"}).outcome, FlagSet::Outcome::kHelp);
  std::string config;
  FlagSet flags("tyvo-node");
  // Flags are declared out of name order so the usage text proves the sort; both share one target,
  // which Usage never reads.
  flags.String("node.id", " Node id", &config);
  flags.String("config", "Path to configuration file", &config);
  EXPECT_EQ(flags.Usage(),
            "Usage of tyvo-node:\n"
            "  --config string\n    \tPath to configuration file\n"
            "  --node.id string\n    \t Node id\n");
}

}  // namespace
}  // namespace tyvo::flags
