#pragma once
#include <string>
#include <vector>

namespace velmaris::platform {

enum class dialog_kind { open, save_as, export_file, insert_image };

struct file_filter {
  std::string name;                    // "思维导图"
  std::vector<std::string> extensions; // without the dot: {"smm", "json"}
};

// A native file dialog as an endpoint asks for it.
struct dialog_spec {
  dialog_kind kind = dialog_kind::open;
  std::string title;
  std::vector<file_filter> filters;
  std::string proposed_name; // save-as and export: the file name offered
};

const char* dialog_kind_name(dialog_kind kind);

} // namespace velmaris::platform
