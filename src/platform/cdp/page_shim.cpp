#include "platform/cdp/page_shim.hpp"

#include <nlohmann/json.hpp>
#include <random>

namespace velmaris::platform {
namespace {

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

std::string random_suffix()
{
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix += "0123456789abcdef"[digit(device)];
  return suffix;
}

} // namespace

shim_bindings make_shim_bindings()
{
  auto suffix = random_suffix();
  return {.message = "__velmarisPost_" + suffix, .state = "__velmarisWindow_" + suffix};
}

std::string page_shim_script(const shim_bindings& bindings, const std::string& origin)
{
  auto message = quoted(bindings.message);
  auto state = quoted(bindings.state);
  return "(() => {\n"
         "  const post = window[" + message + "];\n"
         "  const notify = window[" + state + "];\n"
         "  delete window[" + message + "];\n"
         "  delete window[" + state + "];\n"
         "  window.open = function open() { return null; };\n"
         "  if (window.top !== window || location.origin !== " + quoted(origin) + ") return;\n"
         "  if (typeof post !== 'function') return;\n"
         "  const chromeObject = window.chrome || (window.chrome = {});\n"
         "  const webview = Object.freeze({ postMessage: s => post(String(s)) });\n"
         "  Object.defineProperty(chromeObject, 'webview', { value: webview });\n"
         "  const windowChanged = () => notify('');\n"
         "  for (const type of ['resize', 'focus', 'blur']) window.addEventListener(type, windowChanged);\n"
         "  const carriesFiles = e => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');\n"
         "  window.addEventListener('dragover', e => {\n"
         "    if (carriesFiles(e)) { e.preventDefault(); e.dataTransfer.dropEffect = 'none'; }\n"
         "  });\n"
         "  window.addEventListener('drop', e => { if (carriesFiles(e)) e.preventDefault(); });\n"
         "})();\n";
}

} // namespace velmaris::platform
