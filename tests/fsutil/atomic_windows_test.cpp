// What Windows adds to AtomicWriteFile: the owner-only access list, read
// back as the system describes it (Wine keeps no access lists on files, so
// it is checked in memory), and replacing a file another program holds open.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fsutil/atomic.hpp"
#include "support/temp_home.hpp"

namespace tavrin::fsutil {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

std::string ProcessUserSddl() {
  HANDLE token = ::GetCurrentProcessToken();
  alignas(TOKEN_USER) BYTE buf[256];
  DWORD n = 0;
  if (!::GetTokenInformation(token, TokenUser, buf, sizeof buf, &n)) return "?";
  LPSTR s = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &s)) return "?";
  std::string out = s;
  ::LocalFree(s);
  return out;
}

TEST(OwnerOnlyAcl, ReadsBackAsProtectedUserAndSystemWithFullAccess) {
  auto acl = OwnerOnlyACL();
  ASSERT_TRUE(acl) << acl.error().message();
  auto* list = reinterpret_cast<PACL>(acl->data());
  ASSERT_TRUE(::IsValidAcl(list));

  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE));
  // What PROTECTED_DACL_SECURITY_INFORMATION asks of SetNamedSecurityInfoW.
  ASSERT_TRUE(::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  LPSTR text = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorA(&sd, SDDL_REVISION_1,
                                                                    DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::string sddl = text;
  ::LocalFree(text);
  // Protected (nothing inherited), the user first, then SYSTEM; no one else.
  EXPECT_EQ(sddl, "D:P(A;;FA;;;" + ProcessUserSddl() + ")(A;;FA;;;SY)");
}

// The target opened the way a reader that does not share deletion opens it.
HANDLE HoldOpen(const stdfs::path& p) {
  return ::CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool OnlyTarget(const stdfs::path& dir) {
  int n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) n += e.path().filename() == "creds.json" ? 1 : 100;
  return n == 1;
}

TEST(AtomicWriteFileWindows, WaitsForAReaderThatLetsGoInTime) {
  TempDir dir;
  const stdfs::path target = dir.WriteFile("creds.json", "old");
  HANDLE h = HoldOpen(target);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread reader([h] {
    std::this_thread::sleep_for(300ms);
    ::CloseHandle(h);
  });
  auto r = AtomicWriteFile(target, "new", 0600);
  reader.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(dir.ReadFile(target), "new");
  EXPECT_TRUE(OnlyTarget(dir.path()));
}

TEST(AtomicWriteFileWindows, GivesUpOnAFileHeldOpenAndKeepsIt) {
  TempDir dir;
  const stdfs::path target = dir.WriteFile("creds.json", "old");
  HANDLE h = HoldOpen(target);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  auto r = AtomicWriteFile(target, "new", 0600);
  const auto took = std::chrono::steady_clock::now() - start;
  ::CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("replace " + target.string() +
                                              ": the file stayed in use by another program for 2 seconds: "))
      << r.error().message();
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(dir.ReadFile(target), "old");
  EXPECT_TRUE(OnlyTarget(dir.path())) << "the temporary file is removed";
}

}  // namespace
}  // namespace tavrin::fsutil
