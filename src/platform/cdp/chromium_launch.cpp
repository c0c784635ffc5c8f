#include "platform/cdp/chromium_launch.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace velmaris::platform {
namespace {

constexpr const char* default_chromium = "/usr/bin/chromium";

// Flags that keep the browser from reaching for the (closed) network, the
// GPU and first-run screens.
constexpr const char* quiet_flags[] = {
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  "--disable-gpu",
  "--password-store=basic", // no keyring prompt for the profile's cookie store
};

std::string size_argument(const window_setup& window)
{
  auto [width, height] = window.client_size.value_or(std::pair<std::uint32_t, std::uint32_t>{1280, 800});
  return "--window-size=" + std::to_string(width) + "," + std::to_string(height);
}

std::string error_text(const char* what)
{
  return std::string(what) + ": " + std::strerror(errno);
}

void close_pair(int (&fds)[2])
{
  ::close(fds[0]);
  ::close(fds[1]);
}

// Child side of the fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* executable, char* const* argv, pid_t host, int commands, int answers,
                             int null_fd, int log_fd)
{
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != host) _exit(1); // the host is already gone

  // Out of the way of 3 and 4 first, so that neither dup2 overwrites the other.
  int read_end = fcntl(commands, F_DUPFD, 10);
  int write_end = fcntl(answers, F_DUPFD, 10);
  if (read_end < 0 || write_end < 0) _exit(126);
  if (dup2(null_fd, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0) _exit(126);
  if (dup2(read_end, 3) < 0 || dup2(write_end, 4) < 0) _exit(126);
  close_range(5, ~0u, 0);
  execv(executable, argv);
  _exit(127);
}

} // namespace

std::vector<std::string> chromium_arguments(const window_setup& window, const view_setup& view, chromium_mode mode)
{
  std::vector<std::string> args{
    "--user-data-dir=" + view.profile_folder.string(),
    "--remote-debugging-pipe",
  };
  if (!view.remote_debug_port.empty()) {
    args.insert(args.end(), {"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
                             "--autoplay-policy=no-user-gesture-required",
                             "--remote-debugging-port=" + view.remote_debug_port});
    if (view.test_hidden)
      args.insert(args.end(), {"--disable-backgrounding-occluded-windows", "--disable-background-timer-throttling",
                               "--disable-renderer-backgrounding"});
  }
  args.insert(args.end(), std::begin(quiet_flags), std::end(quiet_flags));
  if (mode.as_root) args.emplace_back("--no-sandbox");
  args.push_back(size_argument(window));
  if (window.position)
    args.push_back("--window-position=" + std::to_string(window.position->first) + "," +
                   std::to_string(window.position->second));
  if (mode.headless) {
    args.emplace_back("--headless=new");
    args.emplace_back("about:blank");
  } else {
    args.emplace_back("--app=about:blank");
  }
  return args;
}

std::string chromium_executable()
{
  const char* configured = std::getenv("VELMARIS_CHROMIUM");
  return configured && *configured ? configured : default_chromium;
}

std::expected<chromium_process, std::string> launch_chromium(const std::string& executable,
                                                              const std::vector<std::string>& arguments,
                                                              const std::filesystem::path& log_file)
{
  if (::access(executable.c_str(), X_OK) != 0) return std::unexpected(executable + ": " + std::strerror(errno));

  std::vector<std::string> owned{executable};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(error_text("pipe"));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    auto failure = error_text("pipe");
    close_pair(commands);
    return std::unexpected(failure);
  }
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) log_fd = ::dup(null_fd);

  pid_t host = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) exec_child(executable.c_str(), argv.data(), host, commands[0], answers[1], null_fd, log_fd);
  auto fork_failure = pid < 0 ? error_text("fork") : std::string();
  ::close(commands[0]);
  ::close(answers[1]);
  ::close(null_fd);
  ::close(log_fd);
  if (pid < 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    return std::unexpected(fork_failure);
  }
  ::fcntl(answers[0], F_SETFL, ::fcntl(answers[0], F_GETFL) | O_NONBLOCK);
  return chromium_process{.pid = pid, .to_browser = commands[1], .from_browser = answers[0]};
}

} // namespace velmaris::platform
