#include "corvel/lib.hpp"

#include "corvel/update.hpp"
#include "http/api_input.hpp"

namespace corvel {
namespace {

namespace server = velmaris::server;
namespace http = server::http;
using json = nlohmann::ordered_json;
using text_field = std::pair<const char*, std::string*>;
using id_field = std::pair<const char*, std::vector<std::string>*>;

server::response json_text_ok(std::string text)
{
  server::response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

server::response json_ok(const json& body) { return server::json_response(http::status::ok, body); }

// The members of a kit request: each optional, and a wrong type is refused
// by the server before the handler runs.
std::expected<std::string, server::response> text_member(const nlohmann::json& body, const char* key)
{
  auto value = server::optional_string(body, key);
  if (!value) return std::unexpected(value.error());
  return value->value_or(std::string{});
}

std::expected<std::vector<std::string>, server::response> id_list(const nlohmann::json& body, const char* key)
{
  std::vector<std::string> ids;
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return ids;
  if (!found->is_array())
    return std::unexpected(server::shape_error(std::string(key) + ": invalid type: expected a sequence"));
  for (const auto& id : *found) {
    if (!id.is_string())
      return std::unexpected(server::shape_error(std::string(key) + ": invalid type: expected a string"));
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::expected<std::vector<attachment_input>, server::response> attachment_list(const nlohmann::json& body)
{
  std::vector<attachment_input> list;
  auto found = body.find("attachments");
  if (found == body.end() || found->is_null()) return list;
  if (!found->is_array()) return std::unexpected(server::shape_error("attachments: invalid type: expected a sequence"));
  for (const auto& item : *found) {
    if (!item.is_object())
      return std::unexpected(server::shape_error("attachments: invalid type: expected an object"));
    attachment_input input;
    for (auto [key, into] : std::initializer_list<text_field>{{"name", &input.name}, {"mime", &input.mime}, {"data", &input.data}}) {
      auto value = text_member(item, key);
      if (!value) return std::unexpected(value.error());
      *into = std::move(*value);
    }
    list.push_back(std::move(input));
  }
  return list;
}

server::response update_download(kit& services, const server::api_request& req)
{
  if (auto object = server::require_object(req.json); !object) return object.error();
  download_request request;
  for (auto [key, into] : std::initializer_list<text_field>{{"url", &request.url}, {"version", &request.version}, {"sha256", &request.sha256}}) {
    auto value = text_member(req.json, key);
    if (!value) return value.error();
    *into = std::move(*value);
  }
  return json_ok(services.downloads().request_download(std::move(request)));
}

server::response feedback_submit(kit& services, const server::api_request& req)
{
  if (auto object = server::require_object(req.json); !object) return object.error();
  submit_request request;
  for (auto [key, into] :
       std::initializer_list<text_field>{{"kind", &request.kind}, {"content", &request.content}, {"contact", &request.contact}}) {
    auto value = text_member(req.json, key);
    if (!value) return value.error();
    *into = std::move(*value);
  }
  auto attachments = attachment_list(req.json);
  if (!attachments) return attachments.error();
  request.attachments = std::move(*attachments);
  return json_text_ok(services.feedback().submit(request));
}

server::response feedback_reply(kit& services, const server::api_request& req)
{
  if (auto object = server::require_object(req.json); !object) return object.error();
  reply_request request;
  for (auto [key, into] : std::initializer_list<text_field>{{"thread_id", &request.thread_id}, {"content", &request.content}}) {
    auto value = text_member(req.json, key);
    if (!value) return value.error();
    *into = std::move(*value);
  }
  auto attachments = attachment_list(req.json);
  if (!attachments) return attachments.error();
  request.attachments = std::move(*attachments);
  return json_text_ok(services.feedback().reply(request));
}

server::response feedback_ack(kit& services, const server::api_request& req)
{
  if (auto object = server::require_object(req.json); !object) return object.error();
  ack_request request;
  for (auto [key, into] : std::initializer_list<id_field>{{"reply_ids", &request.reply_ids},
                           {"shown_ids", &request.shown_ids},
                           {"announcement_ids", &request.announcement_ids},
                           {"shown_announcement_ids", &request.shown_announcement_ids}}) {
    auto ids = id_list(req.json, key);
    if (!ids) return ids.error();
    *into = std::move(*ids);
  }
  return json_text_ok(services.feedback().ack(request));
}

} // namespace

kit::kit(kit_config config, kit_host host)
  : config_(std::move(config)),
    host_(std::move(host)),
    store_(config_.state_file),
    updater_(config_, store_, host_.spawn, host_.clock),
    feedback_(config_, store_, host_.identity, host_.clock, host_.spawn)
{
  std::error_code ignored;
  std::filesystem::create_directories(config_.update_folder, ignored);
}

void kit::clean_update_folder() { corvel::clean_update_folder(config_, store_.load()); }

void kit::start_background_check()
{
  host_.spawn([this] { background_check(config_, store_, host_.clock); });
}

void kit::stop() { updater_.stop(); }

nlohmann::ordered_json kit::check_now()
{
  auto result = check_for_update(config_);
  if (!result) return {{"has_update", false}, {"error", result.error()}};
  record_check(store_, *result, host_.clock());
  return check_result_json(*result);
}

void add_kit_routes(server::router& routes, kit& services)
{
  using server::body_kind;
  auto json_body = server::route_options{.body = body_kind::json};
  // Up to 20 MB of attachments travel as Base64 (a third larger) beside the text.
  auto with_attachments = server::route_options{.body = body_kind::json, .body_limit = 32 * 1024 * 1024};
  routes.add("/_update/check", http::verb::get, [&services](const server::api_request&) {
    return json_ok(services.check_now());
  });
  routes.add("/_update/download", http::verb::post,
             [&services](const server::api_request& req) { return update_download(services, req); }, json_body);
  routes.add("/_update/status", http::verb::get, [&services](const server::api_request&) {
    return json_ok(services.downloads().status_json());
  });
  routes.add("/_update/cached", http::verb::get, [&services](const server::api_request&) {
    return json_ok(cached_update_json(services.config(), services.state().load()));
  });
  routes.add("/_feedback/submit", http::verb::post,
             [&services](const server::api_request& req) { return feedback_submit(services, req); },
             with_attachments);
  routes.add("/_feedback/list", http::verb::post, [&services](const server::api_request&) {
    return json_text_ok(services.feedback().list());
  });
  routes.add("/_feedback/reply", http::verb::post,
             [&services](const server::api_request& req) { return feedback_reply(services, req); },
             with_attachments);
  routes.add("/_feedback/notifications", http::verb::get, [&services](const server::api_request&) {
    return json_text_ok(services.feedback().notifications());
  });
  routes.add("/_feedback/ack", http::verb::post,
             [&services](const server::api_request& req) { return feedback_ack(services, req); }, json_body);
}

} // namespace corvel
