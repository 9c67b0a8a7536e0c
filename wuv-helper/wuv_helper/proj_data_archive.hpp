// The PROJ data files this program carries: one zip archive packed at build
// time from the system's PROJ data and embedded in the library, and the
// version tag derived from its bytes. Read-only data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace wuv_helper::gdal_helper {

std::span<const unsigned char> proj_data_archive() noexcept;
// 12 hexadecimal digits naming the archive's content.
std::string_view proj_data_version() noexcept;

} // namespace wuv_helper::gdal_helper
