#include <gtest/gtest.h>

#include <string>

#include "daemon/store/argv_redaction.h"

using vantorell::RedactArgvForUpload;

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

const std::string R = "[REDACTED]";
const std::string kGhToken = "ghp_" + std::string(36, 'A');

}  // namespace

TEST(Redaction, SecretShapes) {
  const Case cases[] = {
      {"plain chain unchanged", std::string("ls\x01-la\x01/tmp/a b"), std::string("ls\x01-la\x01/tmp/a b")},
      {"empty", "", ""},
      {"empty pieces keep separators", std::string("\x01\x01"), std::string("\x01\x01")},
      {"option with equals", "--password=hunter2", "--password=" + R},
      {"option with empty value", "--password=", "--password="},
      {"option then word", "--password hunter2", "--password " + R},
      {"option then single-dash word", "--password -secretish", "--password " + R},
      {"option then option", "--password --verbose", "--password --verbose"},
      {"env assignment", "AWS_SECRET_ACCESS_KEY=abc123", "AWS_SECRET_ACCESS_KEY=" + R},
      {"env token suffix", "GH_TOKEN=abc", "GH_TOKEN=" + R},
      {"camel apiKey", "apiKey=abc", "apiKey=" + R},
      {"keyFile is not secret", "keyFile=abc", "keyFile=abc"},
      {"dollar name is one word", "$TOKEN=abc", "$TOKEN=abc"},
      {"user option with colon", "-u bob:pw", "-u " + R},
      {"user option equals colon", "--user=bob:pw", "--user=" + R},
      {"user option equals no colon", "--user=bob", "--user=bob"},
      {"authorization words", "authorization: Bearer abcdefghij", "authorization: " + R + " " + R},
      {"authorization quoted", "'Authorization: Basic Zm9vOmJhcg=='", "'Authorization: " + R + "'"},
      {"header equals authorization colon", "--header=Authorization: token abc", "--header=Authorization: " + R + " " + R},
      {"url userinfo", "https://bob:pw@host.example/x", "https://" + R + "@host.example/x"},
      {"url starting with at", "https://@host/x", "https://@host/x"},
      {"query token", "https://h/p?a=1&token=abc&b=2", "https://h/p?a=1&token=" + R + "&b=2"},
      {"query encoded name", "https://h/p?access%5Ftoken=abc", "https://h/p?access%5Ftoken=" + R},
      {"query empty value", "https://h/p?token=&b=2", "https://h/p?token=&b=2"},
      {"json key", "{\"password\": \"s3cret\", \"user\": \"bob\"}", "{\"password\": \"" + R + "\", \"user\": \"bob\"}"},
      {"escaped json key", "{\\\"password\\\":\\\"s3cret\\\"}", "{\\\"password\\\":\\\"" + R + "\\\"}"},
      {"json empty value", "{\"password\":\"\"}", "{\"password\":\"\"}"},
      {"bearer long", "x bearer abcdefgh", "x bearer " + R},
      {"bearer short", "x Bearer abcdefg", "x Bearer abcdefg"},
      {"vendor token after equals", "--auth=" + kGhToken, "--auth=" + R},
      {"vendor token after space", "use " + kGhToken, "use " + R},
      {"vendor token glued to letter", "x" + kGhToken, "x" + kGhToken},
      {"vendor body too short", "ghp_" + std::string(19, 'a'), "ghp_" + std::string(19, 'a')},
      {"aws key", "id AKIAABCDEFGHIJKLMNOP", "id " + R},
      {"jwt", "t eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_part", "t " + R},
      {"cut marker kept", "--token abc \xE2\x80\xA6", "--token " + R + " \xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactArgvForUpload(c.in), c.out) << c.name;
}

TEST(Redaction, NamesAndShapes) {
  for (const char* secret : {"password", "apiKey", "API_KEY", "APIKEY", "x-auth-token", "client.secret", "sig"})
    EXPECT_TRUE(vantorell::IsSecretArgName(secret)) << secret;
  for (const char* plain : {"keyFile", "", "---", "monkey", "$TOKEN", "user"})
    EXPECT_FALSE(vantorell::IsSecretArgName(plain)) << plain;
  EXPECT_TRUE(vantorell::HasKnownTokenShape("npm_" + std::string(36, '1')));
  EXPECT_TRUE(vantorell::HasKnownTokenShape("xoxb-1234567890"));
  EXPECT_FALSE(vantorell::HasKnownTokenShape("xoxb-123456789"));
  EXPECT_FALSE(vantorell::HasKnownTokenShape("hello world"));
}
