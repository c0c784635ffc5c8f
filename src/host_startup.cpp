#include "host_startup.hpp"

#include "base/app_version.hpp"
#include "base/log.hpp"
#include "base/platform/native_file.hpp"
#include "base/store_file.hpp"
#include "base/utf8.hpp"
#include "corvel/lib.hpp"
#include "data_folder.hpp"
#include "document_bookkeeping.hpp"
#include "document_reader.hpp"
#include "host_state.hpp"
#include "hwid.hpp"
#include "initial_file.hpp"
#include "installation_kind.hpp"
#include "kit_setup.hpp"
#include "page_bridge.hpp"
#include "platform/file_system.hpp"
#include "prefs_store.hpp"
#include "profile_cleanup.hpp"
#include "script_text.hpp"
#include "server/api_routes.hpp"
#include "server/asset_routes.hpp"
#include "server/embedded_assets.hpp"
#include "server/listener.hpp"
#include "shared_stores.hpp"
#include "window_geometry.hpp"

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <limits>
#include <thread>

namespace velmaris {
namespace {

namespace net = boost::asio;

constexpr std::uint16_t first_port = 3461;
constexpr std::string_view creation_script =
  "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> window.chrome.webview.postMessage(s) }) });";

platform::rgba window_background(const nlohmann::json& prefs)
{
  auto appearance = prefs.find("appearance");
  bool light = appearance != prefs.end() && appearance->is_string() && *appearance == "light";
  return light ? platform::rgba{245, 245, 247, 255} : platform::rgba{30, 30, 36, 255};
}

app_config prepare_config(const std::filesystem::path& folder)
{
  auto identity = device_identity(read_machine_id(), read_volume_serial(), device_identity_key());
  app_config config;
  auto saved = update_config(folder, config, [&](app_config& current) {
    if (current.hw_device_id != identity) current.hw_device_id = identity;
    if (current.usage_count < std::numeric_limits<std::uint32_t>::max()) ++current.usage_count;
  });
  if (!saved) log_line("[config] 设备身份落盘失败（不影响使用）: ", saved.error());
  return config;
}

std::optional<initial_file> pick_initial_file(int argc, char** argv, const nlohmann::json& prefs,
                                              const std::filesystem::path& folder, app_config& config)
{
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  initial_file_inputs inputs{
    .argument = argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt,
    .working_dir = ec ? std::nullopt : std::optional(cwd),
    .prefs = prefs,
  };
  return choose_initial_file(inputs, config, [&](const app_config& changed) { return save_config(folder, changed); });
}

// The text handed to the page with __openInitialFile, or nothing.
std::optional<std::string> initial_payload(host_state& state, const std::optional<initial_file>& chosen)
{
  if (!chosen) return std::nullopt;
  auto path_text = utf8_of(chosen->path);
  auto read = read_document(path_text);
  if (read) {
    if (read->version) remember_document_version(state, path_text, *read->version);
    return escape_line_separators(read->document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  log_line("[init] 读取初始文件失败: ", read.error());
  if (!chosen->from_command_line) return std::nullopt;
  nlohmann::ordered_json failure{{"kind", "error"},
                                 {"name", utf8_of(chosen->path.filename())},
                                 {"path", path_text},
                                 {"message", read.error()}};
  return escape_line_separators(failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

server::placeholder_values current_placeholders(const std::filesystem::path& folder, const corvel::kit_config& kit)
{
  auto config = load_config(folder); // from disk, so that every instance's latest count shows
  return {
    .app_version = std::string(app_version),
    .device_id = config.hw_device_id,
    .usage_count = std::to_string(config.usage_count),
    .is_portable = installation_is_portable() ? "true" : "false",
    .has_update_json = corvel::stored_update_notice_json(kit),
  };
}

// Writes the launch token where tests and tools of this user can read it.
void write_launch_token(const std::filesystem::path& profile, const std::string& token)
{
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  auto file = profile / "launch-token";
  auto written = native_file::open(file, native_file::mode::write_truncate);
  if (!written) return;
  written->restrict_to_owner();
  written->write_all(token);
}

// The kit and the threads of its network tasks, which block on their
// transfers and so do not share the request handlers' pool. Stopping (also
// when start-up gives up early) waits for the tasks before the kit goes.
struct kit_runner {
  net::thread_pool tasks{4};
  std::unique_ptr<corvel::kit> services;

  void stop()
  {
    if (services) services->stop();
    tasks.join();
    services.reset();
  }
  ~kit_runner() { stop(); }
};

const char* env_or_empty(const char* name)
{
  const char* value = std::getenv(name);
  return value ? value : "";
}

} // namespace

int run_host(int argc, char** argv)
{
  platform::keep_running_past_file_size_limit();
  auto folder = data_folder();

  // The view's browser boots while the host writes its start count, reads
  // its stores and starts its server: it needs only the window's place and
  // the profile folder, both known from what is on disk already.
  auto prefs = load_prefs(folder);
  bool test_hidden = std::getenv("VELMARIS_TEST_HIDDEN") != nullptr;
  auto window = restored_window(load_config(folder));
  window.title = "Velmaris";
  window.background = window_background(prefs);
  window.icon_png = std::string(server::find_asset("icon.png").value_or(""));
  auto profile = instance_profile_folder(folder);
  std::error_code profile_error;
  std::filesystem::create_directories(profile, profile_error);
  auto backend = platform::make_window_backend();
  backend->start_early(window, {.profile_folder = profile,
                                .remote_debug_port = env_or_empty("VELMARIS_REMOTE_DEBUG"),
                                .test_hidden = test_hidden});

  auto config = prepare_config(folder);
  auto chosen = pick_initial_file(argc, argv, prefs, folder, config);

  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  net::io_context io(static_cast<int>(workers));
  net::thread_pool blocking_pool(std::max(4u, workers * 2));
  net::post(blocking_pool, [folder] {
    remove_stale_profiles(folder);
    remove_abandoned_temp_files(folder); // what killed instances' saves left behind
  });

  host_state state;
  state.data_folder = folder;
  state.config.with([&](app_config& current) { current = config; });
  state.prefs.with([&](nlohmann::json& current) { current = prefs; });
  state.library.with([&](library_data& current) { current = load_library(folder); });

  auto kit = make_kit_config(folder);
  kit_runner kit_run;
  kit_run.services = std::make_unique<corvel::kit>(kit, corvel::kit_host{
    .spawn = [&tasks = kit_run.tasks](std::function<void()> task) { net::post(tasks, std::move(task)); },
    .identity = [folder] {
      auto current = load_config(folder); // read afresh for every feedback request
      return corvel::device_identity{"", current.hw_device_id, current.usage_count};
    },
  });
  auto& kit_services = *kit_run.services;
  kit_services.clean_update_folder();
  kit_services.start_background_check();

  auto acceptor = server::bind_loopback(io, first_port);
  if (!acceptor) {
    log_line("[server] ", acceptor.error());
    return EXIT_FAILURE;
  }
  auto port = acceptor->local_endpoint().port();
  server::request_guard guard(port, server::make_launch_token());
  server::router routes;
  server::add_asset_routes(routes, [folder, kit] { return current_placeholders(folder, kit); });
  server::add_api_routes(routes, state);
  corvel::add_kit_routes(routes, kit_services);
  std::make_shared<server::listener>(io, std::move(*acceptor), routes, guard, blocking_pool)->start();
  std::vector<std::thread> runtime;
  for (unsigned i = 0; i < workers; ++i) runtime.emplace_back([&io] { io.run(); });

  auto payload = initial_payload(state, chosen);
  if (chosen) record_document_use(state, utf8_of(chosen->path)); // read or not, it counts as used
  auto bridge = std::make_shared<page_bridge>(state, *backend, test_hidden, std::move(payload));
  state.event_loop.with([&](auto& loop) { loop = bridge; });
  bridge->start_show_fallback();

  write_launch_token(profile, guard.token());
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  platform::view_setup view{
    .profile_folder = profile,
    .start_url = origin + "/",
    .origin = origin,
    .creation_script = std::string(creation_script),
    .cookie = {std::string(server::launch_cookie_name), guard.token(), "127.0.0.1", port},
    .remote_debug_port = env_or_empty("VELMARIS_REMOTE_DEBUG"),
    .test_hidden = test_hidden,
  };
  backend->create(window, view, bridge->events());
  backend->run();
  bridge->close_application(); // when the loop ended by itself: the geometry is saved all the same

  // The loop has ended and the window is hidden. The process stops in this order:
  // 1. the server: no new requests; those under way finish (a dialog they
  //    wait for answers nothing now);
  io.stop();
  for (auto& thread : runtime) thread.join();
  blocking_pool.join();
  // 2. the kit: a download stops; checks and reports under way finish within
  //    their time limits;
  kit_run.stop();
  // 3. the window: the bridge lets go of it, then the window and the view go.
  state.event_loop.with([](auto& loop) { loop.reset(); });
  bridge.reset();
  backend.reset();
  return EXIT_SUCCESS;
}

} // namespace velmaris
