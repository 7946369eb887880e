/*
 * Lays out a Windows access list byte by byte, with its numbers in little-endian order.
 * NewProtectedACL measures both SIDs and sizes the buffer from them. It then chains the entries,
 * each WriteAllowACE call returning where the next one starts.
 */
#include "fsutil/acl.hpp"

namespace tavrin::fsutil {
namespace {

void PutLE16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLE32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Result<std::span<const std::uint8_t>> SidBytes(const std::uint8_t* sid) {
  if (sid == nullptr) return Fail(Error("empty SID"));
  // Revision, sub-authority count, 6-byte authority, then 4 bytes per
  // sub-authority.
  std::size_t len = 8 + 4 * static_cast<std::size_t>(sid[1]);
  // The span only views the caller's memory, so the SID must outlive it.
  return std::span<const std::uint8_t>(sid, len);
}

std::size_t WriteAllowACE(std::span<std::uint8_t> acl, std::size_t offset, std::span<const std::uint8_t> sid) {
  std::size_t size = 8 + sid.size();
  acl[offset] = kAccessAllowedAceType;
  acl[offset + 1] = 0;  // no inheritance flags: the list stays on this file
  PutLE16(acl, offset + 2, static_cast<std::uint16_t>(size));
  PutLE32(acl, offset + 4, kFileAllAccess);
  for (std::size_t i = 0; i < sid.size(); ++i) acl[offset + 8 + i] = sid[i];
  return offset + size;
}

Result<std::vector<std::uint8_t>> NewProtectedACL(const std::uint8_t* userSid, const std::uint8_t* systemSid) {
  auto user = SidBytes(userSid);
  if (!user) return Fail(user.error());
  auto system = SidBytes(systemSid);
  if (!system) return Fail(system.error());
  // The list header, then two entries of 8 bytes plus SID: SIDs of 28 and 12 bytes give 8 + 36 +
  // 20 = 64.
  std::size_t size = 8 + (8 + user->size()) + (8 + system->size());
  std::vector<std::uint8_t> acl(size, 0);
  acl[0] = kAclRevision;
  PutLE16(acl, 2, static_cast<std::uint16_t>(size));
  // The entry count, which must match the number of WriteAllowACE calls below.
  PutLE16(acl, 4, 2);
  std::size_t at = WriteAllowACE(acl, 8, *user);
  WriteAllowACE(acl, at, *system);
  return acl;
}

}  // namespace tavrin::fsutil
