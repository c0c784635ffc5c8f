/*
 * Runs an external browser process as the app's window, driven over a DevTools-protocol pipe.
 * launch() starts the browser once, from start_early() or create(). create() then attaches to the
 * browser's own page and uses blocking calls to install the bindings, start-up scripts, request
 * interception and cookie before starting the first navigation. Only after that does it start
 * watching the pipe, so later messages reach on_event() from the GLib main loop. Events are
 * filtered by session and by the script context that sent them, then turned into page messages,
 * state events, external navigations or one close request. Dialogs and clipboard reads hold back
 * queued tasks and browser dispatch while they run.
 */
#include "platform/cdp/cdp_backend.hpp"

#include "base/log.hpp"
#include "platform/cdp/cdp_client.hpp"
#include "platform/cdp/cdp_json.hpp"
#include "platform/cdp/cdp_window.hpp"
#include "platform/cdp/chromium_launch.hpp"
#include "platform/cdp/page_shim.hpp"
#include "platform/gtk_modules.hpp"
#include "platform/main_thread_tasks.hpp"
#include "platform/navigation_policy.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace velmaris::platform {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The browser may start slowly on a busy machine.
constexpr auto startup_timeout = 60s;

// A main-world script context of some frame, as Runtime reports it.
struct script_context {
  // Compared with main_frame_id_, is_default and the view origin in from_main_document(), so
  // binding calls from iframes or non-default worlds can be told apart.
  std::string frame_id;
  std::string origin;
  bool is_default = false;
};

// Scopes a nested main loop: queued tasks and browser events wait for its end.
class nested_loop_scope {
public:
  // With a null client (the browser never started), only the task queue is held.
  nested_loop_scope(main_thread_tasks& tasks, cdp_client* client) : held_tasks_(tasks), client_(client)
  {
    if (client_) client_->hold_dispatch(true);
  }
  ~nested_loop_scope()
  {
    if (client_) client_->hold_dispatch(false);
  }
  nested_loop_scope(const nested_loop_scope&) = delete;
  nested_loop_scope& operator=(const nested_loop_scope&) = delete;

private:
  // As a member, this hold ends after the destructor body, so browser dispatch is released first
  // and queued tasks after it.
  main_thread_tasks::nested_loop held_tasks_;
  cdp_client* client_;
};

class cdp_backend final : public window_backend {
public:
  cdp_backend() = default;
  cdp_backend(const cdp_backend&) = delete;
  cdp_backend& operator=(const cdp_backend&) = delete;
  ~cdp_backend() override;

  void start_early(const window_setup& window, const view_setup& view) override;
  void create(const window_setup& window, const view_setup& view, window_events events) override;
  void run() override;
  void quit() override;
  bool post(std::function<void()> task) override { return tasks_.post(std::move(task)); }
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override
  {
    return tasks_.post_after(delay, std::move(task));
  }

  void show_and_focus() override;
  void minimize() override { window_.request(window_state::minimized); }
  void set_maximized(bool maximized) override
  {
    window_.request(maximized ? window_state::maximized : window_state::normal);
  }
  void set_fullscreen(bool fullscreen) override
  {
    window_.request(fullscreen ? window_state::fullscreen : window_state::normal);
  }
  bool is_maximized() override { return window_.state() == window_state::maximized; }
  bool is_fullscreen() override { return window_.state() == window_state::fullscreen; }
  // The browser offers no move loop over DevTools; the app window keeps its
  // own title bar for moving.
  void begin_move_drag() override {}
  frame_geometry geometry() override { return window_.geometry(); }
  void evaluate_script(const std::string& script) override;

  std::optional<std::string> run_file_dialog(const dialog_spec& spec) override;
  bool copy_files_to_clipboard(const std::vector<std::string>& paths) override;
  std::vector<std::string> clipboard_files() override;

private:
  bool launch(const window_setup& window, const view_setup& view);
  bool start_browser(const window_setup& window);
  bool attach_page();
  bool prepare_page(const window_setup& window);
  bool must(std::string_view method, json params, std::string_view session);
  std::optional<json> ask(std::string_view method, json params, std::string_view session);

  void on_event(const json& message);
  void on_target_created(const json& info);
  void on_context_created(const json& context);
  void on_binding_called(const json& params);
  void on_navigation_requested(const json& params);
  void on_request_paused(const json& params);
  void on_browser_gone();
  static void on_child_exited(GPid pid, gint status, gpointer self);

  bool from_main_document(int context_id) const;

  // Created with the backend. run() runs it, and quit() ends it.
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
  // Set when create() fails, so run() returns without entering the loop. It is also set after the
  // loop ends.
  bool loop_ended_ = false;
  main_thread_tasks tasks_{G_PRIORITY_DEFAULT};
  std::unique_ptr<cdp_client> client_;
  window_events events_;
  view_setup view_;
  navigation_policy navigation_;
  // Cleared in on_child_exited() because the source ends with its child, so the destructor removes
  // only a live watch.
  guint child_watch_ = 0;
  shim_bindings bindings_ = make_shim_bindings();
  const gtk_desktop* desktop_ = nullptr; // GTK dialogs and clipboard, once GTK has reached the display
  bool headless_ = true;
  bool launched_ = false;     // the browser was started (or failed to start)
  bool launch_failed_ = false;
  // Keeps on_close_requested to at most one call. quit() sets it so that an exit after quitting is
  // not reported.
  bool close_reported_ = false;

  std::string target_id_;
  std::string session_id_;
  std::string main_frame_id_;
  // Keyed by Runtime execution-context id. Filled and pruned by the Runtime context events of this
  // session.
  std::map<int, script_context> contexts_;
  std::string followed_link_; // the last link the page itself asked to follow

  // Replaced in create() by a window whose first state follows window.maximized.
  cdp_window window_{window_state::normal};

  std::vector<std::string> local_clipboard_; // without a display: this process's own file list
};

// Starts the browser once, from start_early() or else from create().
bool cdp_backend::launch(const window_setup& window, const view_setup& view)
{
  // std::exchange returns the old flag, so later calls return the first result without starting
  // again. If start_early() failed, create() gets false here.
  if (std::exchange(launched_, true)) return !launch_failed_;
  view_ = view;
  // A desktop module that fails init() counts as absent. With no display, desktop_ stays null and
  // the browser runs headless, with no dialogs.
  if (has_display()) {
    desktop_ = gtk_desktop_module();
    if (desktop_ && !desktop_->init()) desktop_ = nullptr;
  }
  headless_ = view.test_hidden || !desktop_;
  // A write to the pipe of a browser that has just died must fail, not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  launch_failed_ = !start_browser(window);
  return !launch_failed_;
}

void cdp_backend::start_early(const window_setup& window, const view_setup& view) { launch(window, view); }

void cdp_backend::create(const window_setup& window, const view_setup& view, window_events events)
{
  events_ = std::move(events);
  // launch() ignores its arguments after its first call, so view_ is set again to create's view
  // for everything after start-up.
  bool started = launch(window, view);
  view_ = view;
  navigation_ = navigation_policy(view.origin);
  window_ = cdp_window(window.maximized ? window_state::maximized : window_state::normal);

  // Any failed step ends start-up. The && chain skips the later steps once one fails.
  if (!started || !attach_page() || !prepare_page(window)) {
    loop_ended_ = true; // run() returns at once and the host closes
    return;
  }
  // Watching starts only after the blocking setup calls, which read the pipe themselves.
  // start_watching() also dispatches what those calls left queued.
  client_->start_watching();
}

cdp_backend::~cdp_backend()
{
  // Tasks close first. The child watch is removed before the client goes, so on_child_exited()
  // cannot run on a destroyed backend.
  tasks_.close();
  if (child_watch_) g_source_remove(child_watch_);
  client_.reset(); // closing the pipe ends the browser
  g_main_loop_unref(loop_);
}

void cdp_backend::run()
{
  // After a failed create(), the loop is never entered. Closing tasks afterwards stops further
  // posts from being accepted.
  if (!loop_ended_) g_main_loop_run(loop_);
  loop_ended_ = true;
  tasks_.close();
}

void cdp_backend::quit()
{
  close_reported_ = true; // the browser going away now is no longer news
  g_main_loop_quit(loop_);
}

bool cdp_backend::start_browser(const window_setup& window)
{
  // The launch options mark a root run when the effective uid is 0.
  auto arguments = chromium_arguments(window, view_, {.headless = headless_, .as_root = ::geteuid() == 0});
  auto executable = chromium_executable();
  // The browser's own output goes to chromium.log in the profile folder.
  auto browser = launch_chromium(executable, arguments, view_.profile_folder / "chromium.log");
  if (!browser) {
    log_line("[webview] 无法启动浏览器: ", browser.error());
    return false;
  }
  // The watch carries this raw pointer, which is why the destructor removes it.
  child_watch_ = g_child_watch_add(browser->pid, &cdp_backend::on_child_exited, this);
  // Both callbacks capture this. The client is owned by the backend and reset in its destructor.
  client_ = std::make_unique<cdp_client>(
    std::make_unique<cdp_pipe>(browser->to_browser, browser->from_browser),
    [this](const json& message) { on_event(message); }, [this] { on_browser_gone(); });
  return true;
}

// The browser opens one page of its own; the host takes that one.
bool cdp_backend::attach_page()
{
  // If several page targets exist, the loop keeps the last one listed.
  auto is_page = [](const json& info) { return text_member(info, "type") == "page"; };
  if (auto targets = ask("Target.getTargets", json::object(), {}); targets)
    for (const auto& info : member(member(*targets, "result"), "targetInfos"))
      if (is_page(info)) target_id_ = text_member(info, "targetId");
  // The browser may not have opened its page yet: discovery is enabled and a matching
  // Target.targetCreated event is awaited for up to startup_timeout.
  if (target_id_.empty()) {
    must("Target.setDiscoverTargets", {{"discover", true}}, {});
    auto created = client_->wait_for_event(
      [&](const json& event) {
        return text_member(event, "method") == "Target.targetCreated" &&
               is_page(member(member(event, "params"), "targetInfo"));
      },
      startup_timeout);
    if (created) target_id_ = text_member(member(member(*created, "params"), "targetInfo"), "targetId");
  }
  if (target_id_.empty()) {
    log_line("[webview] 浏览器未打开页面: ", "Target.getTargets");
    return false;
  }
  // With flatten, the page's messages travel on the same pipe, tagged with the returned sessionId
  // that on_event() filters on.
  auto attached = ask("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}}, {});
  session_id_ = attached ? text_member(member(*attached, "result"), "sessionId") : std::string();
  if (session_id_.empty()) {
    log_line("[webview] 无法连接页面: ", target_id_);
    return false;
  }
  return true;
}

// Everything the page needs before its first document: the cookie, the
// channel, the creation script, the navigation policy; then the window's
// place and the start page.
bool cdp_backend::prepare_page(const window_setup& window)
{
  const auto& session = session_id_;
  auto tree = ask("Page.getFrameTree", json::object(), session);
  // If the frame tree has no answer, the target id stands in as the main frame id.
  main_frame_id_ = tree ? text_member(member(member(member(*tree, "result"), "frameTree"), "frame"), "id") : "";
  if (main_frame_id_.empty()) main_frame_id_ = target_id_;

  const auto& cookie = view_.cookie;
  // Order matters: the bindings exist before the scripts that run on every new document. Fetch
  // then pauses only Document requests at the Request stage, which on_request_paused() decides on.
  // The cookie is httpOnly and Strict, scoped to the host and port of the view cookie.
  bool ready = must("Runtime.enable", json::object(), session) && must("Page.enable", json::object(), session) &&
               must("Runtime.addBinding", {{"name", bindings_.message}}, session) &&
               must("Runtime.addBinding", {{"name", bindings_.state}}, session) &&
               must("Page.addScriptToEvaluateOnNewDocument",
                    {{"source", page_shim_script(bindings_, view_.origin)}}, session) &&
               must("Page.addScriptToEvaluateOnNewDocument", {{"source", view_.creation_script}}, session) &&
               must("Fetch.enable",
                    {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"},
                                                {"requestStage", "Request"}}})}},
                    session) &&
               must("Network.setCookie",
                    {{"name", cookie.name},
                     {"value", cookie.value},
                     {"url", "http://" + cookie.host + ":" + std::to_string(cookie.port) + "/"},
                     {"path", "/"},
                     {"httpOnly", true},
                     {"sameSite", "Strict"}},
                    session);
  if (!ready) return false;
  // The alpha byte is scaled to the 0–1 range; for example, a = 128 gives about 0.502. From here
  // on, failures are logged but do not stop start-up.
  auto [r, g, b, a] = window.background;
  must("Emulation.setDefaultBackgroundColorOverride",
       {{"color", {{"r", r}, {"g", g}, {"b", b}, {"a", a / 255.0}}}}, session);
  // Keeps Target.targetCreated events coming, so on_target_created() can close windows the page
  // opens.
  must("Target.setDiscoverTargets", {{"discover", true}}, {});
  window_.place(*client_, window, target_id_, session_id_);

  // Not waited for: the navigation answers only after its request has
  // passed the navigation policy, which runs from the main loop.
  client_->command("Page.navigate", {{"url", view_.start_url}}, session, [](const json& reply) {
    // An error reply has no result and is logged as "refused". A result with an empty errorText
    // means the page loaded.
    auto failure = reply_result(reply) ? text_member(*reply_result(reply), "errorText") : std::string("refused");
    if (!failure.empty()) log_line("[webview] 无法载入起始页: ", failure);
  });
  return true;
}

bool cdp_backend::must(std::string_view method, json params, std::string_view session)
{
  auto reply = ask(method, std::move(params), session);
  // Success needs a result and no error. A timeout or closed pipe gives no reply and is logged as
  // "no answer".
  if (reply && reply_result(*reply)) return true;
  auto why = reply ? text_member(member(*reply, "error"), "message") : std::string("no answer");
  log_line("[webview] 浏览器命令失败: ", std::string(method) + ": " + why);
  return false;
}

// Start-up only: a blocking call with the whole reply.
std::optional<json> cdp_backend::ask(std::string_view method, json params, std::string_view session)
{
  // With no client or a closed pipe, there is no wait at all.
  if (!client_ || client_->closed()) return std::nullopt;
  return client_->call(method, std::move(params), session, startup_timeout);
}

void cdp_backend::on_event(const json& message)
{
  auto method = text_member(message, "method");
  const json& params = member(message, "params");
  // Target events come from the browser session, not the page's, so they are checked before the
  // session filter. Losing the page's target or session counts as the browser going away, while a
  // crash is only logged.
  if (method == "Target.targetCreated") {
    on_target_created(member(params, "targetInfo"));
  } else if (method == "Target.targetDestroyed") {
    if (text_member(params, "targetId") == target_id_) on_browser_gone();
  } else if (method == "Target.detachedFromTarget") {
    if (text_member(params, "sessionId") == session_id_) on_browser_gone();
  } else if (method == "Target.targetCrashed") {
    if (text_member(params, "targetId") == target_id_)
      log_line("[webview] 页面进程已退出: ", text_member(params, "status"));
  } else if (text_member(message, "sessionId") != session_id_) {
    return;
  } else if (method == "Runtime.executionContextCreated") {
    on_context_created(member(params, "context"));
  } else if (method == "Runtime.executionContextDestroyed") {
    const json& id = member(params, "executionContextId");
    // A context id that is not an integer is ignored.
    if (id.is_number_integer()) contexts_.erase(id.get<int>());
  } else if (method == "Runtime.executionContextsCleared") {
    contexts_.clear();
  } else if (method == "Runtime.bindingCalled") {
    on_binding_called(params);
  } else if (method == "Page.frameRequestedNavigation") {
    on_navigation_requested(params);
  } else if (method == "Fetch.requestPaused") {
    on_request_paused(params);
  }
}

// Windows the page opens (window.open, target=_blank) never appear.
void cdp_backend::on_target_created(const json& info)
{
  if (text_member(info, "type") != "page" || text_member(info, "targetId") == target_id_) return;
  // Only pages opened by the host's page are closed.
  if (text_member(info, "openerId") != target_id_) return; // opened by someone else, such as a test driver
  client_->command("Target.closeTarget", {{"targetId", text_member(info, "targetId")}});
}

void cdp_backend::on_context_created(const json& context)
{
  const json& id = member(context, "id");
  if (!id.is_number_integer()) return;
  const json& aux = member(context, "auxData");
  const json& is_default = member(aux, "isDefault");
  // A context that reuses an id replaces the earlier entry.
  contexts_[id.get<int>()] = {
    .frame_id = text_member(aux, "frameId"),
    .origin = text_member(context, "origin"),
    .is_default = is_default.is_boolean() && is_default.get<bool>(),
  };
}

bool cdp_backend::from_main_document(int context_id) const
{
  auto found = contexts_.find(context_id);
  // All three must hold. A context from an iframe has a different frame id, and a document from
  // another origin has a different origin, so both are rejected.
  return found != contexts_.end() && found->second.is_default && found->second.frame_id == main_frame_id_ &&
         found->second.origin == view_.origin;
}

void cdp_backend::on_binding_called(const json& params)
{
  const json& context = member(params, "executionContextId");
  // Binding calls from any other context are dropped without a log.
  if (!context.is_number_integer() || !from_main_document(context.get<int>())) return;
  auto name = text_member(params, "name");
  if (name == bindings_.message) {
    if (events_.on_page_message) events_.on_page_message(text_member(params, "payload"));
  } else if (name == bindings_.state) {
    // Resized, or focus gained or lost: the host compares its flags once the
    // window's real state is known.
    window_.refresh([this] {
      if (events_.on_state_event) events_.on_state_event();
    });
  }
}

void cdp_backend::on_navigation_requested(const json& params)
{
  // Only link clicks in the main frame are remembered, for on_request_paused() to compare against.
  if (text_member(params, "frameId") == main_frame_id_ && text_member(params, "reason") == "anchorClick")
    followed_link_ = text_member(params, "url");
}

// The view stays on the host's pages: any other document for the main frame
// is cancelled, and a web link the page followed opens in the default browser.
void cdp_backend::on_request_paused(const json& params)
{
  auto request_id = text_member(params, "requestId");
  auto url = text_member(member(params, "request"), "url");
  // Subframe documents and allowed main-frame URLs always continue.
  bool leaves = text_member(params, "frameId") == main_frame_id_ && !navigation_.may_navigate(url);
  if (!leaves) {
    client_->command("Fetch.continueRequest", {{"requestId", request_id}}, session_id_);
    return;
  }
  client_->command("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session_id_);
  // The remembered link is cleared by every blocked request. If the page clicks a link to a URL
  // and the next blocked request has the same URL, it may open outside. A script navigation or a
  // redirect to a different URL is only cancelled.
  bool followed = std::exchange(followed_link_, std::string()) == url;
  if (followed && navigation_.opens_outside(url) && events_.on_external_navigation) events_.on_external_navigation(url);
}

void cdp_backend::on_browser_gone()
{
  // Pipe close, target loss and child exit can all arrive, but only the first one reports. The
  // argument false tells the host the page is no longer there.
  if (std::exchange(close_reported_, true)) return;
  if (events_.on_close_requested) events_.on_close_requested(false);
}

void cdp_backend::on_child_exited(GPid pid, gint status, gpointer self)
{
  // Static GLib callback: self is the backend given to g_child_watch_add.
  g_spawn_close_pid(pid);
  auto* backend = static_cast<cdp_backend*>(self);
  backend->child_watch_ = 0; // a child watch ends with its child
  if (!backend->close_reported_) {
    // A normal exit is logged as "status N". A process killed by signal 9 is logged as "signal 9".
    auto how = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    log_line("[webview] 浏览器进程已退出: ", how);
  }
  // Does nothing if the close was already reported or quit() ran.
  backend->on_browser_gone();
}

void cdp_backend::show_and_focus()
{
  // A minimized window goes back to the state it had before minimizing, not always to normal.
  if (window_.state() == window_state::minimized) window_.request(window_.state_before_minimized());
  if (client_ && !session_id_.empty()) client_->command("Page.bringToFront", json::object(), session_id_);
}

void cdp_backend::evaluate_script(const std::string& script)
{
  // Before the page is attached, scripts are dropped.
  if (!client_ || session_id_.empty()) return;
  // No reply handler is registered, so the result is never seen.
  client_->command("Runtime.evaluate", {{"expression", script}, {"silent", true}}, session_id_);
}

std::optional<std::string> cdp_backend::run_file_dialog(const dialog_spec& spec)
{
  // Without a desktop module, this returns no choice at once.
  if (!desktop_) return std::nullopt; // no display: nobody could answer a dialog
  // While the dialog's own loop runs, queued tasks and browser events wait, so no handler runs in
  // the middle of the dialog.
  nested_loop_scope nested(tasks_, client_.get());
  return desktop_->choose_file(spec);
}

bool cdp_backend::copy_files_to_clipboard(const std::vector<std::string>& paths)
{
  if (desktop_) return desktop_->copy_files_to_clipboard(paths);
  // Without a display, only absolute paths are accepted. One relative path fails the whole copy
  // and leaves the earlier list in place.
  for (const auto& path : paths)
    if (!std::filesystem::path(path).is_absolute()) return false;
  local_clipboard_ = paths;
  return true;
}

std::vector<std::string> cdp_backend::clipboard_files()
{
  // Without a display, this returns the list that copy_files_to_clipboard() stored.
  if (!desktop_) return local_clipboard_;
  nested_loop_scope nested(tasks_, client_.get());
  return desktop_->clipboard_files();
}

} // namespace

// Returns a backend that has not been started; nothing launches until start_early() or create().
std::unique_ptr<window_backend> make_cdp_backend() { return std::make_unique<cdp_backend>(); }

} // namespace velmaris::platform
