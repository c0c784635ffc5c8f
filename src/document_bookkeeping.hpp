#pragma once
#include "app_config.hpp"
#include "host_state.hpp"

#include <cstdint>
#include <string>

namespace velmaris {

inline constexpr std::size_t recent_files_limit = 10;

// Absolute, with links resolved; the text as given when that fails (a
// missing file, a broken link).
std::string canonical_document_path(const std::string& path);

// Whole seconds since 1970-01-01 UTC.
std::int64_t seconds_since_epoch();

// Puts `path` at the front of the recent files (once, at most
// recent_files_limit entries) and makes it the last file.
void remember_recent_file(app_config& config, const std::string& path);

// After a document was opened or saved: the canonical path goes to the front
// of the recent files and of the history, both saved at once (a failure is
// only logged), and becomes the current document.
void record_document_use(host_state& state, const std::string& path);

// The same after a save, answered before the stores reach the disk: this
// instance sees the change at once, the stores' files get it on
// state.store_writes (a failure is only logged).
void record_saved_document(host_state& state, const std::string& path);

// After opening `path` failed: it leaves the recent files and stops being the last file.
void forget_missing_file(host_state& state, const std::string& path);

} // namespace velmaris
