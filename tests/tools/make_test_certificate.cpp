// Writes a self-signed certificate for "localhost" and 127.0.0.1 with its
// private key, as cert.pem and key.pem in the given folder: the credentials of
// a server under test.
#include <cstdio>
#include <fstream>
#include <string>

#include "wuv_grpc/tls.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  auto pair = wuv_grpc::make_self_signed_certificate({"localhost", "127.0.0.1"});
  if (!pair) {
    std::fprintf(stderr, "%s\n", pair.error().c_str());
    return 1;
  }
  const std::string folder = argv[1];
  std::ofstream(folder + "/cert.pem", std::ios::binary) << pair->cert_pem;
  std::ofstream(folder + "/key.pem", std::ios::binary) << pair->key_pem;
  return 0;
}
