#include "server/request_guard.hpp"

#include <gtest/gtest.h>

using namespace velmaris::server;
namespace http = boost::beast::http;

TEST(request_guard, admits_only_our_page)
{
  request_guard guard(3461, "secret-token");
  const std::string cookie = "velmaris_launch=secret-token";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool admitted;
  } cases[] = {
    {"page request", {{"Host", "127.0.0.1:3461"}, {"Cookie", cookie}}, true},
    {"localhost name", {{"Host", "localhost:3461"}, {"Cookie", cookie}}, true},
    {"same origin fetch", {{"Host", "127.0.0.1:3461"}, {"Origin", "http://127.0.0.1:3461"}, {"Sec-Fetch-Site", "same-origin"}, {"Cookie", cookie}}, true},
    {"token among other cookies", {{"Host", "127.0.0.1:3461"}, {"Cookie", "a=b; velmaris_launch=secret-token; c=d"}}, true},
    {"no cookie", {{"Host", "127.0.0.1:3461"}}, false},
    {"wrong token", {{"Host", "127.0.0.1:3461"}, {"Cookie", "velmaris_launch=secret-tokem"}}, false},
    {"token as a prefix", {{"Host", "127.0.0.1:3461"}, {"Cookie", "velmaris_launch=secret-token2"}}, false},
    {"rebinding host", {{"Host", "evil.example"}, {"Cookie", cookie}}, false},
    {"other port", {{"Host", "127.0.0.1:3462"}, {"Cookie", cookie}}, false},
    {"no host", {{"Cookie", cookie}}, false},
    {"foreign origin", {{"Host", "127.0.0.1:3461"}, {"Origin", "https://evil.example"}, {"Cookie", cookie}}, false},
    {"file page origin", {{"Host", "127.0.0.1:3461"}, {"Origin", "null"}, {"Cookie", cookie}}, false},
    {"cross-site fetch", {{"Host", "127.0.0.1:3461"}, {"Sec-Fetch-Site", "cross-site"}, {"Cookie", cookie}}, false},
    {"same-site fetch", {{"Host", "127.0.0.1:3461"}, {"Sec-Fetch-Site", "same-site"}, {"Cookie", cookie}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::fields fields;
    for (const auto& [name, value] : c.headers) fields.insert(name, value);
    EXPECT_EQ(guard.admits(fields), c.admitted);
  }
}

TEST(request_guard, tokens_are_long_and_fresh)
{
  auto first = make_launch_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, make_launch_token());
}
