# Packs PROJ's data files into one zip archive and writes the C++ source that
# embeds it, together with a version tag derived from the archive's bytes (so
# that data directories unpacked by a build with other data are unpacked again).
#
# Variables: ZIP (the zip tool), DATA_DIR, MEMBERS (;-list), ZIP_OUT, CPP_OUT.
file(REMOVE "${ZIP_OUT}") # zip would otherwise update an old archive
execute_process(
  COMMAND "${ZIP}" -X -D -9 -q "${ZIP_OUT}" ${MEMBERS}
  WORKING_DIRECTORY "${DATA_DIR}"
  RESULT_VARIABLE zip_result)
if(NOT zip_result EQUAL 0)
  message(FATAL_ERROR "packing the PROJ data into ${ZIP_OUT} failed: ${zip_result}")
endif()
file(SHA256 "${ZIP_OUT}" zip_hash)
string(SUBSTRING "${zip_hash}" 0 12 tag)
set(content "// Generated at build time; embeds ${ZIP_OUT}.
#include \"wuv_helper/proj_data_archive.hpp\"

asm(R\"(
  .section .rodata
  .balign 16
  .local wuv_proj_data_zip_begin, wuv_proj_data_zip_end
wuv_proj_data_zip_begin:
  .incbin \"${ZIP_OUT}\"
wuv_proj_data_zip_end:
  .previous
)\");

extern \"C\" const unsigned char wuv_proj_data_zip_begin[];
extern \"C\" const unsigned char wuv_proj_data_zip_end[];

namespace wuv_helper::gdal_helper {

std::span<const unsigned char> proj_data_archive() noexcept {
  return {wuv_proj_data_zip_begin, wuv_proj_data_zip_end};
}

std::string_view proj_data_version() noexcept { return \"${tag}\"; }

} // namespace wuv_helper::gdal_helper
")
file(WRITE "${CPP_OUT}.new" "${content}")
file(COPY_FILE "${CPP_OUT}.new" "${CPP_OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${CPP_OUT}.new")
