#include "library_store.hpp"

#include "atomic_write.hpp"
#include "base/store_file.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmaris {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The reading fails as a whole on any member of the wrong type: the library
// is then empty, as when the file is missing.
struct invalid_library {};

const json* member(const json& object, const char* key)
{
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_member(const json& object, const char* key)
{
  const json* value = member(object, key);
  if (!value || !value->is_string()) throw invalid_library{};
  return value->get<std::string>();
}

std::int64_t integer_member(const json& object, const char* key)
{
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) throw invalid_library{};
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    throw invalid_library{};
  return value->get<std::int64_t>();
}

const json* array_member(const json& object, const char* key)
{
  const json* value = member(object, key);
  if (!value) return nullptr; // missing: empty
  if (!value->is_array()) throw invalid_library{};
  return value;
}

library_data read_library(const json& parsed)
{
  if (!parsed.is_object()) throw invalid_library{};
  library_data library;
  if (const json* history = array_member(parsed, "history")) {
    for (const auto& row : *history) {
      if (!row.is_object()) throw invalid_library{};
      library.history.push_back({string_member(row, "path"), integer_member(row, "last_open")});
    }
  }
  if (const json* favorites = array_member(parsed, "favorites")) {
    for (const auto& row : *favorites) {
      if (!row.is_object()) throw invalid_library{};
      favorite_entry entry{string_member(row, "path"), integer_member(row, "added_at")};
      if (member(row, "kind")) entry.kind = string_member(row, "kind");
      library.favorites.push_back(std::move(entry));
    }
  }
  return library;
}

} // namespace

bool same_document_path(std::string_view a, std::string_view b) { return a == b; }

std::filesystem::path library_file(const std::filesystem::path& data_folder) { return data_folder / "library.json"; }

namespace {

std::optional<library_data> parse_library(std::string_view text)
{
  auto parsed = json::parse(text, nullptr, false);
  try {
    return read_library(parsed);
  } catch (const invalid_library&) {
    return std::nullopt;
  }
}

} // namespace

library_data library_from_json_text(std::string_view text) { return parse_library(text).value_or(library_data{}); }

library_data load_library(const std::filesystem::path& data_folder)
{
  return read_store_file(library_file(data_folder), parse_library, "[library] library.json 内容损坏，已保留原文件: ")
    .value_or(library_data{});
}

std::string library_to_json_text(const library_data& library)
{
  ordered_json out;
  out["history"] = ordered_json::array();
  for (const auto& entry : library.history) {
    ordered_json row;
    row["path"] = entry.path;
    row["last_open"] = entry.last_open;
    out["history"].push_back(std::move(row));
  }
  out["favorites"] = ordered_json::array();
  for (const auto& entry : library.favorites) {
    ordered_json row;
    row["path"] = entry.path;
    row["added_at"] = entry.added_at;
    row["kind"] = entry.kind;
    out["favorites"].push_back(std::move(row));
  }
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> save_library(const std::filesystem::path& data_folder, const library_data& library)
{
  auto written = atomic_write_file(library_file(data_folder), library_to_json_text(library));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

void add_to_history(library_data& library, const std::string& path, std::int64_t now)
{
  std::erase_if(library.history, [&](const history_entry& entry) { return same_document_path(entry.path, path); });
  library.history.insert(library.history.begin(), history_entry{path, now});
  if (library.history.size() > history_limit) library.history.resize(history_limit);
}

bool has_favorite(const library_data& library, std::string_view path, std::string_view kind)
{
  return std::any_of(library.favorites.begin(), library.favorites.end(), [&](const favorite_entry& entry) {
    return entry.kind == kind && same_document_path(entry.path, path);
  });
}

bool toggle_favorite(library_data& library, const std::string& path, const std::string& kind, std::int64_t now)
{
  auto same = [&](const favorite_entry& entry) { return entry.kind == kind && same_document_path(entry.path, path); };
  if (std::erase_if(library.favorites, same) > 0) return false;
  library.favorites.insert(library.favorites.begin(), favorite_entry{path, now, kind});
  return true;
}

void remove_favorite(library_data& library, const std::string& path)
{
  std::erase_if(library.favorites, [&](const favorite_entry& entry) { return same_document_path(entry.path, path); });
}

std::size_t remove_history(library_data& library, const std::string* path, std::optional<std::int64_t> from,
                           std::optional<std::int64_t> to)
{
  return std::erase_if(library.history, [&](const history_entry& entry) {
    if (path && !same_document_path(entry.path, *path)) return false;
    if (from && entry.last_open < *from) return false;
    if (to && entry.last_open >= *to) return false;
    return true;
  });
}

} // namespace velmaris
