#pragma once
#include <expected>
#include <filesystem>
#include <functional>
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

// As atomic_write_file, with the bytes handed over in pieces: `produce` calls
// its argument once per piece, in order, and returns false to give up (the
// target then stays as it was). A refused write also ends `produce` early.
using piece_sink = std::function<bool(std::string_view)>;
std::expected<void, write_error> atomic_write_pieces(const std::filesystem::path& target,
                                                     const std::function<bool(const piece_sink&)>& produce);

} // namespace velmaris
