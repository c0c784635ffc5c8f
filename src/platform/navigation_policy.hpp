#pragma once
#include <string>
#include <string_view>

namespace velmaris::platform {

// Where the view may go, the same for every backend: it stays on the host's
// pages, and a web link the user followed elsewhere opens in the default
// browser instead.
class navigation_policy {
public:
  explicit navigation_policy(std::string origin = {}) : origin_(std::move(origin)) {}

  // The host's own origin, port included, or a page below it.
  bool on_origin(std::string_view url) const;
  // Whether the view may load `url` as its document: our own pages, and the
  // blank and blob documents they make for themselves.
  bool may_navigate(std::string_view url) const;
  // Whether a refused navigation the user started goes to the default browser.
  bool opens_outside(std::string_view url) const;

private:
  std::string origin_;
};

} // namespace velmaris::platform
