#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmaris {

// Replaces `target` with `bytes` so that a reader, a crash or a power cut sees
// either the complete old or the complete new content: the bytes go to a
// temporary file unique to this writer (`<file>.tmp-<pid>-<counter>`), which is
// flushed to disk, renamed over the target, and the folder is flushed after.
// Missing parent folders are created first. On failure the temporary file is
// removed and the error text (the system's message) is returned.
struct write_error {
  enum class step { create_folder, write } failed_step;
  std::string message;
};
std::expected<void, write_error> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

} // namespace velmaris
