#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris {

// library.json: what the user has worked with.
struct history_entry {
  std::string path;
  std::int64_t last_open = 0; // seconds since 1970-01-01 UTC

  bool operator==(const history_entry&) const = default;
};

struct favorite_entry {
  std::string path;
  std::int64_t added_at = 0; // seconds since 1970-01-01 UTC
  std::string kind = "file"; // "file" or "dir"

  bool operator==(const favorite_entry&) const = default;
};

struct library_data {
  std::vector<history_entry> history;     // newest first, at most history_limit after an addition
  std::vector<favorite_entry> favorites;  // newest first as inserted

  bool operator==(const library_data&) const = default;
};

inline constexpr std::size_t history_limit = 200;

// Whether two document paths name the same entry of the history, the
// favourites or the last file. Linux file systems tell `a.smm` from `A.smm`,
// so canonical paths are compared exactly here (Windows would ignore ASCII case).
bool same_document_path(std::string_view a, std::string_view b);

std::filesystem::path library_file(const std::filesystem::path& data_folder);

// Lenient: a missing, unreadable or invalid file gives the empty library; a
// favourite without `kind` is a file favourite.
library_data load_library(const std::filesystem::path& data_folder);
library_data library_from_json_text(std::string_view text);

// Two-space JSON, fields in their fixed order, written atomically.
std::string library_to_json_text(const library_data& library);
std::expected<void, std::string> save_library(const std::filesystem::path& data_folder, const library_data& library);

// Moves `path` to the front of the history with `now`, keeping at most history_limit entries.
void add_to_history(library_data& library, const std::string& path, std::int64_t now);

// Removes the favourite of that path and kind if there is one (answers false),
// else inserts it at the front (answers true).
bool toggle_favorite(library_data& library, const std::string& path, const std::string& kind, std::int64_t now);
// Removes the path from the favourites whatever its kind.
void remove_favorite(library_data& library, const std::string& path);
bool has_favorite(const library_data& library, std::string_view path, std::string_view kind);

// Removes the history rows whose last_open lies in [from, to) (a missing bound
// is open) and, when `path` is given, whose path is that one. Answers how many went.
std::size_t remove_history(library_data& library, const std::string* path, std::optional<std::int64_t> from,
                           std::optional<std::int64_t> to);

} // namespace velmaris
