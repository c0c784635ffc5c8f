#include "page_bridge.hpp"

#include "base/log.hpp"
#include "platform/desktop_shell.hpp"
#include "script_text.hpp"
#include "shared_stores.hpp"
#include "window_geometry.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <thread>

namespace velmaris {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view page_close_script = "if(window.__onCloseRequest)window.__onCloseRequest()";

std::vector<std::string> split_paths(std::string_view text)
{
  std::vector<std::string> paths;
  for (std::size_t start = 0;;) {
    auto bar = text.find('|', start);
    paths.emplace_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) return paths;
    start = bar + 1;
  }
}

// Runs `task` on the window thread after `delay`, from a short-lived thread.
void post_after(std::weak_ptr<page_bridge> bridge, std::chrono::milliseconds delay, std::function<void()> task)
{
  std::thread([bridge, delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    if (auto alive = bridge.lock()) alive->post(task);
  }).detach();
}

} // namespace

page_bridge::page_bridge(host_state& state, platform::window_backend& backend, bool test_hidden,
                         std::optional<std::string> initial_payload)
  : state_(state),
    backend_(backend),
    test_hidden_(test_hidden),
    initial_payload_(std::move(initial_payload)),
    scripted_dialogs_(platform::scripted_dialogs::from_environment())
{
}

platform::window_events page_bridge::events()
{
  return {
    .on_page_message = [this](const std::string& message) { on_page_message(message); },
    .on_close_requested = [this](bool page_alive) { on_close_requested(page_alive); },
    .on_state_event = [this] { on_state_event(); },
    .on_external_navigation = [this](const std::string& url) { on_external_navigation(url); },
  };
}

bool page_bridge::post(std::function<void()> task) { return backend_.post(std::move(task)); }

std::optional<std::string> page_bridge::run_dialog(const platform::dialog_spec& spec)
{
  if (scripted_dialogs_) return scripted_dialogs_->answer(spec);
  return backend_.run_file_dialog(spec);
}

std::vector<std::string> page_bridge::clipboard_files() { return backend_.clipboard_files(); }

void page_bridge::start_show_fallback()
{
  post_after(weak_from_this(), 3s, [this] { show_window(); });
}

void page_bridge::close_application()
{
  bool maximized = backend_.is_maximized();
  bool fullscreen = backend_.is_fullscreen();
  auto geometry = backend_.geometry();
  (void)state_.config.with([&](app_config& config) {
    return update_config(state_.data_folder, config,
                         [&](app_config& current) { record_closing_geometry(current, maximized, fullscreen, geometry); });
  });
  std::_Exit(0);
}

void page_bridge::on_page_message(const std::string& message)
{
  if (message == "ui-ready") {
    show_window();
    post([this] { on_page_ready(); });
  } else if (message == "win-minimize") {
    backend_.minimize();
  } else if (message == "win-maximize") {
    toggle_maximized();
    post([this] { on_window_state_changed(); });
  } else if (message == "win-fullscreen") {
    toggle_fullscreen();
    post([this] { on_window_state_changed(); });
  } else if (message == "win-close") {
    close_application();
  } else if (message == "win-drag") {
    if (!backend_.is_fullscreen()) backend_.begin_move_drag();
  } else if (message.starts_with("external:")) {
    auto url = message.substr(9);
    if (platform::is_web_address(url)) platform::open_uri(url);
  } else if (message.starts_with("openfile:")) {
    open_local_path(message.substr(9));
  } else if (message.starts_with("reveal:")) {
    reveal_local_path(message.substr(7));
  } else if (message.starts_with("copyfile:")) {
    copy_files(message.substr(9));
  } else if (message.starts_with("update-install:")) {
    // A Linux copy is always portable: updates are installed from the download page.
    log_line("[update] 便携版不做应用内安装，忽略 update-install: ", message.substr(15));
  } else {
    log_line("[IPC] 未识别的消息，已忽略: ", message);
  }
}

void page_bridge::on_close_requested(bool page_alive)
{
  if (!page_alive) close_application();
  // The page closes as its own close button does (snapshot, then win-close);
  // if it does not answer within a second, the host closes anyway.
  backend_.evaluate_script(std::string(page_close_script));
  post_after(weak_from_this(), 1s, [this] { close_application(); });
}

void page_bridge::on_state_event()
{
  fullscreen_ = backend_.is_fullscreen();
  if (!fullscreen_) maximized_ = backend_.is_maximized();
  if (last_pushed_ != std::pair{maximized_, fullscreen_}) push_window_state();
}

void page_bridge::on_external_navigation(const std::string& url)
{
  if (platform::is_web_address(url)) platform::open_uri(url);
}

void page_bridge::on_page_ready()
{
  maximized_ = backend_.is_maximized();
  fullscreen_ = backend_.is_fullscreen();
  push_window_state();
  if (auto payload = std::exchange(initial_payload_, std::nullopt))
    backend_.evaluate_script("window.__openInitialFile&&window.__openInitialFile(" + *payload + ")");
  else
    backend_.evaluate_script("window.__launchReady&&window.__launchReady()");
}

void page_bridge::on_window_state_changed()
{
  fullscreen_ = backend_.is_fullscreen();
  if (!fullscreen_) maximized_ = backend_.is_maximized();
  push_window_state();
}

void page_bridge::show_window()
{
  if (!test_hidden_) backend_.show_and_focus();
}

void page_bridge::toggle_maximized()
{
  if (backend_.is_fullscreen())
    leave_fullscreen();
  else
    backend_.set_maximized(!backend_.is_maximized());
}

void page_bridge::toggle_fullscreen()
{
  if (backend_.is_fullscreen()) {
    leave_fullscreen();
    return;
  }
  bool was_maximized = backend_.is_maximized() || maximized_;
  if (backend_.is_maximized()) backend_.set_maximized(false);
  maximized_ = was_maximized;
  backend_.set_fullscreen(true);
}

void page_bridge::leave_fullscreen()
{
  backend_.set_fullscreen(false);
  if (maximized_) backend_.set_maximized(true);
}

void page_bridge::push_window_state()
{
  last_pushed_ = std::pair{maximized_, fullscreen_};
  backend_.evaluate_script(std::string("if(window.__onWinState)window.__onWinState(") + (maximized_ ? "true" : "false") +
                           "," + (fullscreen_ ? "true" : "false") + ")");
}

// Opens a local link (file:// URL or absolute path) with the system's handler.
// A missing file, a program and a failed hand-over are logged and reported to
// the page, which tells the user.
void page_bridge::open_local_path(const std::string& link)
{
  auto target = platform::local_path_from_link(link);
  std::error_code ec;
  std::string_view refusal;
  if (!target || !std::filesystem::exists(*target, ec))
    refusal = "missing";
  else if (platform::would_launch_program(*target))
    refusal = "program";
  else if (!platform::open_path(*target))
    refusal = "failed";
  if (refusal.empty()) return;
  log_line("[IPC] 无法打开本地路径: ", link);
  auto args = nlohmann::json::array({refusal, link}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  backend_.evaluate_script("if(window.__onOpenPathFailed)window.__onOpenPathFailed(..." + escape_line_separators(args) + ")");
}

void page_bridge::reveal_local_path(const std::string& path)
{
  std::filesystem::path target(path);
  std::error_code ec;
  bool opened = false;
  if (target.is_absolute() && std::filesystem::exists(target, ec)) {
    if (std::filesystem::is_directory(target, ec))
      opened = platform::open_path(target);
    else if (!platform::would_launch_program(target))
      opened = platform::reveal_in_file_manager(target);
  }
  if (!opened) log_line("[IPC] 无法在资源管理器中定位: ", path);
}

void page_bridge::copy_files(const std::string& paths)
{
  if (!backend_.copy_files_to_clipboard(split_paths(paths))) log_line("[IPC] 复制文件到剪贴板失败: ", paths);
}

} // namespace velmaris
