/*
 * Starts a program with its standard input and output on pipes, so a test can read its output line
 * by line, signal it by closing its input, and collect its exit code. The constructor spawns the
 * child. read_line and close_input work on the parent's two pipe ends. wait reaps the child once
 * and keeps the status, and the destructor relies on this after closing both ends.
 */
#include "child_process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmaris::test_support {

// pid is 0 once no child remains to reap, the descriptors are -1 once closed, and exit_status
// stays -1 unless wait reaps a child that exited normally.
struct child_process::pipes {
  pid_t pid = 0;
  int input = -1;
  int output = -1;
  int exit_status = -1;
};

child_process::child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
  : pipes_(std::make_unique<pipes>())
{
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's ends out of the child, so closing input reaches the child as
  // end of file. The dup2 copies on fds 0 and 1 do not carry the flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // args and env hold pointers into argv and env_text, so both must outlive the posix_spawnp call.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  int failed = ::posix_spawnp(&pipes_->pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The child's ends are closed here so that the child's exit gives read_line end of file.
  pipes_->input = to_child[1];
  pipes_->output = from_child[0];
  if (failed != 0) {
    pipes_->pid = 0;
    close_input();
    ::close(pipes_->output);
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

child_process::~child_process()
{
  close_input();
  if (pipes_->output >= 0) ::close(pipes_->output);
  wait();
}

std::string child_process::read_line()
{
  // Reads one byte at a time so nothing past the newline is taken from the pipe. End of output
  // returns what was gathered, possibly an empty string.
  std::string line;
  char c;
  while (::read(pipes_->output, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void child_process::close_input()
{
  if (pipes_->input >= 0) ::close(pipes_->input);
  pipes_->input = -1;
}

int child_process::wait()
{
  if (pipes_->pid <= 0) return pipes_->exit_status;
  int status = 0;
  // Retries only when a signal interrupts the wait. A child ended by a signal records -1.
  while (::waitpid(pipes_->pid, &status, 0) < 0 && errno == EINTR) {}
  pipes_->pid = 0;
  pipes_->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return pipes_->exit_status;
}

} // namespace velmaris::test_support
