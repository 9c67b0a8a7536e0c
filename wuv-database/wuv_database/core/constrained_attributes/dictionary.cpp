// The dictionary entry points and the backend-neutral steps of the dictionary reads: object
// kind, key and non-key columns, the column chunks and the listing of offered tables. The
// statements come from statements/constrained (one text per backend); the type maps live in
// dictionary_postgres.cpp and dictionary_sqlite.cpp.
#include "wuv_database/core/constrained_attributes/dictionary.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database_core/migrations.hpp"

namespace wuv_database::core::constrained_attributes {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";

namespace sv = wuv_database_core::sql_value;
namespace st = statements::constrained;
using st::ColumnDescription;
using st::SourceKind;

wuv::Result<std::vector<ColumnDescription>> load_descriptions(DatabaseConnection& connection,
                                                              wuv::Result<sv::Statement> statement) {
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(WUV_TRY(std::move(statement))));
  std::vector<ColumnDescription> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(st::read_column_description(row)));
  return out;
}

// Rows without a value kind are left out; the others keep their order.
std::vector<ConstrainedColumn> with_kinds(const std::vector<ColumnDescription>& rows,
                                          sv::Dialect dialect) {
  std::vector<ConstrainedColumn> out;
  out.reserve(rows.size());
  for (const ColumnDescription& row : rows)
    if (auto column = dictionary::to_constrained_column(row, dialect)) out.push_back(std::move(*column));
  return out;
}

std::optional<SourceKind> source_kind(dictionary::ObjectKind kind) {
  switch (kind) {
  case dictionary::ObjectKind::Table: return SourceKind::Table;
  case dictionary::ObjectKind::View: return SourceKind::View;
  case dictionary::ObjectKind::Neither: break;
  }
  return std::nullopt;
}

wuv::Result<std::vector<std::pair<std::string, std::string>>> load_pairs(
    DatabaseConnection& connection, wuv::Result<sv::Statement> statement) {
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(WUV_TRY(std::move(statement))));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows)
    out.emplace_back(WUV_TRY(sv::text_at(row, 0)), WUV_TRY(sv::text_at(row, 1)));
  return out;
}

// The server's own tables, the migration record first.
constexpr std::array<std::string_view, 64> kOwnTableNames = {
    wuv_database_core::migrations::kBookkeepingTable,
    "bounding_boxes",
    "backie_tasks",
    "constrained_attribute_table",
    "constrained_attribute_fields",
    "constrained_urls",
    "coordinate_system_descriptions",
    "fc_rights",
    "feature_attribute_values",
    "feature_attributes",
    "feature_classes",
    "geo_points",
    "geometries",
    "geometry_tiles",
    "grid_geometries",
    "grid_points",
    "groups",
    "level_of_details",
    "locks",
    "properties",
    "property_tiles",
    "srs",
    "user_is_member_of_group",
    "users",
    "versions",
    "webusers",
    "webauths",
    "webaccesslvls",
    "node_links",
    "element_property_values",
    "elements",
    "dynamic_color_value_intervals",
    "element_rights",
    "element_properties",
    "dynamic_color_scales",
    "element_property_rights",
    "colormaps",
    "dynamic_color_value_quantums",
    "dynamic_color_scale_constraints",
    "colormap_segments",
    "colormap_quanta",
    "colormap_constraints",
    "geometry_hulls",
    "feature_attribute_aliases",
    "constrained_feature_attribute_aliases",
    "feature_property_aliases",
    "last_update",
    "commits",
    "voxet_region_names",
    "region_flag_tiles",
    "additional_feature_metadata",
    "textures",
    "split_faces",
    "split_face_tiles",
    "node_flag_tiles",
    "split_node_tiles",
    "elevation_tiles",
    "feature_attribute_histories",
    "query_filters",
    "subgeometry_versions",
    "subfeature_kinds_for_feature_class",
    "color_schemes",
    "color_scheme_segments",
    "color_scheme_quanta",
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

wuv::Result<std::optional<ConstrainedColumn>> primary_key_column(DatabaseConnection& connection,
                                                                std::string_view schema_name,
                                                                std::string_view table_name) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::dictionary::get_primary_key_column")
          .entered();
  const std::optional<SourceKind> source =
      source_kind(WUV_TRY(dictionary::table_or_view(connection, schema_name, table_name)));
  if (!source) return std::nullopt;
  const auto rows = WUV_TRY(load_descriptions(
      connection, st::key_columns(connection.dialect(), schema_name, table_name, *source)));
  // Several rows: a key of several columns (or a view with both "id" and "ID"): no single key.
  if (rows.size() != 1) return std::nullopt;
  return dictionary::to_constrained_column(rows.front(), connection.dialect());
}

} // namespace

// ---- Entry points ------------------------------------------------------------------------------

wuv::Result<std::vector<ConstrainedColumn>> list_columns_for_table(DatabaseConnection& connection,
                                                                   std::string_view schema_name,
                                                                   std::string_view table_name) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::list_columns_for_table")
                        .field("schema_name", schema_name)
                        .field("table_name", table_name)
                        .entered();
  auto listed = [&]() -> wuv::Result<std::vector<ConstrainedColumn>> {
    const auto inner_span =
        WUV_INFO_SPAN("wuv_database::core::constrained_attributes::dictionary::list_columns_for_table")
            .entered();
    const dictionary::ObjectKind kind =
        WUV_TRY(dictionary::table_or_view(connection, schema_name, table_name));
    const std::optional<SourceKind> source = source_kind(kind);
    if (!source) return std::unexpected(wuv::Report::message("Neither view nor table"));
    const auto rows = WUV_TRY(load_descriptions(
        connection, st::non_key_columns(connection.dialect(), schema_name, table_name, *source)));
    return with_kinds(rows, connection.dialect());
  }();
  if (!listed) WUV_ERROR("").field("error", listed.error().display());
  return listed;
}

wuv::Result<std::vector<ConstrainedColumn>> get_columns(DatabaseConnection& connection,
                                                        std::string_view schema_name,
                                                        std::string_view table_name,
                                                        std::span<const std::string> column_names) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_columns").entered();
  const auto inner_span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::dictionary::get_columns").entered();
  const sv::Dialect dialect = connection.dialect();
  return statements::chunks::load_in_chunks(
      column_names,
      [&](std::span<const std::string> chunk) -> wuv::Result<std::vector<ConstrainedColumn>> {
        const auto rows = WUV_TRY(load_descriptions(
            connection, st::columns_by_name(dialect, schema_name, table_name, chunk)));
        return with_kinds(rows, dialect);
      },
      dictionary::kColumnNamesPerStatement);
}

wuv::Result<std::optional<ConstrainedColumn>> get_column(DatabaseConnection& connection,
                                                         std::string_view schema_name,
                                                         std::string_view table_name,
                                                         std::string_view column_name) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_column").entered();
  const std::string names[] = {std::string(column_name)};
  std::vector<ConstrainedColumn> found =
      WUV_TRY(get_columns(connection, schema_name, table_name, names));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

wuv::Result<std::optional<ConstrainedColumn>> get_primary_key_column(DatabaseConnection& connection,
                                                                     std::string_view schema_name,
                                                                     std::string_view table_name) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_primary_key_column").entered();
  return primary_key_column(connection, schema_name, table_name);
}

// ---- Backend-neutral steps ---------------------------------------------------------------------

namespace dictionary {

std::span<const std::string_view> own_table_names() noexcept { return kOwnTableNames; }

ConstrainedDatatype exact_number_datatype(std::optional<std::int64_t> precision,
                                          std::optional<std::int64_t> scale) noexcept {
  if (!scale || *scale > 0 || *scale < -126) return ConstrainedDatatype::Double;
  if (precision && *precision >= 1 && *precision <= 5) return ConstrainedDatatype::Int2;
  if (precision && *precision >= 6 && *precision <= 10) return ConstrainedDatatype::Int4;
  return ConstrainedDatatype::Int8;
}

std::optional<ConstrainedColumn> to_constrained_column(const ColumnDescription& row,
                                                       sv::Dialect dialect) {
  const std::optional<ConstrainedDatatype> datatype =
      dialect == sv::Dialect::Postgres ? postgres_datatype(row)
      : dialect == sv::Dialect::Sqlite ? sqlite_datatype(row)
                                       : std::nullopt;
  if (!datatype) return std::nullopt;
  return ConstrainedColumn{row.column_name, *datatype, row.nullable == "Y"};
}

wuv::Result<ObjectKind> table_or_view(DatabaseConnection& connection, std::string_view schema_name,
                                      std::string_view name) {
  const sv::Dialect d = connection.dialect();
  if (!WUV_TRY(connection.load(WUV_TRY(st::table_named(d, name, schema_name)))).empty())
    return ObjectKind::Table;
  if (!WUV_TRY(connection.load(WUV_TRY(st::view_named(d, name, schema_name)))).empty())
    return ObjectKind::View;
  return ObjectKind::Neither;
}

wuv::Result<std::vector<ConstrainedTableEntry>> list_all(DatabaseConnection& connection,
                                                         std::span<const std::string> system_schemas) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::dictionary::list_all").entered();
  std::vector<std::string> lower;
  std::vector<std::string> upper_names;
  for (const std::string_view name : kOwnTableNames) {
    lower.emplace_back(name);
    upper_names.push_back(upper(name));
  }
  const sv::Dialect d = connection.dialect();
  const auto tables =
      WUV_TRY(load_pairs(connection, st::listed_tables(d, lower, upper_names, system_schemas)));
  const auto views = WUV_TRY(load_pairs(connection, st::listed_views(d, system_schemas)));

  std::vector<ConstrainedTableEntry> out;
  for (const auto* group : {&tables, &views}) {
    for (const auto& [owner, name] : *group) {
      const std::optional<ConstrainedColumn> key =
          WUV_TRY(primary_key_column(connection, owner, name));
      if (key) out.push_back({owner, name, key->datatype});
    }
  }
  return out;
}

} // namespace dictionary

} // namespace wuv_database::core::constrained_attributes
