#include "document_versions.hpp"

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "base/digest.hpp"
#include "document_bookkeeping.hpp"
#include "host_state.hpp"
#include "platform/file_system.hpp"

namespace velmaris {

std::optional<file_version> version_of(const std::filesystem::path& path, std::string_view bytes)
{
  return version_with_digest(path, sha256_hex(bytes));
}

std::optional<file_version> version_with_digest(const std::filesystem::path& path, std::string digest)
{
  auto stamp = platform::stamp_of_file(path);
  if (!stamp) return std::nullopt;
  return file_version{stamp->size, stamp->mtime_ms, std::move(digest)};
}

bool changed_on_disk(const file_version& expected, const std::optional<file_version>& now,
                     const std::optional<file_version>& known,
                     const std::function<std::optional<std::string>()>& digest_now)
{
  if (!now) return false;
  if (now->size != expected.size) return true;
  if (known && !known->digest.empty() && known->size == expected.size && known->mtime_ms == expected.mtime_ms) {
    auto digest = digest_now();
    return !digest || *digest != known->digest;
  }
  return now->mtime_ms != expected.mtime_ms;
}

void remember_document_version(host_state& state, const std::string& path, const file_version& version)
{
  auto key = canonical_document_path(path);
  state.document_versions.with([&](document_version_map& versions) { versions[key] = version; });
}

bool document_changed_on_disk(host_state& state, const std::string& path, const file_version& expected)
{
  std::optional<file_version> now;
  if (auto stamp = platform::stamp_of_file(path_from_utf8(path))) now = file_version{stamp->size, stamp->mtime_ms, {}};
  auto key = canonical_document_path(path);
  auto known = state.document_versions.with([&](document_version_map& versions) -> std::optional<file_version> {
    auto found = versions.find(key);
    if (found == versions.end()) return std::nullopt;
    return found->second;
  });
  return changed_on_disk(expected, now, known, [&]() -> std::optional<std::string> {
    auto bytes = read_file(path_from_utf8(path));
    if (!bytes) return std::nullopt;
    return sha256_hex(*bytes);
  });
}

} // namespace velmaris
