#include "platform/cdp/cdp_window.hpp"

#include "base/log.hpp"
#include "platform/cdp/cdp_json.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmaris::platform {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto startup_timeout = 60s;
constexpr auto query_timeout = 3s;
// The view's size when none was saved, in logical pixels.
constexpr std::pair<int, int> default_view_size{1280, 800};

std::optional<json> ask(cdp_client& client, std::string_view method, json params, std::string_view session,
                        std::chrono::milliseconds timeout)
{
  if (client.closed()) return std::nullopt;
  auto reply = client.call(method, std::move(params), session, timeout);
  return reply ? reply_result(*reply) : std::nullopt;
}

} // namespace

cdp_window::cdp_window(window_state initial) { state_.reset(initial); }

void cdp_window::place(cdp_client& client, const window_setup& setup, const std::string& target_id,
                       const std::string& session_id)
{
  client_ = &client;
  auto found = ask(client, "Browser.getWindowForTarget", {{"targetId", target_id}}, {}, startup_timeout);
  if (!found || !member(*found, "windowId").is_number_integer()) return;
  window_id_ = member(*found, "windowId").get<int>();
  json bounds = member(*found, "bounds");

  auto measured = ask(client, "Runtime.evaluate",
                      {{"expression", "[innerWidth, innerHeight, devicePixelRatio]"}, {"returnByValue", true}},
                      session_id, startup_timeout);
  json view = measured ? member(member(*measured, "result"), "value") : json();
  if (view.is_array() && view.size() == 3 && view[2].is_number() && bounds.is_object()) {
    scale_ = view[2].get<double>() > 0 ? view[2].get<double>() : 1.0;
    frame_width_ = std::max(0, bounds.value("width", 0) - view[0].get<int>());
    frame_height_ = std::max(0, bounds.value("height", 0) - view[1].get<int>());
  }

  auto [view_width, view_height] = default_view_size;
  if (setup.client_size) {
    view_width = static_cast<int>(std::ceil(setup.client_size->first / scale_));
    view_height = static_cast<int>(std::ceil(setup.client_size->second / scale_));
  }
  json wanted = json::object();
  int width = view_width + frame_width_;
  int height = view_height + frame_height_;
  if (bounds.value("width", 0) != width || bounds.value("height", 0) != height) {
    wanted["width"] = width;
    wanted["height"] = height;
  }
  if (setup.position) {
    wanted["left"] = static_cast<int>(std::lround(setup.position->first / scale_));
    wanted["top"] = static_cast<int>(std::lround(setup.position->second / scale_));
  }
  if (!wanted.empty()) {
    if (!ask(client, "Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", wanted}}, {}, startup_timeout))
      log_line("[webview] 浏览器命令失败: ", "Browser.setWindowBounds " + wanted.dump());
    if (auto now = ask(client, "Browser.getWindowBounds", {{"windowId", window_id_}}, {}, startup_timeout))
      bounds = member(*now, "bounds");
  }
  note_bounds(bounds);
  if (state_.current() != window_state::normal) request(state_.current());
}

void cdp_window::request(window_state state)
{
  state_.request(state);
  if (!client_ || !window_id_) return;
  client_->command("Browser.setWindowBounds",
                   {{"windowId", window_id_}, {"bounds", {{"windowState", window_state_name(state)}}}}, {},
                   [this](const json& reply) {
                     if (!reply_result(reply)) refresh({}); // refused: learn what the window really is
                   });
}

void cdp_window::refresh(std::function<void()> done)
{
  if (!client_ || !window_id_) {
    if (done) done();
    return;
  }
  client_->command("Browser.getWindowBounds", {{"windowId", window_id_}}, {}, [this, done](const json& reply) {
    if (auto result = reply_result(reply)) {
      const json& bounds = member(*result, "bounds");
      note_bounds(bounds);
      if (auto reported = parse_window_state(text_member(bounds, "windowState"))) state_.observe(*reported);
    }
    if (done) done();
  });
}

frame_geometry cdp_window::geometry()
{
  if (client_ && window_id_ && state_.current() == window_state::normal)
    if (auto now = ask(*client_, "Browser.getWindowBounds", {{"windowId", window_id_}}, {}, query_timeout))
      note_bounds(member(*now, "bounds"));
  if (!normal_bounds_.is_object()) return {};
  auto physical = [this](int logical) { return static_cast<std::int32_t>(std::lround(logical * scale_)); };
  return {
    .client_width = static_cast<std::uint32_t>(std::max(0, physical(normal_bounds_.value("width", 0) - frame_width_))),
    .client_height =
      static_cast<std::uint32_t>(std::max(0, physical(normal_bounds_.value("height", 0) - frame_height_))),
    .x = physical(normal_bounds_.value("left", 0)),
    .y = physical(normal_bounds_.value("top", 0)),
  };
}

void cdp_window::note_bounds(const json& bounds)
{
  if (bounds.is_object() && text_member(bounds, "windowState") == "normal") normal_bounds_ = bounds;
}

} // namespace velmaris::platform
