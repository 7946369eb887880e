/*
 * Checks, byte by byte, the Windows access list that NewProtectedACL builds from two binary SIDs,
 * and the length that SidBytes works out for one. The lists are compared as plain bytes through
 * the little-endian readers below, so no Windows call is needed here.
 */
#include "fsutil/acl.hpp"

#include <gtest/gtest.h>

namespace tavrin::fsutil {
namespace {

// S-1-5-21-1-2-3-1001 and S-1-5-18 in their binary form.
const std::vector<std::uint8_t> kUser = {1, 5, 0, 0, 0, 0, 0, 5,     21, 0, 0, 0, 1, 0, 0, 0,
                                         2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
const std::vector<std::uint8_t> kSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
// otherwise reach the sign bit of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A SID has 8 leading bytes and 4 for each sub-authority, whose count is its second byte: 8 + 5 *
// 4 = 28 and 8 + 1 * 4 = 12.
TEST(Acl, SidLengthComesFromTheSubAuthorityCount) {
  EXPECT_EQ(SidBytes(kUser.data()).value().size(), 28u);
  EXPECT_EQ(SidBytes(kSystem.data()).value().size(), 12u);
  auto none = SidBytes(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "empty SID");
}

TEST(Acl, ProtectedListHoldsUserThenSystemWithAllFileRights) {
  auto acl = NewProtectedACL(kUser.data(), kSystem.data());
  ASSERT_TRUE(acl);
  const auto& b = *acl;
  // The list header takes 8 bytes, and each entry adds 8 before its SID, which makes 64 in total.
  // The reads below rely on this size, so a mismatch ends the test.
  ASSERT_EQ(b.size(), 8u + (8 + 28) + (8 + 12));
  EXPECT_EQ(b[0], 2);                // revision
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(Le16(b, 2), b.size());   // size
  EXPECT_EQ(Le16(b, 4), 2);          // entries
  EXPECT_EQ(Le16(b, 6), 0);

  struct Entry {
    std::size_t at;
    const std::vector<std::uint8_t>* sid;
  };
  // The second entry starts where the first ends, at 8 + 36 = 44.
  for (Entry e : {Entry{8, &kUser}, Entry{8 + 36, &kSystem}}) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ(b[e.at], 0);  // access allowed
    EXPECT_EQ(b[e.at + 1], 0);  // no inheritance
    EXPECT_EQ(Le16(b, e.at + 2), 8 + e.sid->size());
    EXPECT_EQ(Le32(b, e.at + 4), 0x001F01FFu);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<long>(e.at) + 8,
                                        b.begin() + static_cast<long>(e.at + 8 + e.sid->size())),
              *e.sid);
  }
}

TEST(Acl, MissingSidIsRefused) {
  // Each pair leaves out one SID, so both arguments are checked for null.
  for (auto [u, s] : {std::pair{static_cast<const std::uint8_t*>(nullptr), kSystem.data()},
                      std::pair{kUser.data(), static_cast<const std::uint8_t*>(nullptr)}}) {
    auto acl = NewProtectedACL(u, s);
    ASSERT_FALSE(acl);
    EXPECT_EQ(acl.error().message(), "empty SID");
  }
}

}  // namespace
}  // namespace tavrin::fsutil
