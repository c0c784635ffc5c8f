#pragma once
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"
#include "corvel/store.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace corvel {

enum class download_phase { idle, downloading, downloaded, failed };

// Where the current or last installer download is. In memory only.
struct download_state {
  download_phase phase = download_phase::idle;
  std::string url;
  std::string version;
  std::filesystem::path path;
  std::uint64_t received = 0;
  std::uint64_t total = 0; // 0 when the server announced no length
  std::string error;
};

struct download_request {
  std::string url;
  std::string version;
  std::string sha256;
};

// Downloads installers into the update folder, one task per started
// download, all publishing into one state record.
class updater {
public:
  updater(const kit_config& config, store& state, spawn_fn spawn, clock_fn clock);

  // The /_update/download steps; answers { ok } or { ok: false, error }.
  nlohmann::ordered_json request_download(download_request request);
  download_state status() const;
  nlohmann::ordered_json status_json() const;
  // A download under way ends as a failure at its next piece or progress
  // report (at least once a second); none starts any more.
  void stop();

private:
  void run_download(std::string url, std::string version, std::string sha256, std::filesystem::path installer);
  void fail(const std::filesystem::path& partial, const std::string& message);
  template <typename F>
  void with_state(F&& change)
  {
    std::lock_guard lock(mutex_);
    change(state_);
  }

  const kit_config& config_;
  store& store_;
  spawn_fn spawn_;
  clock_fn clock_;
  mutable std::mutex mutex_; // guards state_
  download_state state_;
  std::atomic<bool> stopping_{false};
};

// The SHA-256 of a file read in 64 KiB pieces, or nothing on a read error.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

} // namespace corvel
