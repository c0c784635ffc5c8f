#include "hwid.hpp"

#include "base/ascii_text.hpp"
#include "base/file_read.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/statvfs.h>

namespace velmaris {
namespace {

constexpr std::string_view build_device_key = "VlmRs-Dev1ce-K3y";
static_assert(build_device_key.size() == 16);

} // namespace

std::string device_identity(std::string_view machine_id, std::string_view volume_serial, std::string_view key)
{
  std::string input;
  input.append(machine_id).push_back('|');
  input.append(volume_serial);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest.data(), &length);
  digest[6] = static_cast<unsigned char>(0x40 | (digest[6] & 0x0F));
  digest[8] = static_cast<unsigned char>(0x80 | (digest[8] & 0x3F));
  std::string out;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out.append(hex, 2);
  }
  return out;
}

std::string read_machine_id()
{
  auto text = read_file("/etc/machine-id");
  return text ? std::string(trim_ascii_space(*text)) : std::string{};
}

std::string read_volume_serial()
{
  struct statvfs info{};
  if (::statvfs("/", &info) != 0) return {};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(info.f_fsid & 0xFFFFFFFFul));
  return hex;
}

std::string device_identity_key()
{
  const char* configured = std::getenv("VELMARIS_DEVICE_KEY");
  return configured ? std::string(configured) : std::string(build_device_key);
}

} // namespace velmaris
