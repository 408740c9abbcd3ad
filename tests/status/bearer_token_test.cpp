/*
 * Tests how an Authorization header is read for the Bearer scheme, and that a BearerToken admits
 * only the exact token.
 */
#include "status/bearer_token.hpp"

#include <gtest/gtest.h>

namespace korvane::status {
namespace {

TEST(BearerTokenTest, ReadsTheCredentialsOfTheBearerSchemeOnly) {
  // The scheme name matches in any case and may be followed by spaces or a tab. Trailing blanks
  // are trimmed, an inner space is kept, and a missing separator, another scheme or a leading
  // space gives no credentials.
  const std::pair<std::string, std::string> cases[] = {
      {"Bearer abc", "abc"},   {"bearer abc", "abc"},   {"BEARER\tabc", "abc"},
      {"Bearer   abc  ", "abc"}, {"Bearer a b", "a b"}, {"Bearer", ""},
      {"Bearer ", ""},         {"Bearerabc", ""},       {"Basic abc", ""},
      {"abc", ""},             {"", ""},                {" Bearer abc", ""},
  };
  for (const auto& [header, credentials] : cases) {
    EXPECT_EQ(BearerCredentials(header), credentials) << "[" << header << "]";
  }
}

TEST(BearerTokenTest, AdmitsTheWholeTokenOnly) {
  const BearerToken token("0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(token.Admits("Bearer 0123456789abcdef0123456789abcdef"));
  // Refused headers: one character short, one extra, the same token in upper case, empty
  // credentials, and the token without its scheme.
  for (const char* header : {"Bearer 0123456789abcdef0123456789abcde",
                             "Bearer 0123456789abcdef0123456789abcdef0",
                             "Bearer 0123456789ABCDEF0123456789ABCDEF", "Bearer ",
                             "0123456789abcdef0123456789abcdef"}) {
    EXPECT_FALSE(token.Admits(header)) << header;
  }
}

}  // namespace
}  // namespace korvane::status
