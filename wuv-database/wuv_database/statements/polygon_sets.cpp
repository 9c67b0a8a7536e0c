#include "wuv_database/statements/polygon_sets.hpp"

#include <string>

#include "wuv_database/schema/statements.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_geometryhelper/types/json.hpp"

namespace wuv_database::statements::polygon_sets {

namespace sql = wuv_database_core::sql;
using sql::column;
using sql::SqlValue;

namespace {

const sql::TableDef& def(std::string_view name) { return schema::table_def(name); }

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

wuv::Result<ExtensiblePolygons> read_polygon_column(std::string_view text) {
  namespace json = wuv_geometryhelper::types::json;
  auto polygons = json::read_extensible_polygons(text);
  if (polygons) return polygons;
  // The shared reader wants all three members; a stored set may leave out "height". That
  // error only arises for an object that parsed and held both required members (they are
  // checked first, and no nested record has a member of that name), so adding a null height
  // before the closing brace changes nothing else.
  const auto* reason = polygons.error().root_as<json::JsonError>();
  if (reason == nullptr || reason->message != "missing field `height`") return polygons;
  std::size_t end = text.size();
  while (end > 0 && is_json_blank(text[end - 1])) --end;
  if (end == 0 || text[end - 1] != '}') return polygons;
  std::string completed(text.substr(0, end - 1));
  completed += ",\"height\":null}";
  return json::read_extensible_polygons(completed);
}

Fragment geometry_id_is(Key geometry_id) {
  return schema::statements::geometry_key_is(geometry_id);
}

Fragment node_link_anchor(Key ref_id, NodeLinkTarget target) {
  const sql::TableDef& links = def("node_links");
  return sql::and_(sql::eq(column(links, "ref_id"), ref_id),
                   enum_binds::equals(column(links, "target_type"), target));
}

Fragment flags_switch(bool left, bool right) {
  return sql::eq(sql::value(sql::Bind{SqlValue{left}}), sql::value(sql::Bind{SqlValue{right}}));
}

Fragment background_task_owner_is(std::int32_t user_id) {
  return sql::eq(column(def("backie_tasks"), "user_id"), SqlValue{user_id});
}

Fragment background_task_select_list() { return sql::all_columns(def("backie_tasks")); }

Fragment value_listing_select_list() {
  return sql::select_list({column(def("geometries"), "id"), column(def("geometries"), "name"),
                           sql::all_columns(def("feature_attributes")),
                           schema::statements::constrained_source_select_list(),
                           schema::statements::value_select_list()});
}

Fragment runtime_column(const RuntimeTable& table, std::string_view column_name) {
  return sql::runtime_column(table, column_name);
}

} // namespace wuv_database::statements::polygon_sets
