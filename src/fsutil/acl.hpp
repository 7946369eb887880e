// The owner-only Windows access list as bytes. Building it is plain byte
// work, kept free of Windows headers so it is tested on every platform; only
// RestrictOwnerOnly (atomic_windows.cpp) hands it to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tavrin::fsutil {

// Revision, entry type and access mask of the list we build.
inline constexpr std::uint8_t kAclRevision = 2;
inline constexpr std::uint8_t kAccessAllowedAceType = 0;
inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;

// The bytes of the SID at `sid`: 8 plus 4 per sub-authority (the count is
// the SID's second byte). Fails for a null pointer.
Result<std::span<const std::uint8_t>> SidBytes(const std::uint8_t* sid);

// Writes one access-allowed entry (type 0, no inheritance flags, size
// 8 + SID length, all file rights, then the SID) into `acl` at `offset` and
// returns the offset just past it. `acl` must have room for the entry.
std::size_t WriteAllowACE(std::span<std::uint8_t> acl, std::size_t offset,
                          std::span<const std::uint8_t> sid);

// A self-contained access list with two access-allowed entries, the user
// first and the local system account second. Fails when either SID is
// null.
Result<std::vector<std::uint8_t>> NewProtectedACL(const std::uint8_t* userSid,
                                                  const std::uint8_t* systemSid);

}  // namespace tavrin::fsutil
