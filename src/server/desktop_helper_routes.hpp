#pragma once
#include "host_state.hpp"
#include "http/router.hpp"
#include "platform/system_facts.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmaris::server {

// /_clipboard-files, /_pick-image and /_dorvex-locate: what a page cannot do by itself.
void add_desktop_helper_routes(router& routes, host_state& state);

inline constexpr std::size_t image_size_limit = 31'457'280; // 30 MiB

// Media type of an image by its lower-cased extension.
std::string_view image_mime_type(const std::string& path);

// Where the companion viewer may be, in the order it is looked for.
struct dorvex_places {
  std::optional<std::string> preference; // dorvexPath of prefs.json as it is on disk now
  platform::program_search system;       // PATH, the program's file names, the installation folders
  std::function<std::optional<std::string>()> markdown_handler; // the program the desktop opens .md files with
};
std::optional<std::string> find_dorvex(const dorvex_places& places);

// `line` as a line number: a decimal number that fits in 32 bits, else nothing.
std::optional<std::uint32_t> parse_line_number(std::string_view line);

} // namespace velmaris::server
