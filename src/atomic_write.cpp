#include "atomic_write.hpp"

#include "base/store_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
  auto writer = atomic_file_writer::open(target);
  if (!writer) return std::unexpected(writer.error());
  if (!produce([&](std::string_view piece) { return writer->write(piece); })) {
    int failure = writer->failure();
    writer->abandon();
    return std::unexpected(write_error{write_error::step::write, errno_text(failure ? failure : EINVAL)});
  }
  return writer->commit();
}

std::expected<atomic_file_writer, write_error> atomic_file_writer::open(const std::filesystem::path& target)
{
  auto temp = unique_temp_name(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(write_error{write_error::step::write, errno_text(errno)});
  return atomic_file_writer(target, std::move(temp), fd);
}

atomic_file_writer::atomic_file_writer(std::filesystem::path target, std::filesystem::path temp, int fd)
  : target_(std::move(target)), temp_(std::move(temp)), fd_(fd)
{
}

atomic_file_writer::atomic_file_writer(atomic_file_writer&& other) noexcept
  : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)),
    failure_(other.failure_), written_(other.written_), flushing_from_(other.flushing_from_)
{
}

atomic_file_writer::~atomic_file_writer() { abandon(); }

bool atomic_file_writer::write(std::string_view piece)
{
  if (failure_ != 0) return false;
  if (fd_ < 0) {
    failure_ = EBADF;
    return false;
  }
  failure_ = write_all(fd_, piece);
  written_ += piece.size();
#ifdef __linux__
  // What is written goes on its way to the disk while more arrives, so that
  // the flush at the end waits only for the last stretch.
  constexpr std::uint64_t stretch = 8 * 1024 * 1024;
  if (failure_ == 0 && written_ - flushing_from_ >= stretch) {
    ::sync_file_range(fd_, static_cast<off_t>(flushing_from_), static_cast<off_t>(written_ - flushing_from_),
                      SYNC_FILE_RANGE_WRITE);
    flushing_from_ = written_;
  }
#endif
  return failure_ == 0;
}

void atomic_file_writer::abandon()
{
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  if (failure_ == 0) failure_ = ECANCELED;
}

std::expected<void, write_error> atomic_file_writer::commit()
{
  int failure = failure_;
  if (fd_ < 0 && failure == 0) failure = EBADF;
  if (fd_ >= 0) {
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure != 0) ::unlink(temp_.c_str());
  }
  if (failure != 0) {
    failure_ = failure;
    return std::unexpected(write_error{write_error::step::write, errno_text(failure)});
  }
  auto folder = target_.parent_path();
  sync_folder(folder);
  // What a killed writer of this file left behind goes once a save has succeeded.
  remove_abandoned_temp_files(folder, target_.filename().string());
  return {};
}

} // namespace velmaris
