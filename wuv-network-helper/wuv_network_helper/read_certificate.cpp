#include "wuv_network_helper/read_certificate.hpp"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/evp.h>

namespace wuv_network_helper {
namespace {

enum class CertificateKind { Der, Pem };

// The text after the last dot of the final path component; none when the
// component has no dot, starts with its only dot, or is "..".
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

std::string der_to_pem(const std::string& der) {
  std::string base64(4 * ((der.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                      reinterpret_cast<const unsigned char*>(der.data()),
                                      static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(written));
  return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
}

} // namespace

wuv::Result<std::string> read_certificate(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext) return std::unexpected(wuv::Report::message("No extension"));
  CertificateKind kind;
  if (*ext == "DER")
    kind = CertificateKind::Der;
  else if (*ext == "PEM" || *ext == "CRT")
    kind = CertificateKind::Pem;
  else
    return std::unexpected(wuv::Report::message("Unknown extension"));

  std::ifstream file{std::string(path), std::ios::binary};
  std::string bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    const int error = errno != 0 ? errno : EIO;
    return std::unexpected(wuv::Report(wuv::OsError{std::error_code(error, std::generic_category())})
                               .context(fmt::format("Could not read certificate: {}", path)));
  }
  if (kind == CertificateKind::Der) return der_to_pem(bytes);
  return bytes;
}

} // namespace wuv_network_helper
