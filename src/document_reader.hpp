#pragma once
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace velmaris {

// Reads a document for the page: `.smm`, `.json`, `.md` and `.mm` as text
// (invalid UTF-8 becomes U+FFFD, a byte-order mark stays as U+FEFF), `.xmind`
// as Base64. The answer is the document object
// { kind, name, path, content | contentBase64 }; the error is the user's text.
std::expected<nlohmann::ordered_json, std::string> read_document(const std::string& path);

} // namespace velmaris
