// Creation of main geometries and the names of geometries: the row's `name` column and the
// "oname" attribute value that mirrors it per version.
#include <string>
#include <unordered_set>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/core/geometry.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/returning_inserts.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::geometry {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace stmts = statements::geometries;

namespace {

// The attribute whose value mirrors a main geometry's name in each version.
constexpr std::string_view kNameAttribute = "oname";

wuv::Result<std::vector<sv::Row>> load_rows(const sql::Fragment& statement,
                                            DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

wuv::Result<std::vector<std::string>> load_names(const sql::Fragment& statement,
                                                 DatabaseConnection& connection) {
  const std::vector<sv::Row> rows = WUV_TRY(load_rows(statement, connection));
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const sv::Row& row : rows) names.push_back(WUV_TRY(sv::text_at(row, 0)));
  return names;
}


wuv::Result<InternalGeometry> insert_main_row(std::string_view name, GeometryType geometry_type,
                                              Origin origin, std::int64_t bounding_box_id,
                                              std::int64_t feature_class_id,
                                              DatabaseConnection& connection) {
  statements::returning_inserts::NewGeometry row;
  row.name = std::string(name);
  row.geometry_type = geometry_type;
  row.created_at = wuv::now();
  row.updated_at = row.created_at;
  row.bbox = bounding_box_id;
  row.origin_u = origin.u;
  row.origin_v = origin.v;
  row.origin_w = origin.w;
  row.feature_class = feature_class_id;
  const sv::Statement insert =
      WUV_TRY(statements::returning_inserts::insert_geometry(row, connection.dialect()));
  sv::Row stored = WUV_TRY(connection.load_one(insert));
  // The insert hands back the eleven row columns; a new main geometry has no parent link.
  stored.values.emplace_back(sv::Null{sv::SqlType::BigInt});
  return statements::select_lists::read_internal_geometry(stored, 0);
}

wuv::Result<Version> insert_first_version(std::int64_t geometry_id, std::int64_t commit_id,
                                          DatabaseConnection& connection) {
  helper::inserts::NewVersion version;
  version.created_at = wuv::now();
  version.geometry_id = geometry_id;
  version.commit_id = commit_id;
  const sv::Row stored = WUV_TRY(helper::inserts::insert(connection, version));
  return statements::select_lists::read_version(stored, 0);
}

} // namespace

wuv::Result<CreatedGeometry> create_and_insert_main(std::string_view name,
                                                    GeometryType geometry_type, Origin origin,
                                                    std::int64_t bounding_box_id,
                                                    const FeatureClassDescription& feature_class,
                                                    std::int64_t commit_id,
                                                    DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::geometry::create_and_insert_main").entered();
  return connection.run_in_transaction(
      [&](DatabaseConnection& c) -> wuv::Result<CreatedGeometry> {
        CreatedGeometry created;
        created.geom = WUV_TRY(insert_main_row(name, geometry_type, origin, bounding_box_id,
                                               feature_class.id, c));
        created.version = WUV_TRY(insert_first_version(created.geom.id, commit_id, c));
        WUV_TRY(rename(created.geom, feature_class, std::nullopt, c, created.version));
        return created;
      });
}

wuv::Result<std::vector<std::string>> get_all_names(const FeatureClassDescription& feature_class,
                                                    DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_all_names").entered();
  return load_names(stmts::names_of_feature_class(feature_class.id), connection);
}

wuv::Result<std::string> get_unique_name(std::string_view wanted,
                                         const FeatureClassDescription& feature_class,
                                         DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_unique_name").entered();
  // Not escaped: '_' and '%' in the wanted name match like wildcards, which only widens the
  // set of names read, never lets a taken name through.
  std::string pattern(wanted);
  pattern += '%';
  const std::vector<std::string> names =
      WUV_TRY(load_names(stmts::names_like(std::move(pattern), feature_class.id), connection));
  const std::unordered_set<std::string> taken(names.begin(), names.end());
  std::string candidate(wanted);
  if (taken.empty()) return candidate;
  // Starts at the number of similar names; the suffix always goes onto the wanted name.
  std::size_t counter = taken.size();
  while (taken.contains(candidate)) {
    ++counter;
    candidate = std::string(wanted) + "_" + std::to_string(counter);
  }
  return candidate;
}

wuv::Result<void> rename(const InternalGeometry& geometry,
                         const FeatureClassDescription& feature_class,
                         std::optional<std::string> new_name, DatabaseConnection& connection,
                         const Version& version) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::rename").entered();
  if (geometry.subgeometry_of) return {};
  const sv::Statement read_name =
      WUV_TRY(sql::render(stmts::stored_name(geometry.id), connection.dialect()));
  // No row is the statement layer's not-found error.
  const sv::Row row = WUV_TRY(connection.load_one(read_name));
  std::string stored = WUV_TRY(sv::text_at(row, 0));
  std::string chosen;
  if (!new_name) {
    chosen = std::move(stored);
  } else if (*new_name == stored) {
    return {};
  } else {
    chosen = std::move(*new_name);
  }
  const feature_attribute::FeatureAttribute attribute =
      WUV_TRY(feature_attribute::get_for_name_and_feature_class(kNameAttribute, feature_class,
                                                                std::nullopt, connection));
  const feature_attribute_value::NewFeatureAttributeValue value =
      WUV_TRY(feature_attribute_value::parse_value_for_type(
          attribute, geometry.id, AttributeData(std::move(chosen)), version.id));
  return feature_attribute_value::update_string_value(value, feature_class.owner, connection);
}

} // namespace wuv_database::core::geometry
