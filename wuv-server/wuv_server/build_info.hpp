// The constants of this build: the version text that the command line, the
// client-version check and the version service report, and the abbreviated
// commit hash of the sources it was built from.
#pragma once

#include <string_view>

namespace wuv_server::build_info {

extern const std::string_view version;     // "3.18.1"
extern const std::string_view commit_hash; // 12 lower-case hexadecimal digits

} // namespace wuv_server::build_info
