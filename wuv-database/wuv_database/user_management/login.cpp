// The login password check: plain and web logins, and the web secret's MD5 form.
#include "wuv_database/user_management/login.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/user_management/lookups.hpp"
#include "wuv_database/user_management/password.hpp"

namespace wuv_database::user_management {

namespace {

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Used when the hash of the stand-in below cannot be made: a well-formed string of the same
// kind and cost as new hashes, so that both verification rules still compute in full.
constexpr std::string_view kFallbackStandIn =
    "$argon2id$v=19$m=65536,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// A hash made exactly as stored hashes are made. An unknown name is verified against it, so
// that it takes the hash work of a wrong password; its verdict is never used.
const std::string& stand_in_hash() {
  static const std::string hash = [] {
    wuv::Result<std::string> made = hash_password("stand-in for an unknown login name");
    return made ? std::move(*made) : std::string(kFallbackStandIn);
  }();
  return hash;
}

void spend_hash_work_of_a_wrong_password(std::string_view password) {
  [[maybe_unused]] const bool ignored = verify_password(password, stand_in_hash());
}

void spend_hash_work_of_a_wrong_web_secret(std::string_view password) {
  WebUserRecord stand_in;
  const std::string& hash = stand_in_hash();
  stand_in.secret.assign(hash.begin(), hash.end());
  [[maybe_unused]] const bool ignored = check_web_user_secret(stand_in, password);
}

// ---- MD5 (RFC 1321) ---------------------------------------------------------------------------

constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<std::uint32_t, 64> kShift = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
    14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t rotate_left(std::uint32_t x, std::uint32_t n) noexcept {
  return (x << n) | (x >> (32 - n));
}

void md5_block(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) noexcept {
  std::array<std::uint32_t, 16> m{};
  for (std::size_t i = 0; i < 16; ++i)
    m[i] = static_cast<std::uint32_t>(block[i * 4]) |
           static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint32_t f;
    std::uint32_t g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = d;
    d = c;
    c = b;
    b = b + rotate_left(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

} // namespace

std::string md5_hex(std::string_view bytes) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t whole_blocks = bytes.size() / 64;
  for (std::size_t i = 0; i < whole_blocks; ++i) md5_block(state, data + i * 64);

  // The tail, a 1 bit, zeros up to 56 bytes of the last block, the bit length (little endian).
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - whole_blocks * 64;
  if (rest > 0) std::memcpy(tail.data(), data + whole_blocks * 64, rest);
  tail[rest] = 0x80;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i)
    tail[tail_size - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t offset = 0; offset < tail_size; offset += 64) md5_block(state, tail.data() + offset);

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (const std::uint32_t word : state)
    for (std::size_t i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0x0f]);
    }
  return hex;
}

bool check_password(const UserLibraryRemote& user, std::string_view password) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::check_password").entered();
  return verify_password(password, user.password);
}

bool check_web_user_secret(const WebUserRecord& web_user, std::string_view password) {
  const std::string_view secret = as_text(web_user.secret);
  if (verify_password(password, secret)) return true;
  return verify_password(md5_hex(password), secret);
}

wuv::Result<std::optional<AcceptedLogin>> check_login_credentials(const std::string& username,
                                                                  std::string_view password,
                                                                  DatabaseConnection& connection) {
  if (username.starts_with(kWebLoginPrefix)) {
    auto found = WUV_TRY(
        web::webuser::resolve_to_wuv_user(username.substr(kWebLoginPrefix.size()), connection));
    if (!found) {
      spend_hash_work_of_a_wrong_web_secret(password);
      return std::nullopt;
    }
    auto& [web_user, user] = *found;
    // Only the web user's own secret decides: neither the linked user's password nor any
    // level takes part.
    if (!check_web_user_secret(web_user, password)) return std::nullopt;
    return AcceptedLogin{std::move(user), std::move(web_user)};
  }

  std::optional<UserLibraryRemote> user = WUV_TRY(get_by_username(username, connection));
  if (!user) {
    spend_hash_work_of_a_wrong_password(password);
    return std::nullopt;
  }
  if (!check_password(*user, password)) return std::nullopt;
  return AcceptedLogin{std::move(*user), std::nullopt};
}

} // namespace wuv_database::user_management
