#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmaris {

struct host_state;

// A version of a document's file: its size, its modification time in
// milliseconds since 1970, and the SHA-256 of its bytes (hex) where known.
struct file_version {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string digest;
};

// The versions this host read or wrote, by canonical document path.
using document_version_map = std::map<std::string, file_version, std::less<>>;

// The version of `bytes` that were just read from or written to `path`, with
// the file's time as it is now; nothing when the file cannot be read.
std::optional<file_version> version_of(const std::filesystem::path& path, std::string_view bytes);
// The same, with the digest of those bytes already worked out (`digest`, as
// sha256_hex gives it).
std::optional<file_version> version_with_digest(const std::filesystem::path& path, std::string digest);

// Whether the file on disk is no longer the version the page expects
// (`expected`: size and time as an earlier answer gave them). `now` is the
// file's size and time (nothing: it is gone, and writing it discards nothing
// of anyone's). `known` is what this host read or wrote there: when it is the
// expected version, the file's digest (`digest_now`) decides, so that a file
// only touched does not count as changed, and a change of the same size
// within the same millisecond does.
bool changed_on_disk(const file_version& expected, const std::optional<file_version>& now,
                     const std::optional<file_version>& known,
                     const std::function<std::optional<std::string>()>& digest_now);

// Remembers the version this host read from or wrote to a document.
void remember_document_version(host_state& state, const std::string& path, const file_version& version);

// Whether someone else changed the document's file since the version `expected`.
bool document_changed_on_disk(host_state& state, const std::string& path, const file_version& expected);

} // namespace velmaris
