/*
 * Checks error values, the text formatter and cancellable contexts. Errors are built from system
 * codes, payloads or plain text, then wrapped or joined, and the tests ask two separate things of
 * them: the message text, and what is(), as() and IsNotExist() find beneath the wrapping. The
 * formatter is tested at run time by its output and at compile time by its checker's verdicts, so
 * a wrong verdict stops the build instead of failing a test. The context test runs on the real
 * clock.
 */
#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "base/format.hpp"

namespace tavrin {
namespace {

const Error ErrSentinel("sentinel");

struct Payload {
  int code;
};

TEST(Error, WrapKeepsCauseAndBuildsText) {
  // The system's text is appended once, at the innermost level; the two wraps below only put
  // prefixes in front, outermost first.
  Error inner = Error::FromCode("open x", std::make_error_code(std::errc::no_such_file_or_directory));
  Error outer = Wrap(Wrap(inner, "read credentials: "), "login: ");
  EXPECT_EQ(outer.message(), "login: read credentials: open x: No such file or directory");
  EXPECT_TRUE(outer.IsNotExist());
  EXPECT_TRUE(outer.is(inner));
  EXPECT_FALSE(outer.is(ErrSentinel));
}

TEST(Error, SystemErrorTextFollowsTheOperation) {
  const Error missing = Error::FromErrno("open x", ENOENT);
  EXPECT_EQ(missing.message(), "open x: No such file or directory");
  EXPECT_TRUE(missing.IsNotExist());
  // An empty operation drops the ": " separator too.
  EXPECT_EQ(Error::FromErrno("", EACCES).message(), "Permission denied");
}

TEST(Error, SentinelIdentityIsNotTextEquality) {
  Error lookalike("sentinel");
  EXPECT_FALSE(lookalike.is(ErrSentinel));
  // %w links the sentinel as a cause as well as writing its text, so is() succeeds here although
  // the message differs.
  EXPECT_TRUE(Errorf("%w: %v", ErrSentinel, "why").is(ErrSentinel));
  EXPECT_EQ(Errorf("%w: %v", ErrSentinel, "why").message(), "sentinel: why");
}

TEST(Error, PayloadFoundThroughWrapping) {
  Error e = Wrap(Error::WithPayload("poll", Payload{7}), "device: ");
  ASSERT_NE(e.as<Payload>(), nullptr);
  EXPECT_EQ(e.as<Payload>()->code, 7);
  // With no payload of that type the result is null, so callers must test the pointer before using
  // it.
  EXPECT_EQ(Error("x").as<Payload>(), nullptr);
}

TEST(Error, JoinKeepsEveryCause) {
  Error a("write failed"), b("close failed");
  Error j = Error::Join({a, b});
  EXPECT_EQ(j.message(), "write failed\nclose failed");
  EXPECT_TRUE(j.is(a));
  EXPECT_TRUE(j.is(b));
}

TEST(Format, Placeholders) {
  // Padding counts characters, not bytes: the accented word is five bytes but three characters, so
  // width 4 adds one space. A width below the text's length cuts nothing.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%s=%d", "n", 42), "n=42"},
      {Format("100%% %v %v", true, Error("boom")), "100% true boom"},
      {Format("[%-*s]", 6, "ab"), "[ab    ]"},
      {Format("[%-*s]", 2, "abcd"), "[abcd]"},
      {Format("[%-*s]", 4, "\xc3\xa9t\xc3\xa9"), "[\xc3\xa9t\xc3\xa9 ]"},
      {Format("%d", -7L), "-7"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Formats are checked while compiling; these are the checker's verdicts.
using detail::CheckFormatFor;
using detail::FormatFault;
static_assert(CheckFormatFor<const char*, int>("%s=%d") == FormatFault::kNone);
static_assert(CheckFormatFor<std::string, Error, Error>("%q: %w (%s)") == FormatFault::kNone);
static_assert(CheckFormatFor<bool, double, Error>("%v %v %v 100%%") == FormatFault::kNone);
static_assert(CheckFormatFor<std::size_t, std::string_view>("[%-*s]") == FormatFault::kNone);
static_assert(CheckFormatFor<>("no placeholders") == FormatFault::kNone);
static_assert(CheckFormatFor<const char*>("%s %s") == FormatFault::kTooFewArguments);
// "%-*s" takes two arguments, the width and then the text, so one int is too few.
static_assert(CheckFormatFor<int>("[%-*s]") == FormatFault::kTooFewArguments);
static_assert(CheckFormatFor<int, int>("%d") == FormatFault::kTooManyArguments);
static_assert(CheckFormatFor<int>("%x") == FormatFault::kUnknownVerb);
// A width written as digits is not supported; it has to come through the star.
static_assert(CheckFormatFor<int>("%-5s") == FormatFault::kUnknownVerb);
static_assert(CheckFormatFor<>("trailing %") == FormatFault::kUnknownVerb);
static_assert(CheckFormatFor<std::string>("%d") == FormatFault::kWrongKind);
static_assert(CheckFormatFor<bool>("%d") == FormatFault::kWrongKind);
static_assert(CheckFormatFor<int>("%s") == FormatFault::kWrongKind);
static_assert(CheckFormatFor<Error>("%q") == FormatFault::kWrongKind);
static_assert(CheckFormatFor<std::string>("%w") == FormatFault::kWrongKind);
static_assert(CheckFormatFor<const char*, const char*>("%-*s") == FormatFault::kWrongKind);

TEST(Context, SleepEndsAtDeadlineAndOnCancel) {
  Context bg;
  // The 20 ms deadline must cut the ten-second sleep short and turn it into an error.
  auto r = bg.WithTimeout(std::chrono::milliseconds(20)).Sleep(std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrDeadlineExceeded));

  Context parent = bg.WithCancel();
  // The child sits two levels below parent and its own deadline is an hour away, so ErrCanceled
  // can only have come down from parent.
  Context child = parent.WithCancel().WithTimeout(std::chrono::hours(1));
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  auto s = child.Sleep(std::chrono::seconds(10));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrCanceled));
  EXPECT_FALSE(bg.Done());

  // Cancelling a child leaves the parent alive.
  Context p2 = bg.WithCancel();
  Context c2 = p2.WithCancel();
  c2.Cancel();
  EXPECT_FALSE(p2.Done());
  EXPECT_TRUE(bg.Sleep(std::chrono::milliseconds(1)).has_value());
}

}  // namespace
}  // namespace tavrin
