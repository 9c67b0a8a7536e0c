// Reads a certificate file for a TLS client and always hands back PEM text:
// PEM and CRT files as they are, DER files wrapped as one PEM certificate
// block. The kind comes from the file name's extension (any letter case),
// checked before the file is touched.
#pragma once

#include <string>
#include <string_view>

#include "wuv/report.hpp"

namespace wuv_network_helper {

// Errors: "No extension", "Unknown extension", or "Could not read certificate:
// <path>" with the system error as its root.
wuv::Result<std::string> read_certificate(std::string_view path);

} // namespace wuv_network_helper
