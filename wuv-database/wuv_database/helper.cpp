#include "wuv_database/helper.hpp"

#include <array>
#include <cmath>
#include <ranges>
#include <string>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database_core/insert.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::helper {

namespace {

using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Row;
using wuv_database_core::sql_value::Statement;

std::array<double, 12> values_of(const NewBoundingBox& b) {
  return {b.o1, b.o2, b.o3, b.u1, b.u2, b.u3, b.v1, b.v2, b.v3, b.w1, b.w2, b.w3};
}

} // namespace

wuv::Result<NewBoundingBox> to_new_bounding_box(const BoundingBox& box) {
  const NewBoundingBox row{box.o.x, box.o.y, box.o.z, box.u.u, box.u.v, box.u.w,
                           box.v.u, box.v.v, box.v.w, box.w.u, box.w.v, box.w.w};
  for (double value : values_of(row)) {
    if (std::isnan(value)) return std::unexpected(error::report(error::NaNCoordinateInsert{}));
  }
  return row;
}

BoundingBox to_bounding_box(const BoundingBoxRow& r) {
  return BoundingBox{{r.o1, r.o2, r.o3}, {r.u1, r.u2, r.u3}, {r.v1, r.v2, r.v3}, {r.w1, r.w2, r.w3}};
}

namespace detail {

// The twelve values are all present, so the row renders the same on every backend.
wuv::Result<Statement> insert_box_statement(const NewBoundingBox& box, Dialect dialect) {
  const inserts::NewBoundingBox record{box.o1, box.o2, box.o3, box.u1, box.u2, box.u3,
                                       box.v1, box.v2, box.v3, box.w1, box.w2, box.w3};
  return wuv_database_core::sql::render(inserts::insert_query(record), dialect);
}

wuv::Result<BoundingBoxRow> bounding_box_row_at(const Row& row, std::size_t first) {
  namespace sv = wuv_database_core::sql_value;
  BoundingBoxRow r;
  r.id = WUV_TRY(sv::int_at(row, first));
  std::array<double*, 12> fields = {&r.o1, &r.o2, &r.o3, &r.u1, &r.u2, &r.u3,
                                    &r.v1, &r.v2, &r.v3, &r.w1, &r.w2, &r.w3};
  for (std::size_t i = 0; i < fields.size(); ++i) *fields[i] = WUV_TRY(sv::double_at(row, first + 1 + i));
  return r;
}

} // namespace detail

wuv::Result<BoundingBoxRow> insert_from_geometry_bbox(const BoundingBox& box,
                                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("insert_from_geometry_bbox").entered();
  const NewBoundingBox row = WUV_TRY(to_new_bounding_box(box));
  const Dialect dialect = connection.dialect();
  const std::vector<Row> stored = WUV_TRY(wuv_database_core::connection::insert_all_returning(
      connection, std::views::single(row),
      [dialect](const NewBoundingBox& r) { return detail::insert_box_statement(r, dialect); }));
  return detail::bounding_box_row_at(stored.at(0), 0);
}

} // namespace wuv_database::helper
