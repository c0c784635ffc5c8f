#include "hwid.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace velmaris;

TEST(device_identity, has_the_uuid_form_with_version_and_variant_bits)
{
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const struct {
    const char* machine;
    const char* serial;
  } cases[] = {{"", ""}, {"4c4c4544-0042", "1a2b3c4d"}, {"machine", ""}, {"", "00000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + "|" + c.serial);
    auto id = device_identity(c.machine, c.serial, "0123456789abcdef");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_EQ(id, device_identity(c.machine, c.serial, "0123456789abcdef")) << "stable across starts";
  }
}

TEST(device_identity, depends_on_every_input)
{
  auto base = device_identity("m", "1a2b3c4d", "0123456789abcdef");
  EXPECT_NE(base, device_identity("n", "1a2b3c4d", "0123456789abcdef"));
  EXPECT_NE(base, device_identity("m", "1a2b3c4e", "0123456789abcdef"));
  EXPECT_NE(base, device_identity("m", "1a2b3c4d", "fedcba9876543210"));
}

TEST(device_identity, known_vector)
{
  // HMAC-SHA-256 of "machine-1|1a2b3c4d" begins 3ecbec12 7937 178c 1819 9447a966f56c;
  // byte 6 (0x17) becomes 0x47 and byte 8 (0x18) becomes 0x98.
  EXPECT_EQ(device_identity("machine-1", "1a2b3c4d", "VlmRs-Dev1ce-K3y"), "3ecbec12-7937-478c-9819-9447a966f56c");
}
