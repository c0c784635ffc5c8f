#pragma once
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

namespace velmaris::server {

// Admits only requests that come from our own page: the Host names the
// loopback server, no foreign Origin or cross-site fetch, and the per-launch
// token travels in the velmaris_launch cookie.
class request_guard {
public:
  request_guard(std::uint16_t port, std::string token);

  bool admits(const boost::beast::http::fields& headers) const;
  const std::string& token() const { return token_; }

private:
  bool host_is_ours(std::string_view host) const;
  bool origin_is_ours(std::string_view origin) const;
  bool carries_token(std::string_view cookie_header) const;

  std::string port_text_;
  std::string token_;
};

// A fresh random token of 256 bits as 64 hex digits.
std::string make_launch_token();

inline constexpr std::string_view launch_cookie_name = "velmaris_launch";

} // namespace velmaris::server
