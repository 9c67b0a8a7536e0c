// Process-wide set-up of the spatial-reference library: the PROJ data
// directory (unpacked from the embedded archive, reused while its version
// file names the archive), PROJ's search paths, GDAL_DATA, the forwarding of
// the library's messages into logging, and the default reference systems.
//
// setup_gdal runs once on the start-up path before any other thread uses
// GDAL or PROJ. A built ProjSrsCache is read-only and may be shared by any
// number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"

namespace wuv_helper::gdal_helper {

inline constexpr std::string_view kLogTarget = "wuv_helper::gdal_helper";
inline constexpr std::string_view kVersionFileName = "wuv-version.txt";
inline constexpr std::string_view kTempDirPrefix = "nuva-lumokraften-";

// The operating-system failure under a set-up error report.
using OsError = wuv::OsError;

// A failure of the zip reader.
using ArchiveError = wuv::TextError<struct ArchiveTag>;

// Owns a temporary data directory; releasing it removes the directory with
// everything in it, ignoring failures.
class TempDirGuard {
public:
  explicit TempDirGuard(std::filesystem::path dir) noexcept : dir_(std::move(dir)) {}
  TempDirGuard(TempDirGuard&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  TempDirGuard& operator=(TempDirGuard&& other) noexcept;
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  ~TempDirGuard();

  const std::filesystem::path& path() const noexcept { return dir_; }

private:
  std::filesystem::path dir_; // empty once moved from
};

// Prepares GDAL and PROJ for the process: chooses the data directory
// (`internal_gdal_path` as given, else a new temporary directory whose guard
// comes back), unpacks the embedded PROJ data unless the version file names
// it already, sets PROJ's search paths to the directory then `grid_path`,
// sets GDAL_DATA when `gdal_data` is given, and installs the message
// forwarding. Keep the guard while the library is in use.
wuv::Result<std::optional<TempDirGuard>> setup_gdal(
    const std::optional<std::string>& grid_path, const std::optional<std::string>& gdal_data,
    const std::optional<std::filesystem::path>& internal_gdal_path);

enum class UnpackOutcome { Reused, Unpacked };

// Steps of setup_gdal on one directory, for any archive: creates `dir` when
// missing, takes the version file's exclusive lock (waiting for other
// processes), and unless the file holds exactly `version`, writes every member
// (to a temporary name, then renamed into place) and stamps the version.
// Member names holding "/", "\" or ".." are refused.
wuv::Result<UnpackOutcome> unpack_if_needed(const std::filesystem::path& dir,
                                            std::span<const unsigned char> archive,
                                            std::string_view version);

// Routes every message of GDAL into logging (target kLogTarget). Replaces the
// previously installed handler; cannot fail.
void install_gdal_error_handler();

// ---------------------------------------------------------------------------
// Default reference systems

// Numbered as GDAL numbers its CRS types.
enum class ProjectionType : std::uint8_t {
  Geographic2d = 0,
  Geographic3d = 1,
  Geocentric = 2,
  Projected = 3,
  Vertical = 4,
  Compound = 5,
  Other = 6,
};

struct ProjSrs {
  std::string name;
  std::string code;      // within its authority: "32633", "CRS84"
  std::string code_type; // the authority: "EPSG", "OGC"
  ProjectionType projection_type = ProjectionType::Other;
  std::string proj4_param;
  friend bool operator==(const ProjSrs&, const ProjSrs&) = default;
};

struct CodeKey {
  std::string code_type;
  std::string code;
  friend bool operator==(const CodeKey&, const CodeKey&) = default;
};

struct CodeKeyHash {
  std::size_t operator()(const CodeKey& key) const noexcept;
};

// The default systems with their lookups by (code type, code) and by id (-1
// for OGC:CRS84, minus the code for EPSG; other systems have no id).
struct ProjSrsCache {
  std::vector<ProjSrs> proj_srs;
  std::unordered_map<CodeKey, std::size_t, CodeKeyHash> lookup_by_code;
  std::unordered_map<std::int32_t, std::size_t> lookup_by_id;

  // Fails with "SRS code type not a number" for an EPSG code that is not a
  // 32-bit decimal integer, leaving the cache unchanged. A pair or id mapped
  // already is remapped to the new record.
  wuv::Result<void> insert(ProjSrs srs);

  const ProjSrs* find_by_id(std::int32_t id) const noexcept;
  const ProjSrs* find_by_code(std::string_view code_type, std::string_view code) const;
};

// The seven systems fixed in the program.
ProjSrsCache builtin_srs_definitions();

// OGC:CRS84 and the selected EPSG systems found in PROJ's database, with
// proj4 texts from GDAL. Requires setup_gdal. Panics on a broken invariant
// of the database shipped with the program.
wuv::Result<ProjSrsCache> proj_db_srs_definitions();

// The 21 EPSG codes proj_db_srs_definitions keeps.
std::span<const std::int32_t> selected_epsg_codes() noexcept;

} // namespace wuv_helper::gdal_helper
