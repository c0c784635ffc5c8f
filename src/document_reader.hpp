#pragma once
#include "document_versions.hpp"

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmaris {

// A document file as read for the page, before it is shaped into an answer.
struct document_file {
  bool binary = false;
  std::string name;  // the file's name, valid UTF-8
  std::string path;  // the path asked for, valid UTF-8
  std::string bytes; // a text format's text as UTF-8 (the file's own bytes when they are UTF-8), else the file's bytes
  std::optional<file_version> version;
};

// A document as read for the page, and the version of the file it came from.
struct document_read {
  nlohmann::ordered_json document;
  std::optional<file_version> version;
};

// Reads a document for the page: `.smm`, `.json`, `.md`, `.mm` and `.opml`
// as text (invalid UTF-8 becomes U+FFFD, a byte-order mark stays as U+FEFF;
// the XML formats declared ISO-8859-1 or Windows-1252, or naming no encoding
// while not being UTF-8, are read as Windows-1252), `.xmind` as Base64. The document object is
// { kind, name, path, content | contentBase64, mtime, size }, where `mtime`
// (milliseconds since 1970) and `size` (bytes) name the version read, which a
// save expects to find again; the error is the user's text.
std::expected<document_read, std::string> read_document(const std::string& path);

// The same reading, the text or bytes left as they are for an answer that
// carries them as its body (no Base64, no JSON escaping).
std::expected<document_file, std::string> read_document_file(const std::string& path);

} // namespace velmaris
