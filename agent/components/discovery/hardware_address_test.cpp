/*
 * Checks that 6-, 8- and 20-byte addresses in colon, dash and dotted forms are accepted. It also
 * checks refusals: a short address, a trailing separator, a non-hex digit, mixed separators, no
 * separators, a short group, 7 bytes, dotted width with colons, and a folder path.
 */
#include "agent/components/discovery/hardware_address.h"

#include <gtest/gtest.h>

namespace tyvo::discovery {
namespace {

TEST(HardwareAddressTest, Forms) {
  for (const char* good : {"C4:7C:8D:6A:00:01", "c4-7c-8d-6a-00-01", "c47c.8d6a.0001", "02:00:5e:10:00:00:00:01",
                           "0200.5e10.0000.0001", "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"}) {
    EXPECT_TRUE(IsHardwareAddress(good)) << good;
  }
  for (const char* bad :
       {"", "C4:7C:8D:6A:00", "C4:7C:8D:6A:00:01:", "C4:7C:8D:6A:00:0G", "C4-7C:8D:6A:00:01", "C47C8D6A0001",
        "c47c.8d6a.001", "C4:7C:8D:6A:00:01:02", "c47c:8d6a:0001", "/data/fs-endpoint/0"}) {
    EXPECT_FALSE(IsHardwareAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace tyvo::discovery
