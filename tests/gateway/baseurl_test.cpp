/*
 * Checks how a gateway base URL is parsed, stripped and shown to the user. Display and stripping
 * both remove user info, query and fragment; display also caps the length. They differ on bad
 * input: DisplayBaseURL returns a fixed placeholder, while StrippedBaseURL and ParseBaseURL return
 * no value.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "gateway/baseurl.hpp"

namespace tavrin::gateway {
namespace {

TEST(DisplayBaseURL, ShowsSchemeHostAndPathOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://api.tavrinhq.com/v1", "https://api.tavrinhq.com/v1"},
      {"https://user:pw@gw.example:8443/v1?token=x#frag", "https://gw.example:8443/v1"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
      {"https://gw.example/a%2Fb/v1", "https://gw.example/a%2Fb/v1"},  // escaping kept
      {"custom+scheme://host", "custom+scheme://host"},                // any scheme
      {"gw.example/v1", "(invalid base URL)"},                          // no "://"
      {"mailto:x://y", "(invalid base URL)"},                           // opaque
      {"https:///v1", "(invalid base URL)"},                            // no host
      {"https://gw\x01.example/v1", "(invalid base URL)"},             // control in host
      {"https://gw\xE2\x80\x8B.example/v1", "(invalid base URL)"},     // zero-width in host
      {"", "(invalid base URL)"},
  };
  for (const auto& c : cases) {
    // Quoted so that control and zero-width characters can be seen in a failure message.
    SCOPED_TRACE(text::Quote(c.in));
    EXPECT_EQ(DisplayBaseURL(c.in), c.want);
  }
}

TEST(DisplayBaseURL, CapsLongURLsAt128Bytes) {
  // The prefix is 19 bytes, so the cut at 128 keeps 109 of the 300 p's.
  const std::string url = "https://gw.example/" + std::string(300, 'p');
  EXPECT_EQ(DisplayBaseURL(url), url.substr(0, 128));
}

TEST(StrippedBaseURL, RefusesWhatParseBaseURLRefuses) {
  EXPECT_EQ(StrippedBaseURL("https://u@h/p?q"), "https://h/p");
  EXPECT_FALSE(StrippedBaseURL("no scheme").has_value());
  EXPECT_FALSE(ParseBaseURL("http://[::1").has_value());
  // Asserted first because the next line dereferences the result. Host keeps its port and its
  // upper case.
  ASSERT_TRUE(ParseBaseURL("HTTPS://H:1/x").has_value());
  EXPECT_EQ(ParseBaseURL("HTTPS://H:1/x")->Host, "H:1");
}

}  // namespace
}  // namespace tavrin::gateway
