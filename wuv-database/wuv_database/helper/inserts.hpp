// New rows of the metadata tables whose generated key and defaults callers need back at once:
// one record of values per table (an absent optional value leaves the column to its default),
// its INSERT statement, and a function that stores one row on the caller's connection and
// hands back the stored row (every column of the table, in definition order) in the same round
// trip. Runs inside the caller's database work, on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::helper::inserts {

using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql_value::Bytes;
using wuv_database_core::sql_value::Row;

template <class T>
using Opt = std::optional<T>;

struct NewWebUser {
  Opt<std::string> login;
  Opt<Bytes> secret; // PHC string of the password hash; never logged
  Opt<std::int16_t> accesslvl;
  Opt<std::int32_t> linked_user_id;
  Opt<std::string> allowed_actions; // JSON text
};

struct NewGroup {
  Opt<std::string> group_name;
  Opt<std::int32_t> mapped_user_id;
};

struct NewSrs {
  Opt<std::string> name;
  Opt<std::string> code_type;
  Opt<std::string> code_name;
  Opt<std::string> proj4_param;
};

struct NewQueryFilter {
  Opt<std::string> name;
  Opt<std::int32_t> owner_id;
  Opt<wuv::Timestamp> created_at;
  Opt<wuv::Timestamp> updated_at;
  Opt<std::string> attribute_filter;
  Opt<std::string> fc_filter;
  Opt<std::string> spatial_filter; // JSON text of the filter's spatial part
  Opt<std::string> version_filter;
};

struct NewTexture {
  Opt<std::int64_t> geom_id;
  Opt<std::int64_t> tex_tile_size;
  Opt<std::string> original_file_name;
  Opt<std::string> tex_tile;
};

struct NewBoundingBox {
  Opt<double> o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3;
};

struct NewVersion {
  Opt<wuv::Timestamp> created_at;
  Opt<std::int64_t> geometry_id;
  Opt<std::int64_t> commit_id;
};

struct NewCommit {
  Opt<std::string> commit_message;
  Opt<wuv::Timestamp> created_at;
  Opt<std::int32_t> committed_by;
};

struct NewLevelOfDetail {
  Opt<std::int64_t> parent;
  Opt<std::int64_t> child;
};

struct NewElement {
  Opt<std::string> label;
  Opt<std::int32_t> owner_id;
};

struct NewColormap {
  Opt<std::string> name;
  Opt<float> nodata_color_red;
  Opt<float> nodata_color_green;
  Opt<float> nodata_color_blue;
  Opt<std::string> regex;
  Opt<std::int16_t> access_level;
  Opt<bool> nodata_is_transparent;
  Opt<std::int16_t> map_type;
};

struct NewColormapConstraint {
  std::int64_t colormap_id = 0;
  std::string constraint_table_name;
  Opt<std::string> constraint_schema_name;
  std::int32_t constraint_url = 0;
  std::string value_column;
  Opt<std::string> color_r_column;
  Opt<std::string> color_g_column;
  Opt<std::string> color_b_column;
  Opt<std::string> color_hex_column;
  std::string label_column;
  Opt<std::string> order_column;
};

struct NewDynamicColorScale {
  Opt<std::string> label;
  Opt<float> ndv_color_red;
  Opt<float> ndv_color_green;
  Opt<float> ndv_color_blue;
  Opt<float> ndv_color_alpha;
  Opt<std::int16_t> scale_type;
  Opt<std::string> regex;
  Opt<bool> ndv_color_dominates;
  Opt<std::string> ndv_label;
  Opt<std::int16_t> access_level;
};

struct NewDynamicColorScaleConstraint {
  std::int64_t dyncs_id = 0;
  std::string constraint_table_name;
  Opt<std::string> constraint_schema_name;
  std::string value_column;
  Opt<std::string> color_r_column;
  Opt<std::string> color_g_column;
  Opt<std::string> color_b_column;
  Opt<std::string> color_a_column;
  Opt<std::string> color_hex_column;
  std::string label_column;
  Opt<std::string> order_column;
  std::int32_t constraint_url = 0;
};

struct NewColorSchemeSegment {
  Opt<std::int64_t> color_scheme_id;
  Opt<double> to_value;
  Opt<float> to_color_red;
  Opt<float> to_color_green;
  Opt<float> to_color_blue;
};

struct NewColorSchemeQuantum {
  Opt<std::int64_t> color_scheme_id;
  Opt<float> color_red;
  Opt<float> color_green;
  Opt<float> color_blue;
  Opt<std::int64_t> ordering;
};

struct NewFeatureAttribute {
  Opt<std::string> name;
  Opt<std::int16_t> property_type;
  Opt<std::int64_t> feature_class;
  Opt<std::int32_t> for_subfeature_kind;
  Opt<std::int32_t> ordering;
};

// The statement of each record: every value of the record in its fixed order, returning the
// stored row, except the two constraint tables, which return nothing. (Copying attributes
// from another feature class needs no row back: clear `returning` of the query.)
InsertQuery insert_query(const NewWebUser& record);
InsertQuery insert_query(const NewGroup& record);
InsertQuery insert_query(const NewSrs& record);
InsertQuery insert_query(const NewQueryFilter& record);
InsertQuery insert_query(const NewTexture& record);
InsertQuery insert_query(const NewBoundingBox& record);
InsertQuery insert_query(const NewVersion& record);
InsertQuery insert_query(const NewCommit& record);
InsertQuery insert_query(const NewLevelOfDetail& record);
InsertQuery insert_query(const NewElement& record);
InsertQuery insert_query(const NewColormap& record);
InsertQuery insert_query(const NewColormapConstraint& record);
InsertQuery insert_query(const NewDynamicColorScale& record);
InsertQuery insert_query(const NewDynamicColorScaleConstraint& record);
InsertQuery insert_query(const NewColorSchemeSegment& record);
InsertQuery insert_query(const NewColorSchemeQuantum& record);
InsertQuery insert_query(const NewFeatureAttribute& record);

// Stores the record and hands back the stored row. A refused row (a missing NOT NULL value,
// a unique or foreign-key violation) is the statement layer's error, unchanged.
wuv::Result<Row> insert_returning(DatabaseConnection& connection, const InsertQuery& query);

template <class NewRecord>
wuv::Result<Row> insert(DatabaseConnection& connection, const NewRecord& record) {
  return insert_returning(connection, insert_query(record));
}

// The constraint tables hand nothing back.
wuv::Result<void> insert(DatabaseConnection& connection, const NewColormapConstraint& record);
wuv::Result<void> insert(DatabaseConnection& connection, const NewDynamicColorScaleConstraint& record);

} // namespace wuv_database::helper::inserts
