/*
 * Handles POST /_export: the page sends JSON with defaultName, kind and base64, the kind picks a
 * save-dialog filter, and the decoded bytes are written atomically to the path the user picks.
 * Each step that fails answers at once with a JSON error, and a cancelled dialog answers success
 * marked cancelled.
 */
#include "server/export_routes.hpp"

#include "atomic_write.hpp"
#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "window_requests.hpp"
#include "http/api_input.hpp"
#include "server/document_routes.hpp"

#include <array>

namespace velmaris::server {
namespace {

struct export_format {
  std::string_view kind;
  std::string_view filter_name;
  std::string_view extension;
};

// Looked up by an exact match on kind, with the first matching entry winning; the other two fields
// build the dialog's single filter.
constexpr std::array<export_format, 9> export_formats{{
  {"png", "PNG 图片 (*.png)", "png"},
  {"svg", "SVG 矢量图 (*.svg)", "svg"},
  {"pdf", "PDF 文档 (*.pdf)", "pdf"},
  {"html", "HTML 网页 (*.html)", "html"},
  {"xmind", "XMind 文件 (*.xmind)", "xmind"},
  {"mm", "FreeMind 文件 (*.mm)", "mm"},
  {"md", "Markdown 文件 (*.md)", "md"},
  {"opml", "OPML 大纲 (*.opml)", "opml"},
  {"txt", "TXT 大纲 (*.txt)", "txt"},
}};

const export_format* find_format(std::string_view kind)
{
  for (const auto& format : export_formats)
    if (format.kind == kind) return &format;
  return nullptr;
}

response export_file(host_state& state, api_request& req)
{
  auto default_name = take_string(req.json, "defaultName");
  if (!default_name) return default_name.error();
  auto kind = take_string(req.json, "kind");
  if (!kind) return kind.error();
  auto encoded = take_string(req.json, "base64");
  if (!encoded) return encoded.error();

  const export_format* format = find_format(*kind);
  // An unknown kind is refused before any dialog opens, so the user is never asked for a place to
  // save it.
  if (!format) return json_error(http::status::bad_request, "不支持的导出格式：" + *kind);
  platform::dialog_spec spec{
    .kind = platform::dialog_kind::export_file,
    .title = "导出",
    .filters = {{std::string(format->filter_name), {std::string(format->extension)}}},
    .proposed_name = *default_name,
  };
  auto chosen = request_dialog(state, spec);
  // Cancelling is not an error: the page gets {"cancelled": true} with a success status.
  if (!chosen) return json_ok({{"cancelled", true}});
  // Checked only now, as the user has already chosen where the file goes.
  auto bytes = decode_base64(*encoded);
  if (!bytes) return json_error(http::status::bad_request, "导出数据解码失败");
  auto written = atomic_write_file(path_from_utf8(*chosen), *bytes);
  // A failed write gives a 500 with the same user text the document routes use.
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  return json_ok({{"saved", true}, {"path", *chosen}});
}

} // namespace

void add_export_routes(router& routes, host_state& state)
{
  // Taken as a large JSON body up to document_body_limit, so an export can be as large as a
  // document.
  routes.add("/_export", http::verb::post, [&state](api_request& req) { return export_file(state, req); },
             {body_kind::large_json, document_body_limit});
}

} // namespace velmaris::server
