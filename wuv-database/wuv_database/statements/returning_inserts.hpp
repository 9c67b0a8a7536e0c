// The INSERT of a new main geometry row that hands the stored row back in the same round
// trip (the new id first, then the ten stored columns in the geometry select list's order).
// The other returning inserts of new rows (versions, bounding boxes and more) are
// helper/inserts.hpp; this one returns its columns in an order of its own, so it is kept
// apart. Pure rendering; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::returning_inserts {

using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Statement;

// The columns of a geometry as every geometry read lists them (not the table's order).
inline constexpr std::array<std::string_view, 11> kGeometryColumnNames = {
    "id",       "name",     "geometry_type", "created_at",    "updated_at",       "bbox",
    "origin_u", "origin_v", "origin_w",      "feature_class", "next_point_index",
};

// Every value is bound, the absent next point index as a null, so the text never varies.
struct NewGeometry {
  std::string name;
  wuv_geometry::enums::GeometryType geometry_type = wuv_geometry::enums::GeometryType::PointSet;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  std::int64_t bbox = 0;
  double origin_u = 0;
  double origin_v = 0;
  double origin_w = 0;
  std::int64_t feature_class = 0;
  std::optional<std::int64_t> next_point_index;
  friend bool operator==(const NewGeometry&, const NewGeometry&) = default;
};
WUV_TEXT_RECORD(NewGeometry, name, geometry_type, created_at, updated_at, bbox, origin_u, origin_v, origin_w,
                feature_class, next_point_index)

// INSERT INTO geometries (name, …, next_point_index) VALUES (ten binds) RETURNING the eleven
// columns of kGeometryColumnNames; Oracle and Notation add INTO :out0 … :out10. Cacheable.
wuv::Result<Statement> insert_geometry(const NewGeometry& geometry, Dialect dialect);

} // namespace wuv_database::statements::returning_inserts
