// velmaris-webkit.so: the GTK 3 window with its WebKitGTK 4.1 view.
#include "base/log.hpp"
#include "platform/gtk/clipboard_files.hpp"
#include "platform/gtk/file_chooser.hpp"
#include "platform/gtk_modules.hpp"
#include "platform/main_thread_tasks.hpp"
#include "platform/navigation_policy.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

namespace velmaris::platform {
namespace {

constexpr const char* message_handler_name = "velmaris";

GdkRGBA to_gdk(rgba colour)
{
  return {colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
}

// A CSS colour without the locale's decimal separator: rgba(30,30,36,1.000).
std::string css_colour(rgba colour)
{
  unsigned thousandths = (colour.a * 1000u + 127u) / 255u;
  std::string fraction = std::to_string(thousandths % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return "rgba(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," + std::to_string(colour.b) + "," +
         std::to_string(thousandths / 1000) + "." + fraction + ")";
}

// Whether the machine has a GPU that WebKit could composite with: a DRM
// render node. Without one (a virtual X server, a remote display, many
// virtual machines) WebKit composites through a software OpenGL, and every
// edit of a large map took 2 to 12 times as long as drawing without it.
bool has_gpu_render_node()
{
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// WebKit's user-script patterns know no ports: "http://127.0.0.1:3461"
// becomes "http://127.0.0.1/*". Navigation never leaves our origin, and
// messages are taken only from a page on it, port included.
std::string user_script_pattern(std::string_view origin)
{
  auto host_start = origin.find("://");
  if (host_start == std::string_view::npos) return std::string(origin) + "/*";
  host_start += 3;
  auto host_end = origin.find_first_of(":/", host_start);
  return std::string(origin.substr(0, host_end)) + "/*";
}

// Defines window.chrome.webview.postMessage over WebKit's message handler,
// so that the creation script that follows finds the channel it expects.
std::string bridge_shim()
{
  return std::string("(() => { const handler = window.webkit.messageHandlers.") + message_handler_name +
         "; window.chrome = window.chrome || {}; window.chrome.webview = { postMessage: s => "
         "handler.postMessage(String(s)) }; })();\n";
}

class gtk_backend final : public window_backend {
public:
  gtk_backend();
  ~gtk_backend() override;

  void create(const window_setup& window, const view_setup& view, window_events events) override;
  void run() override;
  void quit() override;
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  void show_and_focus() override;
  void minimize() override;
  void set_maximized(bool maximized) override;
  void set_fullscreen(bool fullscreen) override;
  bool is_maximized() override { return maximized_; }
  bool is_fullscreen() override { return fullscreen_; }
  void begin_move_drag() override;
  frame_geometry geometry() override;
  void evaluate_script(const std::string& script) override;

  std::optional<std::string> run_file_dialog(const dialog_spec& spec) override;
  bool copy_files_to_clipboard(const std::vector<std::string>& paths) override;
  std::vector<std::string> clipboard_files() override;

private:
  void create_window(const window_setup& setup);
  void create_view(const window_setup& window, const view_setup& setup);
  void add_page_scripts(const view_setup& setup);
  void set_launch_cookie(const launch_cookie& cookie);
  void allocate_hidden_window(const window_setup& setup);
  int scale_factor() const;

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_event(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer self);

  main_thread_tasks tasks_{G_PRIORITY_DEFAULT_IDLE};
  window_events events_;
  navigation_policy navigation_;
  std::string start_url_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GCancellable* cookie_cancel_ = nullptr;

  // The last requested state: GTK and the window manager apply it later, and
  // window-state-event brings the state they settled on.
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool page_alive_ = true;
  int last_width_ = 0;
  int last_height_ = 0;
};

gtk_backend::gtk_backend()
{
  g_set_prgname("velmaris");
  g_set_application_name("Velmaris");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("[window] 无法连接到桌面显示");
}

gtk_backend::~gtk_backend()
{
  tasks_.close();
  if (cookie_cancel_) {
    g_cancellable_cancel(cookie_cancel_);
    g_object_unref(cookie_cancel_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, message_handler_name);
    g_object_unref(content_);
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (context_) g_object_unref(context_);
  if (data_manager_) g_object_unref(data_manager_);
}

void gtk_backend::create(const window_setup& window, const view_setup& view, window_events events)
{
  events_ = std::move(events);
  navigation_ = navigation_policy(view.origin);
  start_url_ = view.start_url;
  create_window(window);
  create_view(window, view);
  allocate_hidden_window(window);
  set_launch_cookie(view.cookie); // the start page loads once the cookie is in place
}

void gtk_backend::create_window(const window_setup& setup)
{
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, setup.title.c_str());
  gtk_window_set_decorated(window, FALSE);

  int scale = scale_factor();
  if (setup.client_size)
    gtk_window_set_default_size(window, static_cast<int>(setup.client_size->first) / scale,
                                static_cast<int>(setup.client_size->second) / scale);
  else
    gtk_window_set_default_size(window, 1280, 800);
  GdkGeometry hints{};
  hints.min_width = setup.min_width;
  hints.min_height = setup.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (setup.position) gtk_window_move(window, setup.position->first / scale, setup.position->second / scale);
  if (setup.maximized) {
    gtk_window_maximize(window);
    maximized_ = true;
  }

  if (!setup.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(setup.icon_png.data()),
                                           setup.icon_png.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr); // always closed, even after a failed write
    if (written && closed) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
  }

  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + css_colour(setup.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_event), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_event), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state_event), this);
}

void gtk_backend::create_view(const window_setup& window, const view_setup& setup)
{
  auto data_dir = setup.profile_folder.string();
  auto cache_dir = (setup.profile_folder / "cache").string();
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  content_ = webkit_user_content_manager_new();
  add_page_scripts(setup);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, !setup.remote_debug_port.empty());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, nullptr));
  g_object_unref(settings);

  GdkRGBA background = to_gdk(window.background);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

// The page lays itself out while the window is still hidden, and a hidden
// GTK window has no size yet: hand the view the size the window will show
// with, so that the page does not start in a 0 x 0 viewport.
void gtk_backend::allocate_hidden_window(const window_setup& setup)
{
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
  if (setup.maximized) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      width = area.width;
      height = area.height;
    }
  }
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(window_, nullptr, &natural); // GTK wants a size request before an allocation
  GtkAllocation allocation{0, 0, std::max(width, setup.min_width), std::max(height, setup.min_height)};
  gtk_widget_size_allocate(window_, &allocation);
}

void gtk_backend::add_page_scripts(const view_setup& setup)
{
  std::string detailed = std::string("script-message-received::") + message_handler_name;
  g_signal_connect(content_, detailed.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, message_handler_name);

  std::string source = bridge_shim() + setup.creation_script;
  std::string allowed = user_script_pattern(setup.origin);
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void gtk_backend::set_launch_cookie(const launch_cookie& launch)
{
  SoupCookie* cookie = soup_cookie_new(launch.name.c_str(), launch.value.c_str(), launch.host.c_str(), "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  cookie_cancel_ = g_cancellable_new();
  webkit_cookie_manager_add_cookie(webkit_website_data_manager_get_cookie_manager(data_manager_), cookie,
                                   cookie_cancel_, on_cookie_added, this);
  soup_cookie_free(cookie);
}

void gtk_backend::run()
{
  gtk_main();
  tasks_.close();
}

void gtk_backend::quit()
{
  if (window_) gtk_widget_hide(window_);
  gtk_main_quit();
}

bool gtk_backend::post(std::function<void()> task) { return tasks_.post(std::move(task)); }

bool gtk_backend::post_after(std::chrono::milliseconds delay, std::function<void()> task)
{
  return tasks_.post_after(delay, std::move(task));
}

void gtk_backend::show_and_focus()
{
  // Shown once: a later request (the start-up fallback after the page was
  // quicker) must not pull the window back to the front.
  if (gtk_widget_get_visible(window_)) return;
  gtk_window_present(GTK_WINDOW(window_));
}

void gtk_backend::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void gtk_backend::set_maximized(bool maximized)
{
  maximized_ = maximized;
  if (maximized)
    gtk_window_maximize(GTK_WINDOW(window_));
  else
    gtk_window_unmaximize(GTK_WINDOW(window_));
}

void gtk_backend::set_fullscreen(bool fullscreen)
{
  fullscreen_ = fullscreen;
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void gtk_backend::begin_move_drag()
{
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

frame_geometry gtk_backend::geometry()
{
  int scale = scale_factor();
  gint width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {
    .client_width = static_cast<std::uint32_t>(std::max(width, 0) * scale),
    .client_height = static_cast<std::uint32_t>(std::max(height, 0) * scale),
    .x = x * scale,
    .y = y * scale,
  };
}

void gtk_backend::evaluate_script(const std::string& script)
{
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::optional<std::string> gtk_backend::run_file_dialog(const dialog_spec& spec)
{
  main_thread_tasks::nested_loop nested(tasks_);
  return run_file_chooser(GTK_WINDOW(window_), spec);
}

bool gtk_backend::copy_files_to_clipboard(const std::vector<std::string>& paths) { return set_clipboard_files(paths); }

std::vector<std::string> gtk_backend::clipboard_files()
{
  main_thread_tasks::nested_loop nested(tasks_);
  return read_clipboard_files();
}

int gtk_backend::scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

gboolean gtk_backend::on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  if (self->events_.on_close_requested) self->events_.on_close_requested(self->page_alive_);
  return TRUE; // the host closes through its close routine
}

gboolean gtk_backend::on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    if (self->events_.on_state_event) self->events_.on_state_event();
  }
  return FALSE;
}

gboolean gtk_backend::on_focus_event(GtkWidget*, GdkEventFocus*, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  if (self->events_.on_state_event) self->events_.on_state_event();
  return FALSE;
}

gboolean gtk_backend::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  constexpr auto watched = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if ((event->changed_mask & watched) && self->events_.on_state_event) self->events_.on_state_event();
  return FALSE;
}

void gtk_backend::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !self->navigation_.on_origin(uri)) return; // only our own page talks to the host
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  if (self->events_.on_page_message) self->events_.on_page_message(message);
}

gboolean gtk_backend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = target ? target : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->navigation_.may_navigate(uri)) return FALSE;

  // Everything else stays out of the view: new windows, other sites, and the
  // file:// address of a file dropped onto the page. A link the user
  // followed to another site opens in the default browser instead.
  webkit_policy_decision_ignore(decision);
  if (self->navigation_.opens_outside(uri) && webkit_navigation_action_is_user_gesture(action) &&
      self->events_.on_external_navigation)
    self->events_.on_external_navigation(uri);
  return TRUE;
}

GtkWidget* gtk_backend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean gtk_backend::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                      gpointer)
{
  // The page draws its own menus; text fields keep the view's cut, copy and paste.
  return !webkit_hit_test_result_context_is_editable(hit);
}

void gtk_backend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
  auto* self = static_cast<gtk_backend*>(data);
  self->page_alive_ = false;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded memory limit"
                                                                          : "terminated by API";
  log_line("[webview] 页面进程已退出: ", why);
}

void gtk_backend::on_cookie_added(GObject* manager, GAsyncResult* result, gpointer data)
{
  GError* error = nullptr;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error); // the backend is gone
    return;
  }
  auto* self = static_cast<gtk_backend*>(data);
  if (error) {
    // The server refuses the page without the cookie; the page's refusal is
    // still shown rather than an empty window.
    log_line("[webview] 设置启动 Cookie 失败: ", error->message);
    g_error_free(error);
  }
  webkit_web_view_load_uri(self->view_, self->start_url_.c_str());
}

} // namespace
} // namespace velmaris::platform

extern "C" {
__attribute__((visibility("default"))) int velmaris_module_interface() { return velmaris::platform::gtk_module_interface; }
__attribute__((visibility("default"))) velmaris::platform::window_backend* velmaris_make_webkit_backend()
{
  return new velmaris::platform::gtk_backend();
}
}
