#pragma once
// Helpers shared by the kit's unit tests: temporary folders, child processes
// (the Node stand-in servers and this test program re-run as a worker), a
// hand-driven clock and a background-task runner that tests can wait for.
#include "base/file_read.hpp"
#include "corvel/http_client.hpp"
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvel_test {

namespace fs = std::filesystem;

class temp_folder {
public:
  temp_folder()
  {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("corvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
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

// A process started by a test, with its standard input and output piped.
// Closing its input asks it to end; the destructor waits for it.
class child_process {
public:
  child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {})
  {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~child_process()
  {
    close_input();
    if (output_ >= 0) ::close(output_);
    wait();
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // One line of its output, without the line feed; empty at its end.
  std::string read_line()
  {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void close_input()
  {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Its exit status, or -1 when it did not end normally.
  int wait()
  {
    if (pid_ <= 0) return exit_status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = 0;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
  }

private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int exit_status_ = -1;
};

inline fs::path stand_in_script(const char* name)
{
  return fs::path(__FILE__).parent_path().parent_path() / "api" / "stand-ins" / name;
}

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

// One of the Node stand-in servers of tests/api/stand-ins, run as its own process.
class stand_in {
public:
  explicit stand_in(const char* script, std::vector<std::string> args = {})
  {
    std::vector<std::string> argv{"node", stand_in_script(script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<child_process>(argv);
    auto hello = nlohmann::json::parse(process_->read_line());
    base_ = "http://127.0.0.1:" + std::to_string(hello.at("port").get<int>());
  }
  const std::string& base() const { return base_; }
  nlohmann::json setup(const nlohmann::json& description) { return post_json(base_ + "/__setup", description); }
  nlohmann::json stats() { return get_json(base_ + "/__stats"); }

private:
  std::unique_ptr<child_process> process_;
  std::string base_;
};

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
