#pragma once
#include <memory>
#include <string>
#include <vector>

namespace velmaris::test_support {

// A program started by a test with its standard input and output piped
// (posix_spawn on POSIX, CreateProcessW on Windows; under Wine a program of
// the machine itself, such as Node, starts the same way). Closing its input
// asks it to end; the destructor waits for it.
class child_process {
public:
  // argv[0] is the program's path; `extra_env` adds NAME=value entries to this process's environment.
  explicit child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // One line of its output, without the line end; empty at its end.
  std::string read_line();
  void close_input();
  // Its exit status, or -1 when it did not end normally.
  int wait();

private:
  struct pipes;
  std::unique_ptr<pipes> pipes_;
};

// The Node program of the machine that built the tests, as a path this test program can start.
std::string node_program();
// A stand-in server of the API tests (tests/api/stand-ins), as Node names it.
std::string stand_in_script(const char* name);

} // namespace velmaris::test_support
