#include "corvel/updater.hpp"

#include "base/log.hpp"
#include "base/platform/native_file.hpp"
#include "base/utf8.hpp"
#include "base/digest.hpp"
#include "corvel/http_client.hpp"
#include "corvel/update.hpp"

#include <cstring>
#include <optional>
#include <variant>

namespace corvel {
namespace {

using namespace std::chrono_literals;
using velmaris::first_characters;
using velmaris::log_line;
using velmaris::native_file;
using velmaris::sha256_stream;

constexpr std::uint64_t unverified_minimum_size = 1'048'576;

const char* phase_name(download_phase phase)
{
  switch (phase) {
  case download_phase::idle: return "idle";
  case download_phase::downloading: return "downloading";
  case download_phase::downloaded: return "downloaded";
  case download_phase::failed: return "failed";
  }
  return "idle";
}

nlohmann::ordered_json refusal(std::string_view message) { return {{"ok", false}, {"error", message}}; }

std::string errno_text(int code) { return std::strerror(code); }

std::string checksum_message(std::string_view expected, std::string_view actual)
{
  return "sha256 校验失败（期望 " + std::string(first_characters(expected, 8)) + "…，实际 " +
         std::string(first_characters(actual, 8)) +
         "…）——服务器上的安装包可能已重新构建，请重试；若仍失败，请到官网下载页手动下载";
}

struct checksum_mismatch {
  std::string actual;
};
struct attempt_failure {
  std::string message;
};
using attempt_outcome = std::variant<std::uint64_t, checksum_mismatch, attempt_failure>; // received bytes on success

} // namespace

std::optional<std::string> file_sha256(const std::filesystem::path& path)
{
  auto file = native_file::open(path, native_file::mode::read);
  if (!file) return std::nullopt;
  sha256_stream digest;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    auto read = file->read(buffer.data(), buffer.size());
    if (!read) return std::nullopt;
    if (*read == 0) break;
    digest.add(std::string_view(buffer.data(), *read));
  }
  return digest.hex();
}

updater::updater(const kit_config& config, store& state, spawn_fn spawn, clock_fn clock)
  : config_(config), store_(state), spawn_(std::move(spawn)), clock_(std::move(clock))
{
}

void updater::stop() { stopping_ = true; }

download_state updater::status() const
{
  std::lock_guard lock(mutex_);
  return state_;
}

nlohmann::ordered_json updater::status_json() const
{
  auto state = status();
  return {
    {"phase", phase_name(state.phase)}, {"received", state.received},     {"total", state.total},
    {"version", state.version},         {"path", velmaris::utf8_of(state.path)},   {"error", state.error},
  };
}

nlohmann::ordered_json updater::request_download(download_request request)
{
  if (request.url.empty() || request.version.empty() || request.sha256.empty()) {
    auto stored = store_.load(); // the page may start from the result it got at start-up
    if (request.url.empty()) request.url = stored.update_setup_url;
    if (request.version.empty()) request.version = stored.update_available_version;
    if (request.sha256.empty()) request.sha256 = stored.update_setup_sha256;
  }
  if (!request.url.starts_with(config_.allowed_download_prefix)) return refusal("下载地址不在允许列表内");
  if (request.url.empty() || request.version.empty() || unusable_version(request.version))
    return refusal("缺少 url 或 version");

  auto already_downloading = [&] {
    std::lock_guard lock(mutex_);
    return state_.phase == download_phase::downloading && state_.version == request.version;
  };
  if (already_downloading()) return {{"ok", true}};

  auto installer = installer_path(config_, request.version);
  std::error_code ec;
  if (std::filesystem::exists(installer, ec)) {
    auto size = std::filesystem::file_size(installer, ec);
    if (ec) size = 0;
    bool present = false;
    if (!request.sha256.empty()) {
      auto digest = file_sha256(installer);
      present = digest && *digest == request.sha256;
    } else {
      present = size > unverified_minimum_size;
    }
    if (present) {
      with_state([&](download_state& state) {
        state = download_state{download_phase::downloaded, request.url, request.version, installer, size, size, {}};
      });
      return {{"ok", true}};
    }
  }

  // The hash above ran without the lock, so look again before starting.
  {
    std::lock_guard lock(mutex_);
    if (state_.phase == download_phase::downloading && state_.version == request.version) return {{"ok", true}};
    state_ = download_state{download_phase::downloading, request.url, request.version, installer, 0, 0, {}};
  }
  spawn_([this, url = request.url, version = request.version, sha256 = request.sha256, installer] {
    run_download(url, version, sha256, installer);
  });
  return {{"ok", true}};
}

void updater::fail(const std::filesystem::path& partial, const std::string& message)
{
  log_line("[update] 下载失败: ", message);
  with_state([&](download_state& state) {
    state.phase = download_phase::failed;
    state.error = message;
  });
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
}

void updater::run_download(std::string url, std::string version, std::string sha256, std::filesystem::path installer)
{
  auto partial = partial_path(installer);

  auto attempt = [&]() -> attempt_outcome {
    std::optional<native_file> file;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    sha256_stream digest;
    stream_handlers handlers{
      .on_response =
        [&](long, std::int64_t length) {
          total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
          with_state([&](download_state& state) { state.total = total; });
          std::error_code ignored;
          std::filesystem::create_directories(config_.update_folder, ignored);
          auto made = native_file::open(partial, native_file::mode::write_truncate);
          if (made) file = std::move(*made);
          else failure = "创建临时文件失败: " + errno_text(made.error());
          return !failure;
        },
      .on_piece =
        [&](std::string_view piece) {
          if (int code = file->write_all(piece); code != 0) {
            failure = "写盘失败: " + errno_text(code);
            return false;
          }
          digest.add(piece);
          received += piece.size();
          with_state([&](download_state& state) { state.received = received; });
          return true;
        },
      .keep_going = [this] { return !stopping_; },
    };
    auto fetched = http_stream_get(url, 15s, 30s, handlers);
    if (!fetched) {
      const auto& error = fetched.error();
      switch (error.kind) {
      case http_failure::client: return attempt_failure{"HTTP 客户端构造失败: " + error.message};
      case http_failure::send: return attempt_failure{"请求失败: " + error.message};
      case http_failure::server_status: return attempt_failure{"服务器返回错误: " + error.message};
      case http_failure::transfer: return attempt_failure{"传输中断: " + error.message};
      case http_failure::stopped: return attempt_failure{failure.value_or("传输中断")};
      }
    }
    if (!file) return attempt_failure{"创建临时文件失败: the response never started"}; // not reached: a response always starts
    if (int code = file->close(); code != 0) return attempt_failure{"刷盘失败: " + errno_text(code)};
    if (total != 0 && received != total)
      return attempt_failure{"下载不完整（已接收 " + std::to_string(received) + " / 应为 " + std::to_string(total) +
                             " 字节），请重试"};
    if (!sha256.empty()) {
      auto actual = digest.hex();
      if (actual != sha256) return checksum_mismatch{actual};
    }
    return received;
  };

  for (int attempts = 1;; ++attempts) {
    auto outcome = attempt();
    if (auto* failure = std::get_if<attempt_failure>(&outcome)) return fail(partial, failure->message);
    if (auto* mismatch = std::get_if<checksum_mismatch>(&outcome)) {
      auto message = checksum_message(sha256, mismatch->actual);
      if (attempts >= 2) return fail(partial, message);
      auto checked = check_for_update(config_);
      if (!checked) {
        log_line("[update] 校验失败后重新检查也失败: ", checked.error());
        return fail(partial, message);
      }
      record_check(store_, *checked, clock_());
      if (checked->latest_version != version)
        return fail(partial, message + "；服务器上已有更新的版本 v" + checked->latest_version + "，请重新检查更新后重试");
      if (checked->setup_sha256 == sha256) return fail(partial, message);
      log_line("[update] 校验值已过期（本地 " + std::string(first_characters(sha256, 8)) + "… → 服务器 " +
               std::string(first_characters(checked->setup_sha256, 8)) + "…），换新值重试");
      with_state([](download_state& state) {
        state.received = 0;
        state.total = 0;
      });
      sha256 = checked->setup_sha256;
      continue;
    }
    auto received = std::get<std::uint64_t>(outcome);
    std::error_code ec;
    std::filesystem::rename(partial, installer, ec);
    if (ec) return fail(partial, "重命名失败: " + ec.message());
    with_state([&](download_state& state) {
      state.phase = download_phase::downloaded;
      state.path = installer;
    });
    log_line("[update] 下载完成: v" + version + "（" + std::to_string(received) + " 字节）");
    return;
  }
}

} // namespace corvel
