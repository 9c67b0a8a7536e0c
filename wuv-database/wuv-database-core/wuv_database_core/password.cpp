#include "wuv_database_core/password.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace wuv_database_core::password {
namespace {

constexpr std::uint32_t kTimeCost = 3;
constexpr std::uint32_t kMemoryKib = 65536;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

wuv::Result<std::array<std::uint8_t, kSaltBytes>> random_salt() {
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::size_t filled = 0;
  while (filled < salt.size()) {
    // The kernel's pool, as /dev/urandom reads it, without a file descriptor.
    const ssize_t got = getrandom(salt.data() + filled, salt.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(wuv::Report(wuv::OsError{std::error_code(errno, std::system_category())}));
    }
    filled += static_cast<std::size_t>(got);
  }
  return salt;
}

} // namespace

wuv::Result<std::string> hash_password(std::string_view password) {
  const std::array<std::uint8_t, kSaltBytes> salt = WUV_TRY(random_salt());
  std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  const int rc = argon2id_hash_encoded(kTimeCost, kMemoryKib, kLanes, password.data(), password.size(), salt.data(),
                                       salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK)
    return std::unexpected(wuv::Report::message(std::string("Failed to hash the password: ") + argon2_error_message(rc)));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view encoded, std::string_view password) noexcept {
  argon2_type type;
  if (encoded.starts_with("$argon2id$"))
    type = Argon2_id;
  else if (encoded.starts_with("$argon2i$"))
    type = Argon2_i;
  else
    return false;
  try {
    const std::string terminated(encoded); // the library reads a C string
    return argon2_verify(terminated.c_str(), password.data(), password.size(), type) == ARGON2_OK;
  } catch (...) {
    return false; // no memory for the copy: nothing verified
  }
}

} // namespace wuv_database_core::password
