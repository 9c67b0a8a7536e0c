// Default reference systems: the built-in table and the set derived from
// PROJ's database.
#include <algorithm>
#include <array>
#include <charconv>

#include <cpl_conv.h>
#include <ogr_srs_api.h>
#include <tbb/parallel_for.h>

#include "wuv/utf8.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_helper::gdal_helper {

namespace {

constexpr std::array<std::int32_t, 21> kSelectedEpsgCodes{
    2056,  2100,  2157,  3857,  4124,  4326,  4647,  5650,  21781, 23031, 25831,
    25832, 25833, 25834, 29903, 31467, 31468, 31469, 32632, 32633, 32634};

using ParseError = wuv::TextError<struct ParseTag>;

// A signed 32-bit decimal: an optional "+" or "-", then digits only.
std::expected<std::int32_t, ParseError> parse_i32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars would accept a second sign after a stripped "+".
  if (digits.empty() || (text.front() == '+' && digits.front() == '-')) {
    return std::unexpected(ParseError{"invalid digit found in string"});
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(ParseError{"number too large to fit in target type"});
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(ParseError{"invalid digit found in string"});
  }
  return value;
}

struct CrsEntry {
  std::string name;
  std::string code;
  std::string authority;
  ProjectionType type;
};

std::string checked_text(const char* raw) {
  std::string text = raw == nullptr ? std::string() : std::string(raw);
  if (!wuv::utf8::is_valid(text)) wuv::panic("we control proj, this should not fail");
  return text;
}

std::vector<CrsEntry> crs_list(const char* authority) {
  int count = 0;
  OSRCRSInfo** list = OSRGetCRSInfoListFromDatabase(authority, nullptr, &count);
  std::vector<CrsEntry> entries;
  // Released on every way out, panics included.
  const std::unique_ptr<OSRCRSInfo*, void (*)(OSRCRSInfo**)> owner(list, OSRDestroyCRSInfoList);
  if (list == nullptr) return entries;
  entries.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count && list[i] != nullptr; ++i) {
    const OSRCRSInfo& info = *list[i];
    const int type = static_cast<int>(info.eType);
    if (type < 0 || type > 6) {
      wuv::panic(fmt::format("we control proj, this should not fail: Proj Db Srs error: Wrong type id {}", type));
    }
    entries.push_back(CrsEntry{checked_text(info.pszName), checked_text(info.pszCode),
                               checked_text(info.pszAuthName), static_cast<ProjectionType>(type)});
  }
  return entries;
}

// UTF-8 with each malformed byte replaced by U+FFFD.
std::string lossy_text(const char* raw) {
  std::string out;
  std::string_view s(raw);
  while (!s.empty()) {
    char32_t c;
    const std::size_t n = wuv::utf8::decode(s, c);
    out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(0, n));
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

std::string proj4_of(const std::string& code_type, const std::string& code) {
  const std::string definition = code_type + ":" + code;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (srs == nullptr) wuv::panic("we select srs with proj4 param");
  char* exported = nullptr;
  const bool ok = OSRSetFromUserInput(srs, definition.c_str()) == OGRERR_NONE &&
                  OSRExportToProj4(srs, &exported) == OGRERR_NONE;
  std::string text = exported == nullptr ? std::string() : lossy_text(exported);
  CPLFree(exported);
  OSRRelease(srs);
  if (!ok) wuv::panic("we select srs with proj4 param");
  return text;
}

struct BuiltinRow {
  std::int32_t id;
  const char* name;
  const char* code_type;
  const char* code;
  ProjectionType type;
  const char* proj4;
};

constexpr std::array<BuiltinRow, 7> kBuiltin{{
    {-1, "WGS 84 (CRS84)", "OGC", "CRS84", ProjectionType::Geographic2d, "+proj=longlat +datum=WGS84 +no_defs"},
    {-4326, "WGS 84", "EPSG", "4326", ProjectionType::Geographic2d, "+proj=longlat +datum=WGS84 +no_defs"},
    {-32633, "WGS 84 / UTM zone 33N", "EPSG", "32633", ProjectionType::Projected,
     "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"},
    {-31468, "DHDN / 3-degree Gauss-Kruger zone 4", "EPSG", "31468", ProjectionType::Projected,
     "+proj=tmerc +lat_0=0 +lon_0=12 +k=1 +x_0=4500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs"},
    {-31469, "DHDN / 3-degree Gauss-Kruger zone 5", "EPSG", "31469", ProjectionType::Projected,
     "+proj=tmerc +lat_0=0 +lon_0=15 +k=1 +x_0=5500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs"},
    {-25832, "ETRS89 / UTM zone 32N", "EPSG", "25832", ProjectionType::Projected,
     "+proj=utm +zone=32 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs"},
    {-25833, "ETRS89 / UTM zone 33N", "EPSG", "25833", ProjectionType::Projected,
     "+proj=utm +zone=33 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs"},
}};

} // namespace



std::size_t CodeKeyHash::operator()(const CodeKey& key) const noexcept {
  const std::size_t a = std::hash<std::string>{}(key.code_type);
  const std::size_t b = std::hash<std::string>{}(key.code);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

wuv::Result<void> ProjSrsCache::insert(ProjSrs srs) {
  std::optional<std::int32_t> id;
  if (srs.code_type == "OGC" && srs.code == "CRS84") id = -1;
  if (srs.code_type == "EPSG") {
    const auto number = parse_i32(srs.code);
    if (!number) return std::unexpected(wuv::Report(number.error()).context("SRS code type not a number"));
    // Negating INT32_MIN overflows; such a code cannot name a default system.
    if (*number == std::numeric_limits<std::int32_t>::min()) {
      return std::unexpected(wuv::Report(ParseError{"number too large to fit in target type"})
                                 .context("SRS code type not a number"));
    }
    id = -*number;
  }
  const std::size_t position = proj_srs.size();
  proj_srs.reserve(position + 1); // the only step that can throw comes before any map changes
  if (id) lookup_by_id.insert_or_assign(*id, position);
  lookup_by_code.insert_or_assign(CodeKey{srs.code_type, srs.code}, position);
  proj_srs.push_back(std::move(srs));
  return {};
}

const ProjSrs* ProjSrsCache::find_by_id(std::int32_t id) const noexcept {
  const auto it = lookup_by_id.find(id);
  return it == lookup_by_id.end() || it->second >= proj_srs.size() ? nullptr : &proj_srs[it->second];
}

const ProjSrs* ProjSrsCache::find_by_code(std::string_view code_type, std::string_view code) const {
  const auto it = lookup_by_code.find(CodeKey{std::string(code_type), std::string(code)});
  return it == lookup_by_code.end() || it->second >= proj_srs.size() ? nullptr : &proj_srs[it->second];
}

std::span<const std::int32_t> selected_epsg_codes() noexcept { return kSelectedEpsgCodes; }

ProjSrsCache builtin_srs_definitions() {
  ProjSrsCache cache;
  for (const BuiltinRow& row : kBuiltin) {
    const std::size_t position = cache.proj_srs.size();
    cache.lookup_by_code.insert_or_assign(CodeKey{row.code_type, row.code}, position);
    cache.lookup_by_id.insert_or_assign(row.id, position);
    cache.proj_srs.push_back(ProjSrs{row.name, row.code, row.code_type, row.type, row.proj4});
  }
  return cache;
}

wuv::Result<ProjSrsCache> proj_db_srs_definitions() {
  ProjSrsCache cache;
  {
    const std::vector<CrsEntry> ogc = crs_list("OGC");
    const auto crs84 = std::find_if(ogc.begin(), ogc.end(), [](const CrsEntry& e) { return e.code == "CRS84"; });
    if (crs84 == ogc.end()) wuv::panic("There needs to be a CRS84");
    WUV_TRY(cache.insert(ProjSrs{crs84->name, "CRS84", "OGC", crs84->type, proj4_of("OGC", "CRS84")}));
  }

  const std::vector<CrsEntry> epsg = crs_list("EPSG");
  // One slot per entry keeps the database's order whatever order the workers finish in.
  std::vector<std::optional<ProjSrs>> derived(epsg.size());
  tbb::parallel_for(std::size_t{0}, epsg.size(), [&](std::size_t i) {
    const CrsEntry& entry = epsg[i];
    const auto number = parse_i32(entry.code);
    if (!number) wuv::panic("proj has good values");
    if (std::find(kSelectedEpsgCodes.begin(), kSelectedEpsgCodes.end(), *number) == kSelectedEpsgCodes.end()) return;
    derived[i] = ProjSrs{entry.name, entry.code, entry.authority, entry.type, proj4_of("EPSG", entry.code)};
  });
  for (std::optional<ProjSrs>& srs : derived) {
    if (srs) WUV_TRY(cache.insert(std::move(*srs)));
  }
  return cache;
}

} // namespace wuv_helper::gdal_helper
