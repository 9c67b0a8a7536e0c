// The reading of the polygon sets stored in the lock rows' polygon columns, and the small
// conditions and select lists that other statements embed as separate pieces (geometry id,
// node link anchor, flag switch, background task owner and list, value listing, run-time
// column). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_database::statements::polygon_sets {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::RuntimeTable;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

using Key = std::int64_t;

// The stored text of a polygon column read back: object form with "polygons" and
// "polygon_types" required and "height" optional (absent reads as null), other members skipped,
// a member given twice refused; or the array form [polygons, polygon_types, height]. Only JSON
// white space may follow the document; nesting beyond 128 levels is refused. An error fails the
// row that holds the text.
wuv::Result<ExtensiblePolygons> read_polygon_column(std::string_view text);

// What a node link points to (stored codes).
enum class NodeLinkTarget : std::int16_t { Element = 0, Geometry = 1 };
WUV_TEXT_ENUM(NodeLinkTarget, Element, Geometry)

// (geometries.id = ?)
Fragment geometry_id_is(Key geometry_id);
// ((node_links.ref_id = ?) AND (node_links.target_type = ?))
Fragment node_link_anchor(Key ref_id, NodeLinkTarget target);
// (? = ?) over two truth values: true when both are equal.
Fragment flags_switch(bool left, bool right);
// (backie_tasks.user_id = ?)
Fragment background_task_owner_is(std::int32_t user_id);
// Every column of backie_tasks in table order.
Fragment background_task_select_list();
// geometries.id, geometries.name, the attribute row, the constrained table and field columns,
// the value row.
Fragment value_listing_select_list();
// [schema.]table.column of a table named at run time; unsafe to cache.
Fragment runtime_column(const RuntimeTable& table, std::string_view column);

} // namespace wuv_database::statements::polygon_sets
