#include "http/router.hpp"

#include "base/utf8.hpp"
#include "http/json_body_watcher.hpp"
#include "http/json_scan.hpp"
#include "http/large_json_body.hpp"

#include <algorithm>
#include <cctype>
#include <expected>

namespace velmaris::server {

bool is_json_content_type(std::string_view value)
{
  auto essence = value.substr(0, value.find(';'));
  while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
  constexpr std::string_view expected = "application/json";
  return essence.size() == expected.size() &&
         std::equal(essence.begin(), essence.end(), expected.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

namespace {

// The body of a JSON route, or the answer that refuses it.
std::expected<nlohmann::json, response> read_json_body(const request& req, body_kind kind)
{
  if (!is_json_content_type(req[http::field::content_type]))
    return std::unexpected(
      text_response(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"));
  if (kind == body_kind::large_json)
    if (auto quick = parse_large_json_object(req.body())) return std::move(*quick);
  try {
    return nlohmann::json::parse(req.body());
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(text_response(http::status::bad_request,
                                         std::string("Failed to parse the request body as JSON: ") + error.what()));
  }
}

} // namespace

std::pair<std::string_view, std::string_view> split_target(std::string_view target)
{
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

void router::add(std::string path, http::verb method, handler fn, route_options options)
{
  exact_[std::move(path)][method] = route{std::move(fn), options};
}

const router::method_table* router::find(std::string_view path) const
{
  auto exact = exact_.find(path);
  return exact == exact_.end() ? nullptr : &exact->second;
}

const router::route* router::find(std::string_view path, http::verb method) const
{
  const auto* table = find(path);
  if (!table) return nullptr;
  auto found = table->find(method);
  return found == table->end() ? nullptr : &found->second;
}

std::size_t router::body_limit(std::string_view target, http::verb method) const
{
  const auto* found = find(split_target(target).first, method);
  return found ? found->options.body_limit : default_body_limit;
}

std::unique_ptr<json_body_watcher> router::watch_body(const request& header) const
{
  const auto* found = find(split_target(header.target()).first, header.method());
  if (!found || !found->options.watch || found->options.body != body_kind::large_json_outline) return nullptr;
  if (!is_json_content_type(header[http::field::content_type])) return nullptr;
  return found->options.watch();
}

response router::handle(const request& req, json_body_watcher* watched) const
{
  auto [path, query] = split_target(req.target());
  const auto* table = find(path);
  if (!table) return empty_response(http::status::not_found);
  auto found = table->find(req.method());
  if (found == table->end()) return empty_response(http::status::method_not_allowed);
  const route& target = found->second;

  api_request call{req, path, query, nullptr};
  call.watched = watched;
  if (target.options.body == body_kind::large_json_outline && is_json_content_type(req[http::field::content_type])) {
    // A body read as it arrived was checked then; one found invalid goes to the general reader for its answer.
    if (auto outline = watched ? watched->outline(req.body()) : scan_json(req.body()); outline && outline->is_object) {
      call.outline = std::move(*outline);
      return target.fn(call);
    }
  }
  if (target.options.body == body_kind::json || target.options.body == body_kind::large_json ||
      target.options.body == body_kind::large_json_outline) {
    auto body = read_json_body(req, target.options.body);
    if (!body) return std::move(body.error());
    call.json = std::move(*body);
  } else if (target.options.body == body_kind::raw_text) {
    if (auto bad = first_invalid_utf8(req.body()))
      return text_response(http::status::bad_request,
                           "Request body didn't contain valid UTF-8: invalid utf-8 sequence from index " +
                             std::to_string(*bad));
  }
  return target.fn(call);
}

} // namespace velmaris::server
