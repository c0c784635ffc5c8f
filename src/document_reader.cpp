#include "document_reader.hpp"

#include "base64.hpp"
#include "utf8.hpp"
#include "ascii_text.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmaris {
namespace {

enum class document_kind { text, binary };

std::expected<document_kind, std::string> kind_of(const std::filesystem::path& path)
{
  auto extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = ascii_lower(extension);
  if (extension == "smm" || extension == "json" || extension == "md" || extension == "mm" ||
      extension == "opml")
    return document_kind::text;
  if (extension == "xmind") return document_kind::binary;
  return std::unexpected("不支持的文件类型：." + extension);
}

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("读取文件失败：") + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("读取文件失败：") + std::strerror(errno));
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string("读取文件失败：") + std::strerror(EISDIR));
  return std::move(content).str();
}

} // namespace

std::expected<nlohmann::ordered_json, std::string> read_document(const std::string& path)
{
  std::filesystem::path file(path);
  auto kind = kind_of(file);
  if (!kind) return std::unexpected(kind.error());
  auto bytes = read_bytes(file);
  if (!bytes) return std::unexpected(bytes.error());
  nlohmann::ordered_json document;
  document["kind"] = *kind == document_kind::text ? "text" : "binary";
  document["name"] = to_valid_utf8(file.filename().string());
  document["path"] = to_valid_utf8(path);
  if (*kind == document_kind::text)
    document["content"] = to_valid_utf8(*bytes);
  else
    document["contentBase64"] = encode_base64(*bytes);
  return document;
}

} // namespace velmaris
