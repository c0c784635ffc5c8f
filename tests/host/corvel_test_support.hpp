#pragma once
// Helpers shared by the kit's unit tests: temporary folders, child processes
// (the Node stand-in servers and this test program re-run as a worker), a
// hand-driven clock and a background-task runner that tests can wait for.
#include "base/file_read.hpp"
#include "base/platform/process.hpp"
#include "child_process.hpp"
#include "corvel/http_client.hpp"
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvel_test {

namespace fs = std::filesystem;

class temp_folder {
public:
  temp_folder()
  {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("corvel-test-" + std::to_string(velmaris::current_process_id()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~temp_folder()
  {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view bytes)
{
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) { return velmaris::read_file(path).value_or(""); }

using velmaris::test_support::child_process;

inline nlohmann::json post_json(const std::string& url, const nlohmann::json& body)
{
  auto answer = corvel::http_post_json(url, body.dump(), std::chrono::seconds(10));
  if (!answer) throw std::runtime_error("stand-in unreachable: " + answer.error().message);
  return nlohmann::json::parse(answer->body);
}

inline nlohmann::json get_json(const std::string& url)
{
  auto answer = corvel::http_get(url, std::chrono::seconds(10));
  if (!answer) throw std::runtime_error("stand-in unreachable: " + answer.error().message);
  return nlohmann::json::parse(answer->body);
}

// Polls until `done` holds; gives up (false) only when something is broken.
template <typename F>
bool wait_until(F done)
{
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// One of the Node stand-in servers of tests/api/stand-ins, run as its own
// process (stand-ins/run-alone.mjs). Its port file lies in the working folder
// under a relative name, which Node reads the same way when this program runs
// under Wine; removing the file ends the stand-in.
class stand_in {
public:
  explicit stand_in(const char* script, std::vector<std::string> args = {})
  {
    static std::atomic<int> count{0};
    port_file_ = "stand-in-" + std::to_string(velmaris::current_process_id()) + "-" + std::to_string(++count) + ".json";
    std::vector<std::string> argv{velmaris::test_support::node_program(), velmaris::test_support::stand_in_script(script)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--port-file", port_file_});
    process_ = std::make_unique<child_process>(argv);
    if (!wait_until([&] { return fs::exists(port_file_); }))
      throw std::runtime_error("the stand-in " + std::string(script) + " never wrote its port");
    auto hello = nlohmann::json::parse(read_file(port_file_));
    base_ = "http://127.0.0.1:" + std::to_string(hello.at("port").get<int>());
  }
  ~stand_in()
  {
    std::error_code ignored;
    fs::remove(port_file_, ignored);
  }
  stand_in(const stand_in&) = delete;
  stand_in& operator=(const stand_in&) = delete;

  const std::string& base() const { return base_; }
  nlohmann::json setup(const nlohmann::json& description) { return post_json(base_ + "/__setup", description); }
  nlohmann::json stats() { return get_json(base_ + "/__stats"); }

private:
  std::string port_file_;
  std::unique_ptr<child_process> process_; // waited for after the port file is gone
  std::string base_;
};

// A clock the test sets by hand.
struct manual_clock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
  corvel::clock_fn function() const
  {
    return [now = now] { return now->load(); };
  }
  void set(std::uint64_t seconds) { now->store(seconds); }
  void advance(std::uint64_t seconds) { now->fetch_add(seconds); }
};

// Background tasks run on their own threads; wait_all() joins them,
// including tasks started by tasks.
class task_runner {
public:
  ~task_runner() { wait_all(); }
  corvel::spawn_fn function()
  {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      ++started_;
      threads_.emplace_back(std::move(task));
    };
  }
  void wait_all()
  {
    while (true) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& thread : batch) thread.join();
    }
  }
  int started() const
  {
    std::lock_guard lock(mutex_);
    return started_;
  }

private:
  mutable std::mutex mutex_; // guards threads_ and started_
  std::vector<std::thread> threads_;
  int started_ = 0;
};

// A kit configuration for a temporary data folder and a stand-in base.
inline corvel::kit_config test_config(const fs::path& data_folder, const std::string& update_base = "http://127.0.0.1:9",
                                      const std::string& feedback_base = "http://127.0.0.1:9")
{
  corvel::kit_config config;
  config.app_id = "velmaris";
  config.app_name = "Velmaris";
  config.version = "1.0.9";
  config.feedback_secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  config.feedback_endpoint = feedback_base + "/feedback/device";
  config.manifest_url = update_base + "/api/latest.json";
  config.download_page_url = "https://velmaris.example/download.html";
  config.download_base = update_base + "/download";
  config.allowed_download_prefix = update_base + "/";
  config.update_folder = data_folder / "update";
  config.state_file = data_folder / "corvel-state.json";
  return config;
}

} // namespace corvel_test
