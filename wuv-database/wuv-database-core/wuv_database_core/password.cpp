#include "wuv_database_core/password.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

namespace {

// ---- PHC strings ---------------------------------------------------------------------------

constexpr std::uint32_t kDefaultMemoryKib = 19456; // taken by a string that names no m
constexpr std::uint32_t kDefaultTimeCost = 2;
constexpr std::uint32_t kDefaultLanes = 1;
constexpr std::size_t kCutLength = 88; // the length of the oldest stored form
// Limits of a stored string beyond the algorithm's own: a damaged or planted hash must not
// make one verification take gigabytes or minutes.
constexpr std::uint32_t kMaxMemoryKib = 1U << 20; // 1 GiB
constexpr std::uint32_t kMaxTimeCost = 64;

struct Param {
  std::string_view name;
  std::string_view value;
};

struct Phc {
  std::string_view algorithm;
  std::optional<std::uint32_t> version;
  std::vector<Param> params;
  std::optional<std::string_view> salt;
  std::optional<std::string_view> digest;
};

bool is_lower_alnum_dash(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
bool is_b64(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
bool is_value_char(char c) noexcept { return is_b64(c) || c == '.' || c == '-'; }

template <class Pred> bool all_of(std::string_view text, Pred pred) {
  for (const char c : text)
    if (!pred(c)) return false;
  return true;
}

std::optional<std::uint32_t> decimal(std::string_view text) noexcept {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(at, begin);
    parts.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

// "$" algorithm ["$v=" version] ["$" name=value{,name=value}] ["$" salt ["$" digest]].
std::optional<Phc> parse(std::string_view text) {
  if (!text.starts_with('$')) return std::nullopt;
  const std::vector<std::string_view> fields = split(text.substr(1), '$');
  std::size_t i = 0;
  Phc phc;
  phc.algorithm = fields[i++];
  if (phc.algorithm.empty() || phc.algorithm.size() > 32 ||
      !all_of(phc.algorithm, is_lower_alnum_dash))
    return std::nullopt;
  if (i < fields.size() && fields[i].starts_with("v=")) {
    phc.version = decimal(fields[i].substr(2));
    if (!phc.version) return std::nullopt;
    ++i;
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (const std::string_view pair : split(fields[i], ',')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      Param param{pair.substr(0, eq), pair.substr(eq + 1)};
      if (param.name.empty() || param.name.size() > 32 || !all_of(param.name, is_lower_alnum_dash) ||
          param.value.empty() || !all_of(param.value, is_value_char))
        return std::nullopt;
      phc.params.push_back(param);
    }
    ++i;
  }
  if (i < fields.size()) {
    if (fields[i].empty() || !all_of(fields[i], is_value_char)) return std::nullopt;
    phc.salt = fields[i++];
  }
  if (i < fields.size()) {
    if (fields[i].empty() || !all_of(fields[i], is_b64)) return std::nullopt;
    phc.digest = fields[i++];
  }
  if (i != fields.size()) return std::nullopt;
  return phc;
}

// Standard Base64 without padding; non-zero leftover bits are refused as not canonical.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    std::uint32_t v;
    if (c >= 'A' && c <= 'Z') v = static_cast<std::uint32_t>(c - 'A');
    else if (c >= 'a' && c <= 'z') v = static_cast<std::uint32_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0' + 52);
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1U << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

std::optional<argon2_type> type_of(std::string_view algorithm) noexcept {
  if (algorithm == "argon2d") return Argon2_d;
  if (algorithm == "argon2i") return Argon2_i;
  if (algorithm == "argon2id") return Argon2_id;
  return std::nullopt;
}

bool valid_version(std::uint32_t version) noexcept {
  return version == ARGON2_VERSION_10 || version == ARGON2_VERSION_13;
}

struct Cost {
  std::uint32_t m = kDefaultMemoryKib;
  std::uint32_t t = kDefaultTimeCost;
  std::uint32_t p = kDefaultLanes;
};

bool within_limits(const Cost& cost) noexcept {
  return cost.m >= 8 && static_cast<std::uint64_t>(cost.m) >= 8ULL * cost.p && cost.t >= 1 &&
         cost.p >= 1 && cost.p <= 0xFFFFFF && cost.m <= kMaxMemoryKib && cost.t <= kMaxTimeCost;
}

bool digest_length_ok(std::size_t n) noexcept { return n >= 10 && n <= 64; }

bool same_bytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) noexcept {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0; // every byte is looked at: the time says nothing about where they differ
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

bool computes(argon2_type type, std::uint32_t version, const Cost& cost, std::string_view password,
              std::vector<std::uint8_t> salt, std::vector<std::uint8_t> ad,
              const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> out(expected.size());
  std::string pwd(password); // the library wants writable buffers; it does not change them
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  context.pwdlen = static_cast<std::uint32_t>(pwd.size());
  context.salt = salt.data();
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.ad = ad.empty() ? nullptr : ad.data();
  context.adlen = static_cast<std::uint32_t>(ad.size());
  context.t_cost = cost.t;
  context.m_cost = cost.m;
  context.lanes = cost.p;
  context.threads = 1; // lanes are computed one after the other: same result, no threads
  context.version = version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&context, type) != ARGON2_OK) return false;
  return same_bytes(out, expected);
}

// Every parameter known and well-formed, salt and digest present.
bool standard_rule(const Phc& phc, std::string_view password) {
  if (!phc.salt || !phc.digest) return false;
  const auto type = type_of(phc.algorithm);
  if (!type) return false;
  const std::uint32_t version = phc.version.value_or(ARGON2_VERSION_13);
  if (!valid_version(version)) return false;
  Cost cost;
  std::vector<std::uint8_t> ad;
  for (const Param& param : phc.params) {
    if (param.name == "m" || param.name == "t" || param.name == "p") {
      const auto value = decimal(param.value);
      if (!value) return false;
      (param.name == "m" ? cost.m : param.name == "t" ? cost.t : cost.p) = *value;
    } else if (param.name == "keyid") {
      const auto key_id = b64_decode(param.value); // names a key; takes no part in the hash
      if (!key_id || key_id->size() > 8) return false;
    } else if (param.name == "data") {
      auto data = b64_decode(param.value);
      if (!data || data->size() > 32) return false;
      ad = std::move(*data);
    } else {
      return false;
    }
  }
  if (!within_limits(cost)) return false;
  auto digest = b64_decode(*phc.digest);
  auto salt = b64_decode(*phc.salt);
  if (!digest || !digest_length_ok(digest->size()) || !salt) return false;
  return computes(*type, version, cost, password, std::move(*salt), std::move(ad), *digest);
}

// The reading of older strings: a missing version is 0x10, m, t and p must all be given,
// unknown parameters are passed over, and salt and digest are the last two fields of the whole
// stored text.
bool legacy_rule(const Phc& phc, std::string_view whole, std::string_view password) {
  const auto type = type_of(phc.algorithm);
  if (!type) return false;
  const std::uint32_t version = phc.version.value_or(ARGON2_VERSION_10);
  if (!valid_version(version)) return false;
  std::optional<std::uint32_t> m, t, p;
  for (const Param& param : phc.params) {
    if (param.name == "m") m = decimal(param.value);
    else if (param.name == "t") t = decimal(param.value);
    else if (param.name == "p") p = decimal(param.value);
  }
  if (!m || !t || !p) return false;
  const Cost cost{*m, *t, *p};
  if (!within_limits(cost)) return false;
  const std::vector<std::string_view> fields = split(whole, '$');
  if (fields.size() < 2) return false;
  auto digest = b64_decode(fields[fields.size() - 1]);
  auto salt = b64_decode(fields[fields.size() - 2]);
  if (!digest || !digest_length_ok(digest->size()) || !salt || !digest_length_ok(salt->size()))
    return false;
  return computes(*type, version, cost, password, std::move(*salt), {}, *digest);
}

bool valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return false;
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

} // namespace

bool verify_password(std::string_view encoded, std::string_view password) noexcept {
  try {
    if (!valid_utf8(encoded)) return false;
    std::optional<Phc> phc = parse(encoded);
    if (!phc) phc = parse(encoded.substr(0, kCutLength));
    if (!phc) return false;
    if (standard_rule(*phc, password)) return true;
    return legacy_rule(*phc, encoded, password);
  } catch (...) {
    return false; // no memory for the buffers: nothing verified
  }
}

} // namespace wuv_database_core::password
