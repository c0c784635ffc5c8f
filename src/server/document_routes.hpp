#pragma once
#include "atomic_write.hpp"
#include "host_state.hpp"
#include "http/router.hpp"

namespace velmaris::server {

// /_open-dialog, /_open-path, /_save, /_save-as, /_autosave and /_current.
// An open answers the document inside a JSON object, or, asked with Accept:
// application/octet-stream, as the answer's body with its description in
// Document-* headers (errors and a cancelled dialog stay JSON).
void add_document_routes(router& routes, host_state& state);

// The user's text for a failed atomic file write: "创建目录失败：…" or "写入失败：…".
std::string write_error_text(const write_error& error);

} // namespace velmaris::server
