#include "platform/gtk_modules.hpp"

#include "base/log.hpp"

#include <dlfcn.h>
#include <filesystem>

namespace velmaris::platform {
namespace {

// The folder of the running program: the modules are built beside it.
std::filesystem::path program_folder()
{
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

// The module's handle, or null once the reason was logged. A loaded module
// stays for the life of the process: GTK cannot be unloaded.
void* open_module(const char* name)
{
  auto file = program_folder() / name;
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    log_line("[window] 无法加载界面模块: ", why ? why : file.c_str());
    return nullptr;
  }
  auto* interface = reinterpret_cast<decltype(&velmaris_module_interface)>(::dlsym(handle, "velmaris_module_interface"));
  if (!interface || interface() != gtk_module_interface) {
    log_line("[window] 界面模块与程序不是同一版本: ", file.c_str());
    ::dlclose(handle);
    return nullptr;
  }
  return handle;
}

template <typename Entry>
Entry* find_entry(void* handle, const char* name)
{
  if (!handle) return nullptr;
  auto* entry = reinterpret_cast<Entry*>(::dlsym(handle, name));
  if (!entry) log_line("[window] 界面模块缺少入口: ", name);
  return entry;
}

} // namespace

const gtk_desktop* gtk_desktop_module()
{
  static const gtk_desktop* const loaded = [] {
    auto* get = find_entry<decltype(velmaris_gtk_desktop)>(open_module(gtk_desktop_module_name), "velmaris_gtk_desktop");
    return get ? get() : nullptr;
  }();
  return loaded;
}

std::unique_ptr<window_backend> make_webkit_backend()
{
  auto* make = find_entry<decltype(velmaris_make_webkit_backend)>(open_module(webkit_module_name),
                                                                 "velmaris_make_webkit_backend");
  return std::unique_ptr<window_backend>(make ? make() : nullptr);
}

} // namespace velmaris::platform
