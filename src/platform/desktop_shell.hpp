#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velmaris::platform {

// Whether a URL is a web address (http:// or https://, exact lower case).
bool is_web_address(std::string_view url);
// Hands a web address to the user's default browser, detached, no waiting.
bool open_uri(const std::string& uri);
// Opens a document or folder with its associated program, detached.
bool open_path(const std::filesystem::path& path);
// Shows a file selected in the file manager (else opens its folder).
bool reveal_in_file_manager(const std::filesystem::path& file);
// Whether opening `path` would run a program: an executable file, a desktop
// launcher or a script. Such targets are never opened.
bool would_launch_program(const std::filesystem::path& path);

} // namespace velmaris::platform
