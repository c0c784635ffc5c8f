#include "atomic_write.hpp"

#include "base/store_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaris {
namespace {

std::atomic<unsigned long> temp_counter{0};

std::string errno_text(int code) { return std::strerror(code); }

std::filesystem::path unique_temp_name(const std::filesystem::path& target)
{
  auto name = target;
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
  return name;
}

// Writes all bytes; returns errno on failure.
int write_all(int fd, std::string_view bytes)
{
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void sync_folder(const std::filesystem::path& folder)
{
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

std::expected<void, write_error> atomic_write_file(const std::filesystem::path& target, std::string_view bytes)
{
  return atomic_write_pieces(target, [bytes](const piece_sink& put) { return put(bytes); });
}

std::expected<void, write_error> atomic_write_pieces(const std::filesystem::path& target,
                                                     const std::function<bool(const piece_sink&)>& produce)
{
  auto folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(write_error{write_error::step::create_folder, ec.message()});
  }
  auto temp = unique_temp_name(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(write_error{write_error::step::write, errno_text(errno)});
  int failure = 0;
  bool produced = produce([&](std::string_view piece) {
    failure = write_all(fd, piece);
    return failure == 0;
  });
  if (produced && failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (produced && failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (!produced || failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(write_error{write_error::step::write, errno_text(failure ? failure : EINVAL)});
  }
  sync_folder(folder);
  // What a killed writer of this file left behind goes once a save has succeeded.
  remove_abandoned_temp_files(folder, target.filename().string());
  return {};
}

} // namespace velmaris
