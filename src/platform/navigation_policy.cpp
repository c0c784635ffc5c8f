#include "platform/navigation_policy.hpp"

#include "platform/desktop_shell.hpp"

namespace velmaris::platform {

bool navigation_policy::on_origin(std::string_view url) const
{
  return url == origin_ || (url.starts_with(origin_) && url.size() > origin_.size() && url[origin_.size()] == '/');
}

bool navigation_policy::may_navigate(std::string_view url) const
{
  if (on_origin(url)) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  return url.starts_with("blob:") && on_origin(url.substr(5));
}

bool navigation_policy::opens_outside(std::string_view url) const { return is_web_address(url) && !on_origin(url); }

} // namespace velmaris::platform
