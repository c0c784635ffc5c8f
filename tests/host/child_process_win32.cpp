/*
 * The child gets inheritable pipe ends as its standard input and output and shares this process's
 * standard error, while the parent keeps non-inherited ends for writing and reading. The
 * environment goes to the child as a wide-character block of this process's variables plus the
 * extra entries. wait keeps the exit code and closes the process handle, so repeated calls,
 * including the destructor's, return the same code.
 */
#include "child_process.hpp"

#include "base/utf8.hpp"
#include "platform/command_line_win32.hpp"

#include <stdexcept>
#include <windows.h>

namespace velmaris::test_support {
namespace {

std::wstring wide(const std::string& utf8) { return path_from_utf8(utf8).wstring(); }

// This process's environment with `extra` added, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& extra)
{
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      block += entry;
      block += L'\0';
    }
    ::FreeEnvironmentStringsW(strings);
  }
  // Extra entries are appended after the inherited ones rather than merged, so a name already set
  // appears twice. The final null ends the block: with extra {"A=1"} the tail reads A=1, null,
  // null.
  for (const auto& entry : extra) {
    block += wide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Nulling the handle makes a second call do nothing, as when the destructor runs after
// close_input.
void close_handle(HANDLE& handle)
{
  if (handle) ::CloseHandle(handle);
  handle = nullptr;
}

} // namespace

struct child_process::pipes {
  HANDLE process = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  int exit_status = -1;
};

child_process::child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
  : pipes_(std::make_unique<pipes>())
{
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr;
  if (!::CreatePipe(&child_input, &pipes_->input, &inherited, 0)) throw std::runtime_error("pipe");
  if (!::CreatePipe(&pipes_->output, &child_output, &inherited, 0)) {
    close_handle(child_input);
    close_handle(pipes_->input);
    throw std::runtime_error("pipe");
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(pipes_->input, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(pipes_->output, HANDLE_FLAG_INHERIT, 0);

  auto command_line = platform::command_line_of(argv);
  auto environment = environment_block(extra_env);
  // The program is given as the application name, so it is used as given rather than searched for.
  // command_line is passed through data() because CreateProcessW needs a writable buffer.
  auto program = wide(argv.at(0));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // CREATE_UNICODE_ENVIRONMENT matches the wide-character block, and inheriting handles is what
  // lets the child use the pipe ends named in startup.
  bool made = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), nullptr, &startup, &started);
  // The parent drops its copies of the child's ends at once. Otherwise reading output would never
  // see end of file after the child exits.
  close_handle(child_input);
  close_handle(child_output);
  if (!made) {
    close_handle(pipes_->input);
    close_handle(pipes_->output);
    throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  pipes_->process = started.hProcess;
}

child_process::~child_process()
{
  close_input();
  close_handle(pipes_->output);
  wait();
}

std::string child_process::read_line()
{
  std::string line;
  char c;
  // Reading stops at a newline, at end of data, or when ReadFile fails, as it does once the
  // child's end is closed.
  DWORD got = 0;
  while (::ReadFile(pipes_->output, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  // Drops the carriage return before the newline so lines compare the same as on POSIX.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void child_process::close_input() { close_handle(pipes_->input); }

int child_process::wait()
{
  // Blocks without limit until the child exits. The handle is closed afterwards, so later calls
  // return the kept code.
  if (!pipes_->process) return pipes_->exit_status;
  ::WaitForSingleObject(pipes_->process, INFINITE);
  DWORD code = 0;
  pipes_->exit_status = ::GetExitCodeProcess(pipes_->process, &code) ? static_cast<int>(code) : -1;
  close_handle(pipes_->process);
  return pipes_->exit_status;
}

} // namespace velmaris::test_support
