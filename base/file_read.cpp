#include "base/file_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaris {
namespace {

constexpr std::size_t spare_room = 64;
constexpr std::size_t chunk_size = 64 * 1024;

// Reads into `into` until it is full or the file ends; the errno of a failure, else 0.
int fill(int fd, char* into, std::size_t room, std::size_t& filled)
{
  filled = 0;
  while (filled < room) {
    auto got = ::read(fd, into + filled, room - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

} // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat info {};
  std::size_t announced = 0; // files of /proc and such announce no size
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    announced = std::min(static_cast<std::size_t>(info.st_size), limit);

  std::string bytes;
  bytes.reserve(announced + spare_room);
  bytes.resize(announced);
  std::size_t filled = 0;
  int failure = fill(fd, bytes.data(), announced, filled);
  bytes.resize(filled);
  // Past the announced size: the file grew meanwhile, or announced none.
  if (failure == 0 && filled == announced) {
    char chunk[chunk_size];
    while (bytes.size() < limit) {
      std::size_t got = 0;
      failure = fill(fd, chunk, std::min(chunk_size, limit - bytes.size()), got);
      bytes.append(chunk, got);
      if (failure != 0 || got == 0) break;
    }
  }
  ::close(fd);
  if (failure != 0) return std::unexpected(std::string(std::strerror(failure)));
  return bytes;
}

} // namespace velmaris
