#include "wuv_grpc/tls.hpp"

#include <memory>

#include <asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace wuv_grpc {
namespace {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

BioPtr memory_bio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

bool is_ip_address(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// Picks "h2" from the client's list; a client that lists protocols but not
// h2 is refused (HTTP/1 is not served).
int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned int inlen, void*) {
  unsigned int i = 0;
  while (i < inlen) {
    const unsigned int len = in[i];
    if (i + 1 + len > inlen) break;
    if (len == 2 && in[i + 1] == 'h' && in[i + 2] == '2') {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

std::expected<TlsContext, std::string> new_context(asio::ssl::context::method method) {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(method);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    return ctx;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("TLS context: {}", e.what()));
  }
}

} // namespace

std::string openssl_error_text(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  return text;
}

std::expected<TlsContext, std::string> make_server_tls(std::string_view cert_chain_pem,
                                                       std::string_view key_pem) {
  ERR_clear_error();
  auto ctx = new_context(asio::ssl::context::tls_server);
  if (!ctx) return ctx;
  SSL_CTX* native = (*ctx)->native_handle();

  auto bio = memory_bio(cert_chain_pem);
  X509Ptr leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!leaf) return std::unexpected(openssl_error_text("no certificate in the certificate PEM"));
  if (SSL_CTX_use_certificate(native, leaf.get()) != 1)
    return std::unexpected(openssl_error_text("certificate refused"));
  while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // add0 takes ownership on success.
    if (SSL_CTX_add0_chain_cert(native, extra) != 1) {
      X509_free(extra);
      return std::unexpected(openssl_error_text("chain certificate refused"));
    }
  }
  ERR_clear_error(); // the end of the PEM data is queued as an error

  auto key_bio = memory_bio(key_pem);
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(openssl_error_text("no private key in the key PEM"));
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1)
    return std::unexpected(openssl_error_text("private key refused"));
  if (SSL_CTX_check_private_key(native) != 1)
    return std::unexpected(openssl_error_text("private key does not match the certificate"));

  SSL_CTX_set_alpn_select_cb(native, select_h2, nullptr);
  return ctx;
}

std::expected<TlsContext, std::string> make_client_tls(const std::optional<std::string>& ca_pem) {
  ERR_clear_error();
  auto ctx = new_context(asio::ssl::context::tls_client);
  if (!ctx) return ctx;
  SSL_CTX* native = (*ctx)->native_handle();
  if (ca_pem) {
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    auto bio = memory_bio(*ca_pem);
    int count = 0;
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      if (X509_STORE_add_cert(store, cert.get()) != 1)
        return std::unexpected(openssl_error_text("CA certificate refused"));
      ++count;
    }
    ERR_clear_error();
    if (count == 0) return std::unexpected("no certificate in the CA PEM");
  } else if (SSL_CTX_set_default_verify_paths(native) != 1) {
    return std::unexpected(openssl_error_text("system trust store"));
  }
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  static constexpr unsigned char kAlpn[] = {2, 'h', '2'};
  if (SSL_CTX_set_alpn_protos(native, kAlpn, sizeof kAlpn) != 0)
    return std::unexpected(openssl_error_text("ALPN"));
  return ctx;
}

std::expected<void, std::string> set_client_peer_name(ssl_st* ssl, const std::string& server_name) {
  ERR_clear_error();
  if (server_name.empty()) return std::unexpected("No hostname to verify certificate found");
  if (is_ip_address(server_name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) != 1)
      return std::unexpected(openssl_error_text("IP address to verify"));
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, server_name.c_str()) != 1)
    return std::unexpected(openssl_error_text("server name indication"));
  if (SSL_set1_host(ssl, server_name.c_str()) != 1)
    return std::unexpected(openssl_error_text("host name to verify"));
  return {};
}

std::expected<PemPair, std::string> make_self_signed_certificate(const std::vector<std::string>& names,
                                                                 int days) {
  ERR_clear_error();
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error_text("key generation"));
  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(openssl_error_text("certificate"));
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const std::string cn = names.empty() ? "localhost" : names.front();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);

  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ',';
    san += (is_ip_address(n) ? "IP:" : "DNS:") + n;
  }
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {
      {NID_subject_alt_name, san}, {NID_basic_constraints, "critical,CA:TRUE"}};
  for (const auto& [nid, value] : extensions) {
    if (value.empty()) continue;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!ext) return std::unexpected(openssl_error_text("certificate extension"));
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return std::unexpected(openssl_error_text("signing"));

  PemPair out;
  BioPtr cb(BIO_new(BIO_s_mem()));
  BioPtr kb(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cb.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(openssl_error_text("PEM output"));
  char* data = nullptr;
  long n = BIO_get_mem_data(cb.get(), &data);
  out.cert_pem.assign(data, static_cast<std::size_t>(n));
  n = BIO_get_mem_data(kb.get(), &data);
  out.key_pem.assign(data, static_cast<std::size_t>(n));
  return out;
}

} // namespace wuv_grpc
