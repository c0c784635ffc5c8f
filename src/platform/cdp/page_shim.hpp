#pragma once
#include <string>

namespace velmaris::platform {

// The names of the two bindings the shim hides from the page.
struct shim_bindings {
  std::string message; // window.chrome.webview.postMessage(s) -> the host
  std::string state;   // the window was resized or gained or lost focus
};

// Private, per-run binding names.
shim_bindings make_shim_bindings();

// Runs first in every document: takes the bindings off the global object,
// makes window.open open nothing (answering null) and, only in the top
// document of `origin`, defines
// window.chrome.webview.postMessage over them, reports resizes and focus
// changes, and keeps dropped files from navigating the view.
std::string page_shim_script(const shim_bindings& bindings, const std::string& origin);

} // namespace velmaris::platform
