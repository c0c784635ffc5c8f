#include "server/document_routes.hpp"

#include "background_file_writer.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "base/base64.hpp"
#include "base/digest.hpp"
#include "window_requests.hpp"
#include "document_bookkeeping.hpp"
#include "document_formats.hpp"
#include "document_reader.hpp"
#include "platform/file_system.hpp"
#include "http/api_input.hpp"
#include "http/json_body_watcher.hpp"
#include "http/json_scan.hpp"
#include "http/large_json_body.hpp"
#include "snapshot_slots.hpp"

#include <charconv>
#include <cstring>
#include <memory>

namespace velmaris::server {
namespace {

// The answer to a save that would discard someone else's change of the file.
constexpr std::string_view changed_on_disk_code = "changed_on_disk";

platform::dialog_spec open_dialog_spec()
{
  std::string label = "思维导图 (";
  std::vector<std::string> extensions;
  for (const auto& format : document_formats()) {
    label.append(extensions.empty() ? "*." : "; *.").append(format.extension);
    extensions.emplace_back(format.extension);
  }
  label += ")";
  return {
    .kind = platform::dialog_kind::open,
    .title = "打开思维导图",
    .filters = {{label, extensions}, {"所有文件 (*.*)", {"*"}}},
    .proposed_name = {},
  };
}

platform::dialog_spec save_as_dialog_spec(const std::string& default_name)
{
  return {
    .kind = platform::dialog_kind::save_as,
    .title = "保存思维导图",
    .filters = {{"思维导图 (*.smm)", {"smm"}}},
    .proposed_name = default_name,
  };
}

response document_answer(const nlohmann::ordered_json& document) { return json_response(http::status::ok, document); }

// Whether the page asked for the document as its own bytes (Accept:
// application/octet-stream) rather than inside a JSON answer.
bool wants_document_bytes(const request& req)
{
  auto accept = req[http::field::accept];
  return accept.find("application/octet-stream") != std::string_view::npos;
}

// A header value of any UTF-8 text: every byte outside the unreserved
// characters as %XX, as the page's decodeURIComponent reads it.
std::string percent_encoded(std::string_view text)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.' ||
        b == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

// The document as the answer's body, its description in the headers:
// Document-Kind (text or binary), Document-Name and Document-Path
// (percent-encoded UTF-8), Document-Mtime and Document-Size (the version
// read, when known). A text format's body is its UTF-8 text.
response document_bytes_answer(document_file file)
{
  response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/octet-stream");
  res.set(http::field::cache_control, "no-store");
  res.set("Document-Kind", file.binary ? "binary" : "text");
  res.set("Document-Name", percent_encoded(file.name));
  res.set("Document-Path", percent_encoded(file.path));
  if (file.version) {
    res.set("Document-Mtime", std::to_string(file.version->mtime_ms));
    res.set("Document-Size", std::to_string(file.version->size));
  }
  res.body() = std::move(file.bytes);
  res.prepare_payload();
  return res;
}

// The document read for the page, answered in the form the request asks for.
std::expected<response, std::string> opened_answer(host_state& state, const std::string& path, const request& req)
{
  if (wants_document_bytes(req)) {
    auto file = read_document_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->version) remember_document_version(state, path, *file->version);
    record_document_use(state, path);
    return document_bytes_answer(std::move(*file));
  }
  auto read = read_document(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->version) remember_document_version(state, path, *read->version);
  record_document_use(state, path);
  return document_answer(read->document);
}

// The snapshot as stored, with "fileMtime" added when its document exists,
// and the slot of a snapshot another instance left ("slot").
// The stored text is answered as it is, only extended in place, so that a
// large snapshot costs one pass over its bytes and no copy.
response snapshot_answer(std::string stored, std::optional<int> slot = std::nullopt)
{
  auto outline = scan_json(stored);
  if (!outline) return json_error(http::status::internal_server_error, "快照内容损坏");
  std::optional<std::string> addition;
  if (outline->is_object) {
    const json_member* path_member = nullptr;
    for (const auto& member : outline->members)
      if (member.key == "path") path_member = &member; // the last one counts, as for any JSON reader
    std::optional<std::string> path;
    if (path_member && path_member->value.front() == '"') path = decode_json_string(path_member->value);
    std::string members;
    if (auto millis = path ? platform::modified_millis(*path) : std::nullopt)
      members += ",\"fileMtime\":" + std::to_string(*millis);
    if (slot) members += ",\"slot\":" + std::to_string(*slot);
    if (!members.empty()) addition = outline->members.empty() ? members.substr(1) : members;
  }
  // Only white space (or a byte-order mark) lies around the value.
  auto start = static_cast<std::size_t>(outline->value.data() - stored.data());
  auto length = outline->value.size();
  stored.resize(start + length);
  stored.erase(0, start);
  if (addition) stored.insert(stored.size() - 1, *addition);
  response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(stored);
  res.prepare_payload();
  return res;
}

response open_dialog(host_state& state, const api_request& req)
{
  auto chosen = request_dialog(state, open_dialog_spec());
  if (!chosen) return json_ok({{"cancelled", true}});
  auto answer = opened_answer(state, *chosen, req.http);
  if (!answer) return json_error(http::status::bad_request, answer.error());
  return std::move(*answer);
}

response open_path(host_state& state, const api_request& req)
{
  auto path = require_string(req.json, "path");
  if (!path) return path.error();
  std::error_code ec;
  if (!std::filesystem::exists(path_from_utf8(*path), ec)) {
    forget_missing_file(state, *path);
    return json_error(http::status::not_found, "文件不存在");
  }
  auto answer = opened_answer(state, *path, req.http);
  if (!answer) {
    forget_missing_file(state, *path);
    return json_error(http::status::not_found, answer.error());
  }
  return std::move(*answer);
}

// The version a save expects to find on disk: the `expect` member, { mtime,
// size } as an open or save answer gave them. Callers that send none write
// whatever the file holds, as before.
std::optional<file_version> take_expected_version(nlohmann::json& body)
{
  auto found = body.find("expect");
  if (found == body.end() || !found->is_object()) return std::nullopt;
  auto mtime = found->find("mtime");
  auto size = found->find("size");
  if (mtime == found->end() || size == found->end() || !mtime->is_number() || !size->is_number()) return std::nullopt;
  return file_version{.size = size->get<std::int64_t>(), .mtime_ms = mtime->get<std::int64_t>(), .digest = {}};
}

// After a write: the host remembers the version it wrote (`digest`: the
// SHA-256 of the bytes), and the answer names it so that the next save
// expects it.
void note_written(host_state& state, const std::string& path, std::string digest, nlohmann::json& answer)
{
  auto version = version_with_digest(path_from_utf8(path), std::move(digest));
  if (!version) return;
  remember_document_version(state, path, *version);
  answer["mtime"] = version->mtime_ms;
  answer["size"] = version->size;
}

response changed_on_disk_answer()
{
  return json_response(http::status::conflict,
                       nlohmann::json{{"error", "文件已在外部修改"}, {"code", std::string(changed_on_disk_code)}});
}

// The answer to a save that wrote `path` (`digest`: the SHA-256 of its bytes).
response saved_answer(host_state& state, const std::string& path, std::string digest)
{
  record_saved_document(state, path);
  nlohmann::json answer{{"ok", true}, {"path", path}};
  note_written(state, path, std::move(digest), answer);
  return json_ok(answer);
}

// Writes `bytes` over the document at `path` unless it changed on disk since
// `expected`, and answers as a save does.
response write_document(host_state& state, const std::string& path, const std::optional<file_version>& expected,
                        const std::function<bool(const piece_sink&)>& produce)
{
  if (expected && document_changed_on_disk(state, path, *expected)) return changed_on_disk_answer();
  // The digest is taken from the pieces on their way to the file, so that
  // no copy of the document is kept for it.
  sha256_stream digest;
  auto written = atomic_write_pieces(path_from_utf8(path), [&](const piece_sink& put) {
    return produce([&](std::string_view piece) {
      digest.add(piece);
      return put(piece);
    });
  });
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  return saved_answer(state, path, digest.hex());
}

// The usual save body: a string "path", a string "content", no
// "contentBase64", and perhaps the version it expects ("expect"); other
// members do not matter. Its content is decoded straight into the file,
// never held decoded.
struct document_text_body {
  std::string path;
  std::string_view content; // the string literal as it stands in the body
  std::optional<file_version> expected;
};

std::optional<document_text_body> usual_save_body(const json_outline& outline)
{
  const json_member* path = nullptr;
  const json_member* content = nullptr;
  const json_member* expect = nullptr;
  for (const auto& member : outline.members) { // the last of a repeated key counts, as for any JSON reader
    if (member.key == "path") path = &member;
    else if (member.key == "content") content = &member;
    else if (member.key == "expect") expect = &member;
    else if (member.key == "contentBase64" && member.value != "null") return std::nullopt;
  }
  if (!path || !content || path->value.front() != '"' || content->value.front() != '"') return std::nullopt;
  auto decoded = decode_json_string(path->value);
  if (!decoded) return std::nullopt;
  document_text_body body{std::move(*decoded), content->value, std::nullopt};
  if (expect) {
    // A small object: the general reader takes it as the general save does.
    auto value = nlohmann::json::parse(expect->value, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    auto holder = nlohmann::json{{"expect", std::move(value)}};
    body.expected = take_expected_version(holder);
  }
  return body;
}

// A save's body read as it arrives: the "content" that follows a "path" is
// decoded straight into a temporary file beside that document, while the rest
// of the body is still being received; a second thread writes the decoded
// pieces and takes their digest. The
// save decides once the whole body is in whether that file becomes the
// document (see save()); otherwise it goes, and the document stays as it was.
class streamed_save : public json_body_watcher {
public:
  streamed_save()
    : json_body_watcher([this](std::string_view key, std::size_t start) { return take_member(key, start); })
  {
  }

  // Whether the content of the body's usual form (`body`: the whole body)
  // went into the temporary file for `path` whole; the file's digest then.
  std::optional<std::string> written(std::string_view body, const document_text_body& usual)
  {
    if (!writer_) return std::nullopt;
    if (path_from_utf8(usual.path) != writer_->target()) return std::nullopt;
    if (static_cast<std::size_t>(usual.content.data() - body.data()) != content_start_) return std::nullopt;
    auto digest = content_.background->finish();
    if (writer_->failure() != 0) return std::nullopt;
    return digest;
  }
  std::expected<void, write_error> commit() { return writer_->commit(); }
  void abandon()
  {
    content_.background.reset();
    if (writer_) writer_->abandon();
  }

private:
  // Collects a short string (the path).
  struct text_collector : text_output {
    std::string text;
    void put(std::string_view piece) override { text.append(piece); }
  };

  // Hands the content to the temporary file and the digest.
  struct file_output : text_output {
    std::unique_ptr<background_file_writer> background;
    void put(std::string_view piece) override { background->put(piece); }
    std::span<char> room() override { return background->room(); }
  };

  text_output* take_member(std::string_view key, std::size_t start)
  {
    if (key == "path") {
      path_.text.clear(); // the last one counts
      return &path_;
    }
    if (key != "content" || writer_ || path_.text.empty()) return nullptr;
    // Only into a folder that exists: a body found invalid later must leave nothing behind.
    auto target = path_from_utf8(path_.text);
    std::error_code ec;
    if (!std::filesystem::is_directory(target.has_parent_path() ? target.parent_path() : ".", ec)) return nullptr;
    auto opened = atomic_file_writer::open(target);
    if (!opened) return nullptr;
    writer_.emplace(std::move(*opened));
    try {
      content_.background = std::make_unique<background_file_writer>(*writer_);
    } catch (const std::system_error&) { // no thread to be had: the save goes the general way
      writer_.reset();
      return nullptr;
    }
    content_start_ = start;
    return &content_;
  }

  text_collector path_;
  std::optional<atomic_file_writer> writer_;
  file_output content_; // after writer_: its thread ends before the writer goes
  std::size_t content_start_ = 0;
};

// A save whose content went into a temporary file while its body arrived:
// the version check, then the file takes the document's place.
response commit_streamed_save(host_state& state, const document_text_body& usual, streamed_save& streamed,
                              std::string digest)
{
  if (usual.expected && document_changed_on_disk(state, usual.path, *usual.expected)) {
    streamed.abandon();
    return changed_on_disk_answer();
  }
  auto committed = streamed.commit();
  if (!committed) return json_error(http::status::internal_server_error, write_error_text(committed.error()));
  return saved_answer(state, usual.path, std::move(digest));
}

response save(host_state& state, api_request& req)
{
  auto* streamed = dynamic_cast<streamed_save*>(req.watched);
  if (req.outline) {
    if (auto usual = usual_save_body(*req.outline)) {
      if (streamed)
        if (auto digest = streamed->written(req.http.body(), *usual))
          return commit_streamed_save(state, *usual, *streamed, std::move(*digest));
      if (streamed) streamed->abandon();
      return write_document(state, usual->path, usual->expected, [&](const piece_sink& put) {
        return decode_json_string_pieces(usual->content, put);
      });
    }
    req.json = parse_large_json_object(req.http.body()).value_or(nlohmann::json::object());
  }
  if (streamed) streamed->abandon();
  auto path = take_string(req.json, "path");
  if (!path) return path.error();
  auto content = take_optional_string(req.json, "content");
  if (!content) return content.error();
  auto encoded = take_optional_string(req.json, "contentBase64");
  if (!encoded) return encoded.error();

  std::optional<std::string> decoded;
  if (*encoded) {
    decoded = decode_base64(**encoded);
    if (!decoded) return json_error(http::status::bad_request, "保存数据解码失败");
  }
  std::string_view bytes;
  if (decoded)
    bytes = *decoded;
  else if (*content)
    bytes = **content;
  return write_document(state, *path, take_expected_version(req.json),
                        [bytes](const piece_sink& put) { return put(bytes); });
}

response save_as(host_state& state, api_request& req)
{
  auto default_name = take_string(req.json, "defaultName");
  if (!default_name) return default_name.error();
  auto content = take_string(req.json, "content");
  if (!content) return content.error();

  auto chosen = request_dialog(state, save_as_dialog_spec(*default_name));
  if (!chosen) return json_ok({{"cancelled", true}});
  auto written = atomic_write_file(path_from_utf8(*chosen), *content);
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  record_saved_document(state, *chosen);
  nlohmann::json answer{{"saved", true}, {"path", *chosen}};
  note_written(state, *chosen, sha256_hex(*content), answer);
  return json_ok(answer);
}

// A slot number from the query (`name=<n>`), or nothing when absent or not a number.
std::optional<int> query_slot(const query_map& query, std::string_view name)
{
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  int slot = 0;
  const auto& text = found->second;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return slot;
}

// The first snapshot after slot `after` that an ended instance left, held for
// this instance from now on; one that cannot be read as JSON stays where it is.
response next_orphan(snapshot_slots& slots, int after)
{
  while (auto orphan = slots.take_orphan(after)) {
    auto answer = snapshot_answer(std::move(orphan->stored), orphan->slot);
    if (answer.result() == http::status::ok) return answer;
    slots.release(orphan->slot);
    after = orphan->slot;
  }
  return json_error(http::status::not_found, "无快照");
}

// This instance's snapshot, else the first one an ended instance left;
// `?next=1&after=<slot>` asks only for those others.
response read_snapshot(snapshot_slots& slots, const api_request& req)
{
  auto query = parse_query(req.query);
  if (!query) return query.error();
  if (query->contains("next")) return next_orphan(slots, query_slot(*query, "after").value_or(-1));
  auto stored = read_file(slots.own_file());
  if (stored) return snapshot_answer(std::move(*stored));
  return next_orphan(slots, -1);
}

// Stores this instance's snapshot; `?adopt=<slot>` makes a held orphan it instead.
response store_snapshot(snapshot_slots& slots, const api_request& req)
{
  auto query = parse_query(req.query);
  if (!query) return query.error();
  if (query->contains("adopt")) {
    auto slot = query_slot(*query, "adopt");
    if (!slot) return query_error("adopt");
    auto adopted = slots.adopt(*slot);
    if (!adopted) return json_error(http::status::internal_server_error, "写入失败：" + adopted.error());
    if (!*adopted) return json_error(http::status::not_found, "无快照");
    return json_ok({{"ok", true}});
  }
  auto written = atomic_write_file(slots.own_file(), req.http.body());
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  return json_ok({{"ok", true}});
}

// Removes this instance's snapshot, or with `?slot=<n>` a held orphan.
response delete_snapshot(snapshot_slots& slots, const api_request& req)
{
  auto query = parse_query(req.query);
  if (!query) return query.error();
  if (auto slot = query_slot(*query, "slot")) {
    slots.forget(*slot);
    return json_ok({{"ok", true}});
  }
  std::error_code ignored;
  std::filesystem::remove(slots.own_file(), ignored);
  return json_ok({{"ok", true}});
}

response set_current(host_state& state, const api_request& req)
{
  auto path = optional_string(req.json, "path");
  if (!path) return path.error();
  std::optional<std::string> current;
  if (*path && !(*path)->empty()) current = canonical_document_path(**path);
  state.current_document.with([&](std::optional<std::string>& value) { value = std::move(current); });
  return json_ok({{"ok", true}});
}

} // namespace

std::string write_error_text(const write_error& error)
{
  return (error.failed_step == write_error::step::create_folder ? "创建目录失败：" : "写入失败：") + error.message;
}

void add_document_routes(router& routes, host_state& state)
{
  using enum http::verb;
  const route_options document_json{body_kind::large_json, document_body_limit};
  routes.add("/_open-dialog", post, [&state](const api_request& req) { return open_dialog(state, req); });
  routes.add("/_open-path", post, [&state](const api_request& req) { return open_path(state, req); }, {body_kind::json});
  routes.add("/_save", post, [&state](api_request& req) { return save(state, req); },
             {body_kind::large_json_outline, document_body_limit, [] { return std::make_unique<streamed_save>(); }});
  routes.add("/_save-as", post, [&state](api_request& req) { return save_as(state, req); }, document_json);
  // The slot is claimed now, so that instances started one after the other
  // keep the order of their snapshots' names.
  auto slots = std::make_shared<snapshot_slots>(state.data_folder);
  slots->own_file();
  routes.add("/_autosave", get, [slots](const api_request& req) { return read_snapshot(*slots, req); });
  routes.add("/_autosave", post, [slots](const api_request& req) { return store_snapshot(*slots, req); },
             {body_kind::raw_text, document_body_limit});
  routes.add("/_autosave", http::verb::delete_, [slots](const api_request& req) { return delete_snapshot(*slots, req); });
  routes.add("/_current", post, [&state](const api_request& req) { return set_current(state, req); }, {body_kind::json});
}

} // namespace velmaris::server
