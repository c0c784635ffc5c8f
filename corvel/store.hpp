#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// corvel-state.json: the last update check and the local mirror of feedback
// answers and announcements. Members are written in this order.
struct store_data {
  std::uint64_t last_update_check_ts = 0;
  std::string update_available_version;
  std::string update_url;
  std::string update_changelog;
  std::string update_setup_url;
  std::string update_setup_sha256;
  std::vector<nlohmann::ordered_json> feedback_pending_threads;
  std::vector<std::string> feedback_seen_reply_ids;
  std::map<std::string, std::uint32_t> feedback_reply_show_counts;
  std::vector<nlohmann::ordered_json> feedback_announcements;
  std::vector<std::string> feedback_seen_announcement_ids;
  std::map<std::string, std::uint32_t> feedback_announcement_show_counts;

  bool operator==(const store_data&) const = default;
};

// The record as compact JSON with all twelve members.
std::string store_to_json_text(const store_data& data);
// Any problem (not JSON, not an object, a member of the wrong type, bytes
// after the object) gives the all-default record.
store_data store_from_json_text(std::string_view text);
// Reads the file without any lock; a missing or unreadable file gives defaults.
store_data read_store_file(const std::filesystem::path& state_file);

// The kit's state file shared by every instance of the program. Each change
// is a transaction: the file is re-read under an operating-system lock on
// the companion `.json.lock` file, changed and written back through a
// temporary file that is renamed over it.
class store {
public:
  explicit store(std::filesystem::path state_file);

  store_data load() const;
  // Runs `change` on the freshly loaded record and writes the result. A
  // failed write loses the change silently and leaves the old file.
  void update(const std::function<void(store_data&)>& change);

  const std::filesystem::path& path() const { return state_file_; }
  std::filesystem::path lock_file() const;
  // The temporary file of a transaction: the process id keeps other
  // processes' names apart, the counter this process's own.
  std::filesystem::path temp_file(std::uint64_t counter) const;

  // How the last transaction of this store got on with the file lock.
  enum class lock_outcome { taken, timed_out, unavailable };
  lock_outcome last_lock_outcome() const { return last_lock_outcome_.load(); }

private:
  std::filesystem::path state_file_;
  std::atomic<std::uint64_t> temp_counter_{0};
  std::atomic<lock_outcome> last_lock_outcome_{lock_outcome::unavailable};
  mutable std::mutex mutex_; // serialises this process's loads and transactions on the file
};

} // namespace corvel
