// TLS set-up for the gRPC transport: the server context (certificate chain
// and key from PEM bytes, ALPN "h2" only, TLS 1.2 or newer) and the client
// context (trusted roots from PEM bytes or the system, ALPN "h2", peer
// verification by host name or IP address). Failures are values carrying
// OpenSSL's error text.
//
// Thread safety: a context may be shared by many connections once built.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asio::ssl {
class context;
}
struct ssl_st;

namespace wuv_grpc {

using TlsContext = std::shared_ptr<asio::ssl::context>;

// `cert_chain_pem`: the leaf certificate followed by any intermediate ones.
// `key_pem`: PKCS#8, PKCS#1 or SEC1.
std::expected<TlsContext, std::string> make_server_tls(std::string_view cert_chain_pem,
                                                       std::string_view key_pem);

// `ca_pem`: the certificates to trust; absent: the system's default roots
// (which honour SSL_CERT_FILE / SSL_CERT_DIR).
std::expected<TlsContext, std::string> make_client_tls(const std::optional<std::string>& ca_pem);

// Sets SNI (for names, not addresses) and the identity the peer's
// certificate must show: `server_name` is a host name or an IP address.
std::expected<void, std::string> set_client_peer_name(ssl_st* ssl, const std::string& server_name);

// A self-signed certificate and its key, as PEM, valid for `names` (DNS
// names or IP addresses) for `days` days. For tests, benchmarks and a
// first local set-up.
struct PemPair {
  std::string cert_pem;
  std::string key_pem;
};
std::expected<PemPair, std::string> make_self_signed_certificate(const std::vector<std::string>& names,
                                                                 int days = 30);

// All queued OpenSSL errors as one text (and the queue cleared).
std::string openssl_error_text(std::string_view what);

} // namespace wuv_grpc
