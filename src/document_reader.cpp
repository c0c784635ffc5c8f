#include "document_reader.hpp"

#include "base/ascii_text.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "base/base64.hpp"
#include "document_formats.hpp"

namespace velmaris {
namespace {

// Windows-1252 at 0x80–0x9F, where ISO-8859-1 has control characters; the
// five bytes it leaves undefined (0) stay their own code points.
constexpr char32_t windows_1252_high[32] = {
  0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

std::string windows_1252_to_utf8(std::string_view bytes)
{
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char byte : bytes) {
    auto b = static_cast<unsigned char>(byte);
    char32_t c = b >= 0x80 && b < 0xA0 && windows_1252_high[b - 0x80] ? windows_1252_high[b - 0x80] : b;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The encoding an XML declaration names, lower-cased; empty when there is
// no declaration or it names none.
std::string declared_xml_encoding(std::string_view bytes)
{
  if (!bytes.starts_with("<?xml")) return {};
  auto end = bytes.find("?>");
  if (end == std::string_view::npos || end > 500) return {};
  auto declaration = bytes.substr(0, end);
  auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at = declaration.find_first_not_of(" \t\r\n=", at + 8);
  if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  auto close = declaration.find(declaration[at], at + 1);
  if (close == std::string_view::npos) return {};
  return ascii_lower(declaration.substr(at + 1, close - at - 1));
}

// The names a browser reads as Windows-1252 (which covers ISO-8859-1).
bool names_windows_1252(const std::string& label)
{
  static constexpr std::string_view labels[] = {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
    "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii",
    "windows-1252", "x-cp1252"};
  for (auto name : labels)
    if (label == name) return true;
  return false;
}

// Text that is UTF-8 already stays as it is, without a copy; otherwise every
// invalid sequence becomes U+FFFD.
std::string valid_utf8_text(std::string bytes)
{
  if (!first_invalid_utf8(bytes)) return bytes;
  return to_valid_utf8(bytes);
}

// An XML document's text: bytes in the Latin encoding its declaration names
// are converted, and so are bytes that are not UTF-8 in a file that names
// no encoding (older tools wrote Windows-1252 without saying so). A
// byte-order mark means UTF-8 whatever the declaration says.
std::string xml_document_text(std::string_view bytes)
{
  if (bytes.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(bytes);
  auto label = declared_xml_encoding(bytes);
  if (names_windows_1252(label) || (label.empty() && first_invalid_utf8(bytes))) return windows_1252_to_utf8(bytes);
  return to_valid_utf8(bytes);
}

} // namespace

std::expected<document_file, std::string> read_document_file(const std::string& path)
{
  auto file = path_from_utf8(path);
  auto extension = lower_extension(file);
  const auto* format = find_document_format(extension);
  if (!format) return std::unexpected("不支持的文件类型：." + extension);
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected("读取文件失败：" + bytes.error());
  document_file read;
  read.binary = format->binary;
  read.name = to_valid_utf8(utf8_of(file.filename()));
  read.path = to_valid_utf8(path);
  read.version = version_of(file, *bytes);
  if (format->binary)
    read.bytes = std::move(*bytes);
  else if (format->xml)
    read.bytes = xml_document_text(*bytes);
  else
    read.bytes = valid_utf8_text(std::move(*bytes));
  return read;
}

std::expected<document_read, std::string> read_document(const std::string& path)
{
  auto file = read_document_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  document_read read;
  auto& document = read.document;
  document["kind"] = file->binary ? "binary" : "text";
  document["name"] = std::move(file->name);
  document["path"] = std::move(file->path);
  if (file->binary)
    document["contentBase64"] = encode_base64(file->bytes);
  else
    document["content"] = std::move(file->bytes);
  read.version = file->version;
  if (read.version) {
    document["mtime"] = read.version->mtime_ms;
    document["size"] = read.version->size;
  }
  return read;
}

} // namespace velmaris
