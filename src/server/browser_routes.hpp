#pragma once
#include "host_state.hpp"
#include "http/router.hpp"

#include <string>
#include <string_view>

namespace velmaris::server {

// /_files, /_drives, /_fscreate, /_fsrename and /_fsdelete: the sidebar's file browser.
void add_browser_routes(router& routes, host_state& state);

// The rules a new file or folder name must pass (Windows file-name rules, so
// that maps stay portable): the trimmed name, or nothing when it is refused.
std::optional<std::string> usable_new_name(std::string_view typed);

// The name a renamed entry takes: a file keeps its extension when the new
// name leaves it out (`plan` for `old.smm` gives `plan.smm`, `plan.md` gives
// `plan.md.smm`); a folder takes the new name as it is.
std::string renamed_name(std::string_view old_name, std::string_view new_name, bool is_folder);

// What a new map file holds, by its final name.
std::string new_file_template(std::string_view final_name);

} // namespace velmaris::server
