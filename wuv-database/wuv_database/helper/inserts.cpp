#include "wuv_database/helper/inserts.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv/text.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_geometry/spatial_selection.hpp"

namespace wuv_database::helper::inserts {

namespace {

using wuv_database_core::sql::insert_into;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::SqlValue;

template <class T>
std::optional<Bind> opt(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return Bind{SqlValue{*v}};
}
// Flags are stored as 16-bit numbers holding 0 or 1.
std::optional<Bind> opt(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return Bind{SqlValue{static_cast<std::int16_t>(*v ? 1 : 0)}};
}
// The JSON text of a query filter's spatial part; the log forms show the filter it holds, as
// JsonWrapper(<filter>), when the text reads as one.
std::optional<Bind> spatial_filter_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto filter = wuv_geometry::spatial_selection::read_spatial_filter(*text);
  if (!filter) return Bind{SqlValue{*text}};
  return wuv_database_core::sql_value::labelled(
      SqlValue{*text}, fmt::format("JsonWrapper({})", wuv::text::to_readable(*filter)));
}
// A web access level: stored as its code, shown by its name in the log forms (a code that
// names no level shows as its number).
std::optional<Bind> web_access_level(const std::optional<std::int16_t>& code) {
  if (!code) return std::nullopt;
  return wuv_database_core::sql_value::labelled(
      SqlValue{*code},
      wuv::text::to_readable(static_cast<statements::users::WebAccessLevel>(*code)));
}
template <class T>
Bind req(const T& v) {
  return Bind{SqlValue{v}};
}

InsertQuery into(std::string_view table) { return insert_into(schema::table_def(table)); }

} // namespace

InsertQuery insert_query(const NewWebUser& r) {
  std::optional<Bind> secret = opt(r.secret);
  if (secret) secret->sensitive = true;
  return into("webusers")
      .optional("login", opt(r.login))
      .optional("secret", std::move(secret))
      .optional("accesslvl", opt(r.accesslvl))
      .optional("linked_user_id", opt(r.linked_user_id))
      .optional("allowed_actions", opt(r.allowed_actions))
      .returning_row();
}

InsertQuery insert_query(const NewGroup& r) {
  return into("groups")
      .optional("group_name", opt(r.group_name))
      .optional("mapped_user_id", opt(r.mapped_user_id))
      .returning_row();
}

InsertQuery insert_query(const NewSrs& r) {
  return into("srs")
      .optional("name", opt(r.name))
      .optional("code_type", opt(r.code_type))
      .optional("code_name", opt(r.code_name))
      .optional("proj4_param", opt(r.proj4_param))
      .returning_row();
}

InsertQuery insert_query(const NewQueryFilter& r) {
  return into("query_filters")
      .optional("name", opt(r.name))
      .optional("owner_id", opt(r.owner_id))
      .optional("created_at", opt(r.created_at))
      .optional("updated_at", opt(r.updated_at))
      .optional("attribute_filter", opt(r.attribute_filter))
      .optional("fc_filter", opt(r.fc_filter))
      .optional("spatial_filter", spatial_filter_json(r.spatial_filter))
      .optional("version_filter", opt(r.version_filter))
      .returning_row();
}

InsertQuery insert_query(const NewTexture& r) {
  return into("textures")
      .optional("geom_id", opt(r.geom_id))
      .optional("tex_tile_size", opt(r.tex_tile_size))
      .optional("original_file_name", opt(r.original_file_name))
      .optional("tex_tile", opt(r.tex_tile))
      .returning_row();
}

InsertQuery insert_query(const NewBoundingBox& r) {
  return into("bounding_boxes")
      .optional("o1", opt(r.o1))
      .optional("o2", opt(r.o2))
      .optional("o3", opt(r.o3))
      .optional("u1", opt(r.u1))
      .optional("u2", opt(r.u2))
      .optional("u3", opt(r.u3))
      .optional("v1", opt(r.v1))
      .optional("v2", opt(r.v2))
      .optional("v3", opt(r.v3))
      .optional("w1", opt(r.w1))
      .optional("w2", opt(r.w2))
      .optional("w3", opt(r.w3))
      .returning_row();
}

InsertQuery insert_query(const NewVersion& r) {
  return into("versions")
      .optional("created_at", opt(r.created_at))
      .optional("geometry_id", opt(r.geometry_id))
      .optional("commit_id", opt(r.commit_id))
      .returning_row();
}

InsertQuery insert_query(const NewCommit& r) {
  return into("commits")
      .optional("commit_message", opt(r.commit_message))
      .optional("created_at", opt(r.created_at))
      .optional("committed_by", opt(r.committed_by))
      .returning_row();
}

InsertQuery insert_query(const NewLevelOfDetail& r) {
  return into("level_of_details")
      .optional("parent", opt(r.parent))
      .optional("child", opt(r.child))
      .returning_row();
}

InsertQuery insert_query(const NewElement& r) {
  return into("elements")
      .optional("label", opt(r.label))
      .optional("owner_id", opt(r.owner_id))
      .returning_row();
}

InsertQuery insert_query(const NewColormap& r) {
  return into("colormaps")
      .optional("name", opt(r.name))
      .optional("nodata_color_red", opt(r.nodata_color_red))
      .optional("nodata_color_green", opt(r.nodata_color_green))
      .optional("nodata_color_blue", opt(r.nodata_color_blue))
      .optional("regex", opt(r.regex))
      .optional("access_level", web_access_level(r.access_level))
      .optional("nodata_is_transparent", opt(r.nodata_is_transparent))
      .optional("map_type", opt(r.map_type))
      .returning_row();
}

InsertQuery insert_query(const NewColormapConstraint& r) {
  return into("colormap_constraints")
      .required("colormap_id", req(r.colormap_id))
      .required("constraint_table_name", req(r.constraint_table_name))
      .optional("constraint_schema_name", opt(r.constraint_schema_name))
      .required("constraint_url", req(r.constraint_url))
      .required("value_column", req(r.value_column))
      .optional("color_r_column", opt(r.color_r_column))
      .optional("color_g_column", opt(r.color_g_column))
      .optional("color_b_column", opt(r.color_b_column))
      .optional("color_hex_column", opt(r.color_hex_column))
      .required("label_column", req(r.label_column))
      .optional("order_column", opt(r.order_column));
}

InsertQuery insert_query(const NewDynamicColorScale& r) {
  return into("dynamic_color_scales")
      .optional("label", opt(r.label))
      .optional("ndv_color_red", opt(r.ndv_color_red))
      .optional("ndv_color_green", opt(r.ndv_color_green))
      .optional("ndv_color_blue", opt(r.ndv_color_blue))
      .optional("ndv_color_alpha", opt(r.ndv_color_alpha))
      .optional("scale_type", opt(r.scale_type))
      .optional("regex", opt(r.regex))
      .optional("ndv_color_dominates", opt(r.ndv_color_dominates))
      .optional("ndv_label", opt(r.ndv_label))
      .optional("access_level", web_access_level(r.access_level))
      .returning_row();
}

InsertQuery insert_query(const NewDynamicColorScaleConstraint& r) {
  return into("dynamic_color_scale_constraints")
      .required("dyncs_id", req(r.dyncs_id))
      .required("constraint_table_name", req(r.constraint_table_name))
      .optional("constraint_schema_name", opt(r.constraint_schema_name))
      .required("value_column", req(r.value_column))
      .optional("color_r_column", opt(r.color_r_column))
      .optional("color_g_column", opt(r.color_g_column))
      .optional("color_b_column", opt(r.color_b_column))
      .optional("color_a_column", opt(r.color_a_column))
      .optional("color_hex_column", opt(r.color_hex_column))
      .required("label_column", req(r.label_column))
      .optional("order_column", opt(r.order_column))
      .required("constraint_url", req(r.constraint_url));
}

InsertQuery insert_query(const NewColorSchemeSegment& r) {
  return into("color_scheme_segments")
      .optional("color_scheme_id", opt(r.color_scheme_id))
      .optional("to_value", opt(r.to_value))
      .optional("to_color_red", opt(r.to_color_red))
      .optional("to_color_green", opt(r.to_color_green))
      .optional("to_color_blue", opt(r.to_color_blue))
      .returning_row();
}

InsertQuery insert_query(const NewColorSchemeQuantum& r) {
  return into("color_scheme_quanta")
      .optional("color_scheme_id", opt(r.color_scheme_id))
      .optional("color_red", opt(r.color_red))
      .optional("color_green", opt(r.color_green))
      .optional("color_blue", opt(r.color_blue))
      .optional("ordering", opt(r.ordering))
      .returning_row();
}

InsertQuery insert_query(const NewFeatureAttribute& r) {
  return into("feature_attributes")
      .optional("name", opt(r.name))
      .optional("property_type", opt(r.property_type))
      .optional("feature_class", opt(r.feature_class))
      .optional("for_subfeature_kind", opt(r.for_subfeature_kind))
      .optional("ordering", opt(r.ordering))
      .returning_row();
}

wuv::Result<Row> insert_returning(DatabaseConnection& connection, const InsertQuery& query) {
  const auto statement = WUV_TRY(wuv_database_core::sql::render(query, connection.dialect()));
  return connection.load_one(statement);
}

namespace {
wuv::Result<void> insert_without_row(DatabaseConnection& connection, const InsertQuery& query) {
  const auto statement = WUV_TRY(wuv_database_core::sql::render(query, connection.dialect()));
  WUV_TRY(connection.execute(statement));
  return {};
}
} // namespace

wuv::Result<void> insert(DatabaseConnection& connection, const NewColormapConstraint& record) {
  return insert_without_row(connection, insert_query(record));
}
wuv::Result<void> insert(DatabaseConnection& connection, const NewDynamicColorScaleConstraint& record) {
  return insert_without_row(connection, insert_query(record));
}

} // namespace wuv_database::helper::inserts
