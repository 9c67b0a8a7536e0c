// Test support: inserts the few metadata rows that the helper and read-access tests build
// their fixtures from (users, groups, feature classes, geometries, versions, hulls, rights,
// model-management elements and links), each returning its generated id. Tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wuv_database_core/connection.hpp"

namespace wuv_database::helper::test_rows {

class TestRows {
public:
  using Value = wuv_database_core::sql_value::SqlValue;
  using Null = wuv_database_core::sql_value::Null;
  using SqlType = wuv_database_core::sql_value::SqlType;

  TestRows(wuv_database_core::connection::DatabaseConnection& connection, bool postgres)
      : c_(connection), postgres_(postgres) {}

  // Runs SQL written with "$1"-style placeholders; the first column of the first row, if any.
  std::optional<std::int64_t> run(std::string sql, std::vector<Value> values = {}) {
    if (!postgres_)
      for (char& ch : sql)
        if (ch == '$') ch = '?';
    wuv_database_core::sql_value::Statement s{std::move(sql), {}, false};
    for (auto& v : values) s.binds.push_back({std::move(v)});
    auto rows = c_.load(s);
    if (!rows) throw std::runtime_error(rows.error().display() + " in " + s.sql);
    if (rows->empty()) return std::nullopt;
    return *wuv_database_core::sql_value::int_at(rows->front(), 0);
  }
  std::int64_t insert(std::string sql, std::vector<Value> values) {
    return *run(std::move(sql) + " RETURNING id", std::move(values));
  }

  std::int32_t user(const std::string& name) {
    return static_cast<std::int32_t>(insert(
        "INSERT INTO users (username, password, access_level) VALUES ($1, $2, 2)",
        {name, wuv_database_core::sql_value::Bytes{1, 2, 3}}));
  }
  std::int32_t group(const std::string& name, std::int32_t mapped_user) {
    return static_cast<std::int32_t>(
        insert("INSERT INTO groups (group_name, mapped_user_id) VALUES ($1, $2)", {name, mapped_user}));
  }
  void member(std::int32_t user, std::int32_t group) {
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES ($1, $2)", {user, group});
  }
  std::int64_t feature_class(std::int32_t owner, const std::string& name) {
    return insert("INSERT INTO feature_classes (name, geometry_type, owner, coordinatesystem_id, "
                  "crs_code_type, crs_code_name) VALUES ($1, 0, $2, 1, 'EPSG', '4326')",
                  {name, owner});
  }
  // A right of a user (group = null) or of a group (user = null).
  void fc_right(std::int64_t fc, Value group, Value user, std::int16_t level) {
    run("INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) VALUES ($1, $2, $3, $4)",
        {fc, std::move(group), std::move(user), level});
  }
  std::int64_t element(std::int32_t owner, const std::string& label) {
    return insert("INSERT INTO elements (label, owner_id) VALUES ($1, $2)", {label, owner});
  }
  void element_right(std::int64_t element, Value group, Value user, std::int16_t level) {
    run("INSERT INTO element_rights (element_id, group_id, user_id, access_level) VALUES ($1, $2, $3, $4)",
        {element, std::move(group), std::move(user), level});
  }
  std::int64_t node_link(std::int64_t ref, std::int16_t target_type) {
    return insert("INSERT INTO node_links (ref_id, target_type, parent_id, owner_id) VALUES ($1, $2, 0, 1)",
                  {ref, target_type});
  }
  std::int64_t box(double first = 0) {
    return insert("INSERT INTO bounding_boxes (o1) VALUES ($1)", {first});
  }
  std::int64_t geometry(std::int64_t fc, const std::string& name) {
    return insert("INSERT INTO geometries (name, geometry_type, bbox, feature_class) VALUES ($1, 0, $2, $3)",
                  {name, box(), fc});
  }
  std::int64_t version(std::int64_t geometry) {
    if (!commit_) commit_ = insert("INSERT INTO commits (commit_message) VALUES ($1)", {std::string("c")});
    return insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)", {geometry, *commit_});
  }
  void subgeometry(std::int64_t sub, std::int64_t parent, std::int64_t parent_version) {
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES ($1, $2, $3)",
        {sub, parent, parent_version});
  }
  std::int64_t hull(std::int64_t geometry, std::int64_t version, const std::string& file = "hull") {
    return insert("INSERT INTO geometry_hulls (geometry_id, version_id, backend, file_size, file_name) "
                  "VALUES ($1, $2, 1, 10, $3)",
                  {geometry, version, file});
  }

private:
  wuv_database_core::connection::DatabaseConnection& c_;
  bool postgres_;
  std::optional<std::int64_t> commit_;
};

} // namespace wuv_database::helper::test_rows
