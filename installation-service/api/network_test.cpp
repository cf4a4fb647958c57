/*
 * Tests NetworkBlock both on output of the real wpa_passphrase tool, run with a ten-second limit,
 * and on hand-written blocks. The tests cover three cases: the plain passphrase is dropped
 * wherever its comment line stands, an SSID with '#' after a quote goes in hex, and any other
 * shape is refused.
 */
#include "installation-service/api/network.h"

#include <gtest/gtest.h>

namespace tyvo::installation {
namespace {

using namespace std::chrono_literals;

std::string Printed(const std::string& ssid, const std::string& password) {
  auto printed = Tools(10s).Run({"wpa_passphrase", ssid, password});
  EXPECT_TRUE(printed.ok()) << printed.error().message();
  // A failed run is recorded as a test failure and yields "", which NetworkBlock then refuses.
  return printed.ok() ? *printed : "";
}

TEST(NetworkBlockTest, DropsThePlainPassphraseWhereverItIs) {
  std::string printed = Printed("home", "pass#word;1");
  auto block = NetworkBlock(printed, "home");
  ASSERT_TRUE(block.ok()) << block.error().message();
  EXPECT_EQ(block->find("pass#word"), std::string::npos);
  EXPECT_TRUE(block->starts_with("network={\n\tssid=\"home\"\n\tpsk=")) << *block;
  EXPECT_TRUE(block->ends_with("\n}\n"));
  // The comment is found by its content, not by its place.
  const std::string psk(64, 'a');
  auto moved = NetworkBlock("network={\n\t#psk=\"pass#word;1\"\n\tssid=\"home\"\n\tpsk=" + psk + "\n}\n", "home");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, "network={\n\tssid=\"home\"\n\tpsk=" + psk + "\n}\n");
}

TEST(NetworkBlockTest, QuoteThenHashGoesInHex) {
  std::string ssid = "a\"b#c";
  auto block = NetworkBlock(Printed(ssid, "password1"), ssid);
  ASSERT_TRUE(block.ok());
  EXPECT_NE(block->find("\tssid=6122622363\n"), std::string::npos) << *block;
  // Here the '#' comes before the quote, so the SSID keeps its quoted form.
  auto plain = NetworkBlock(Printed("a#b\"c", "password1"), "a#b\"c");
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->find("\tssid=\"a#b\"c\"\n"), std::string::npos) << *plain;
}

TEST(NetworkBlockTest, UnknownShapesAreRefused) {
  // Each case breaks the four-line shape: no block at all, an error message, no psk line, a
  // 4-digit psk, and a fifth line.
  for (const char* printed :
       {"", "Passphrase must be 8..63 characters\n", "network={\n\tssid=\"x\"\n}\n",
        "network={\n\tssid=\"x\"\n\tpsk=1234\n}\n",
        "network={\n\tssid=\"x\"\n\tpsk=0123456789012345678901234567890123456789012345678901234567890123\n"
        "\tkey_mgmt=NONE\n}\n"}) {
    EXPECT_FALSE(NetworkBlock(printed, "x").ok()) << printed;
  }
}

}  // namespace
}  // namespace tyvo::installation
