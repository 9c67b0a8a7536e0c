// Record helpers several areas share: storing an oriented box as a `bounding_boxes` row
// (lock areas, new geometries) and, in helper/hulls.hpp, the records of geometry hulls. Every
// helper runs its statements on the caller's connection inside the caller's database work;
// none opens a connection or keeps state. Called on the thread that holds the connection.
#pragma once

#include "wuv_database/records.hpp"

#include <cstddef>
#include <cstdint>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_database::helper {

inline constexpr std::string_view kLogTarget = "wuv_database::helper";

using wuv_database_core::connection::DatabaseConnection;
using wuv_geometryhelper::types::bounding_box::BoundingBox;

// The insert form of a `bounding_boxes` row: origin, then the edge vectors u, v, w, each as
// x, y, z. No value is NaN (infinities pass); only to_new_bounding_box makes one.
struct NewBoundingBox {
  double o1 = 0, o2 = 0, o3 = 0;
  double u1 = 0, u2 = 0, u3 = 0;
  double v1 = 0, v2 = 0, v3 = 0;
  double w1 = 0, w2 = 0, w3 = 0;
  friend bool operator==(const NewBoundingBox&, const NewBoundingBox&) = default;
};
WUV_TEXT_RECORD(NewBoundingBox, o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3)

// A stored `bounding_boxes` row.
using BoundingBoxRow = records::BoundingBox;

// Fails with DatabaseError NaNCoordinateInsert when any of the twelve values is NaN. The
// batch inserts of geometries use the same conversion.
wuv::Result<NewBoundingBox> to_new_bounding_box(const BoundingBox& box);
// The geometric box of a stored row (the row's id dropped).
BoundingBox to_bounding_box(const BoundingBoxRow& row);

// Stores the box as one row and returns it with its new id, read back from the insert
// itself. A NaN fails before anything is sent. The insert is its own transaction level (a
// savepoint inside the caller's transaction).
wuv::Result<BoundingBoxRow> insert_from_geometry_bbox(const BoundingBox& box,
                                                      DatabaseConnection& connection);

namespace detail {
// The INSERT of one box row that returns the stored row (id first, then the twelve values).
wuv::Result<wuv_database_core::sql_value::Statement> insert_box_statement(
    const NewBoundingBox& box, wuv_database_core::sql_value::Dialect dialect);
// The row `id, o1 … w3` read from `row` starting at column `first`.
wuv::Result<BoundingBoxRow> bounding_box_row_at(const wuv_database_core::sql_value::Row& row,
                                                std::size_t first);
} // namespace detail

} // namespace wuv_database::helper
