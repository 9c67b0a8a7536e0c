#include "wuv_database/statements/select_lists.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_database::statements::select_lists {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

namespace {

// Named rather than taken as the whole table: the order here is the order the readers use,
// whatever order the schema declares the columns in.
std::vector<Fragment> columns(std::string_view table, std::initializer_list<std::string_view> names) {
  const sql::TableDef& def = schema::table_def(table);
  std::vector<Fragment> out;
  out.reserve(names.size());
  for (std::string_view name : names) out.emplace_back(sql::column(def, name));
  return out;
}

wuv::Report row_error(std::string text) { return wuv::Report::message(std::move(text)); }

wuv::Result<bool> bool_at(const Row& row, std::size_t column) {
  const std::int64_t v = WUV_TRY(sv::int_at(row, column));
  return v != 0;
}

wuv::Result<std::int32_t> int32_at(const Row& row, std::size_t column) {
  const std::int64_t v = WUV_TRY(sv::int_at(row, column));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(row_error(fmt::format("column {} holds {}, beyond 32 bits", column, v)));
  }
  return static_cast<std::int32_t>(v);
}

wuv::Result<records::SrsType> srs_type_at(const Row& row, std::size_t column) {
  const std::int64_t code = WUV_TRY(sv::int_at(row, column));
  if (code < std::numeric_limits<std::int16_t>::min() ||
      code > std::numeric_limits<std::int16_t>::max())
    return std::unexpected(row_error(fmt::format("column {} holds {}, beyond 16 bits", column, code)));
  return sv::in_field(srs_type_from_code(static_cast<std::int16_t>(code)), "srs_type");
}

} // namespace

Fragment version_select_list() {
  return sql::select_list(columns("versions", {"id", "created_at", "geometry_id", "commit_id"}));
}

Fragment texture_select_list() {
  return sql::select_list(
      columns("textures", {"id", "geom_id", "tex_tile_size", "original_file_name", "tex_tile"}));
}

Fragment bounding_box_select_list() {
  return sql::select_list(columns("bounding_boxes", {"id", "o1", "o2", "o3", "u1", "u2", "u3",
                                                     "v1", "v2", "v3", "w1", "w2", "w3"}));
}

Fragment geometry_select_list() {
  std::vector<Fragment> items =
      columns("geometries", {"id", "name", "geometry_type", "created_at", "updated_at", "bbox",
                             "origin_u", "origin_v", "origin_w", "feature_class",
                             "next_point_index"});
  items.emplace_back(sql::column(schema::table_def("subgeometry_versions"), "parent_geometry_id"));
  return sql::select_list(std::move(items));
}

Fragment feature_class_select_list() {
  std::vector<Fragment> items = columns("feature_classes", {"id", "name", "geometry_type"});
  items.push_back(users::user_select_list());
  items.push_back(sql::select_list(
      columns("srs", {"id", "name", "proj4_param", "code_type", "code_name"})));
  items.push_back(sql::select_list(columns(
      "coordinate_system_descriptions",
      {"id", "name", "c1_label", "c1_reversed", "c1_unit", "c2_label", "c2_reversed", "c2_unit",
       "c3_label", "c3_reversed", "c3_unit", "srs_type", "temporal_z_axis"})));
  for (Fragment& f :
       columns("feature_classes", {"tags", "is_protected", "crs_code_type", "crs_code_name"})) {
    items.push_back(std::move(f));
  }
  return sql::select_list(std::move(items));
}

wuv::Result<helper::Version> read_version(const Row& row, std::size_t first) {
  helper::Version v;
  v.id = WUV_TRY(sv::int_at(row, first));
  v.created_at = WUV_TRY(sv::timestamp_at(row, first + 1));
  v.geometry_id = WUV_TRY(sv::int_at(row, first + 2));
  v.commit_id = WUV_TRY(sv::int_at(row, first + 3));
  return v;
}

wuv::Result<records::Texture> read_texture(const Row& row, std::size_t first) {
  records::Texture t;
  t.id = WUV_TRY(sv::int_at(row, first));
  t.geom_id = WUV_TRY(sv::int_at(row, first + 1));
  t.tex_tile_size = WUV_TRY(sv::int_at(row, first + 2));
  t.original_file_name = WUV_TRY(sv::text_at(row, first + 3));
  t.tex_tile = WUV_TRY(sv::text_at(row, first + 4));
  return t;
}

wuv::Result<records::BoundingBox> read_bounding_box(const Row& row, std::size_t first) {
  records::BoundingBox b;
  b.id = WUV_TRY(sv::int_at(row, first));
  double* const fields[] = {&b.o1, &b.o2, &b.o3, &b.u1, &b.u2, &b.u3,
                            &b.v1, &b.v2, &b.v3, &b.w1, &b.w2, &b.w3};
  std::size_t column = first + 1;
  for (double* field : fields) *field = WUV_TRY(sv::double_at(row, column++));
  return b;
}

wuv::Result<records::InternalGeometry> read_internal_geometry(const Row& row, std::size_t first) {
  records::InternalGeometry g;
  g.id = WUV_TRY(sv::int_at(row, first));
  g.name = WUV_TRY(sv::text_at(row, first + 1));
  g.geometry_type = WUV_TRY(geometries::geometry_type_from_code(WUV_TRY(sv::int_at(row, first + 2))));
  g.created_at = WUV_TRY(sv::timestamp_at(row, first + 3));
  g.updated_at = WUV_TRY(sv::timestamp_at(row, first + 4));
  g.bbox = WUV_TRY(sv::int_at(row, first + 5));
  g.origin_u = WUV_TRY(sv::double_at(row, first + 6));
  g.origin_v = WUV_TRY(sv::double_at(row, first + 7));
  g.origin_w = WUV_TRY(sv::double_at(row, first + 8));
  g.feature_class = WUV_TRY(sv::int_at(row, first + 9));
  g.next_point_index = WUV_TRY(sv::opt_int_at(row, first + 10));
  g.subgeometry_of = WUV_TRY(sv::opt_int_at(row, first + 11));
  return g;
}

wuv::Result<std::optional<records::SRS>> read_optional_srs(const Row& row, std::size_t first) {
  // An outer-joined reference system that is missing leaves all five columns NULL.
  const std::optional<std::int64_t> id = WUV_TRY(sv::opt_int_at(row, first));
  if (!id) return std::optional<records::SRS>();
  records::SRS srs;
  srs.id = WUV_TRY(int32_at(row, first));
  srs.name = WUV_TRY(sv::text_at(row, first + 1));
  srs.proj4_param = WUV_TRY(sv::opt_text_at(row, first + 2));
  srs.code_type = WUV_TRY(sv::text_at(row, first + 3));
  srs.code_name = WUV_TRY(sv::text_at(row, first + 4));
  return std::optional<records::SRS>(std::move(srs));
}

wuv::Result<records::CoordinateSystemDescription> read_coordinate_system(const Row& row,
                                                                         std::size_t first) {
  records::CoordinateSystemDescription d;
  d.id = WUV_TRY(int32_at(row, first));
  d.name = WUV_TRY(sv::text_at(row, first + 1));
  d.c1_label = WUV_TRY(sv::text_at(row, first + 2));
  d.c1_reversed = WUV_TRY(bool_at(row, first + 3));
  d.c1_unit = WUV_TRY(sv::opt_text_at(row, first + 4));
  d.c2_label = WUV_TRY(sv::text_at(row, first + 5));
  d.c2_reversed = WUV_TRY(bool_at(row, first + 6));
  d.c2_unit = WUV_TRY(sv::opt_text_at(row, first + 7));
  d.c3_label = WUV_TRY(sv::text_at(row, first + 8));
  d.c3_reversed = WUV_TRY(bool_at(row, first + 9));
  d.c3_unit = WUV_TRY(sv::opt_text_at(row, first + 10));
  d.srs_type = WUV_TRY(srs_type_at(row, first + 11));
  d.temporal_z_axis = WUV_TRY(bool_at(row, first + 12));
  return d;
}

wuv::Result<records::SrsType> srs_type_from_code(std::int16_t code) {
  static constexpr std::array kTypes{records::SrsType::Cartesian, records::SrsType::Spherical,
                                     records::SrsType::Cylindrical};
  auto decoded = wuv_geometry::enums::decode_stored(code, kTypes);
  if (!decoded) {
    static constexpr std::string_view kLogTarget = "wuv_database::core::helper";
    WUV_ERROR("Invalid srs type found: {}", code).field("value", code);
  }
  return decoded;
}

wuv::Result<records::FeatureClassTags> tags_from_code(std::int64_t packed) {
  static constexpr std::string_view kLogTarget = "wuv_database::core::feature_class";
  records::FeatureClassTags out;
  auto bits = static_cast<std::uint64_t>(packed);
  // Empty slots (0) are skipped wherever they stand.
  for (int slot = 0; slot < 8; ++slot, bits >>= 8U) {
    const auto byte = static_cast<std::uint8_t>(bits & 0xFFU);
    if (byte == 0) continue;
    if (byte != static_cast<std::uint8_t>(records::FeatureClassTag::TexturedGeometry) &&
        byte != static_cast<std::uint8_t>(records::FeatureClassTag::SHPCollection)) {
      WUV_ERROR("Invalid feature class tag found: {}", byte).field("value", std::int64_t{byte});
      return std::unexpected(wuv::Report(wuv_geometry::enums::InvalidEnumValueError{byte}));
    }
    out.tags.push_back(static_cast<records::FeatureClassTag>(byte));
  }
  return out;
}

wuv::Result<records::FeatureClassDescription> read_feature_class_description(const Row& row,
                                                                             std::size_t first) {
  records::FeatureClassDescription fc;
  fc.id = WUV_TRY(sv::int_at(row, first));
  fc.name = WUV_TRY(sv::text_at(row, first + 1));
  fc.geometry_type =
      WUV_TRY(sv::in_field(geometries::geometry_type_from_code(WUV_TRY(sv::int_at(row, first + 2))), "geometry_type"));
  fc.owner = WUV_TRY(users::read_user(row, first + 3));
  fc.srs = WUV_TRY(read_optional_srs(row, first + 7));
  fc.coordinatesystem = WUV_TRY(read_coordinate_system(row, first + 12));
  fc.tags = WUV_TRY(sv::in_field(tags_from_code(WUV_TRY(sv::int_at(row, first + 25))), "tags"));
  fc.is_protected = WUV_TRY(bool_at(row, first + 26));
  fc.crs_code_type = WUV_TRY(sv::text_at(row, first + 27));
  fc.crs_code_name = WUV_TRY(sv::text_at(row, first + 28));
  return fc;
}

} // namespace wuv_database::statements::select_lists
