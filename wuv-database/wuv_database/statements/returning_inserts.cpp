#include "wuv_database/statements/returning_inserts.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/dialect.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::statements::returning_inserts {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

sv::Bind bind(sv::SqlValue value) { return sv::Bind{std::move(value)}; }

} // namespace

wuv::Result<Statement> insert_geometry(const NewGeometry& g, Dialect dialect) {
  const sql::TableDef& table = schema::table_def("geometries");
  const sql::InsertQuery insert =
      sql::insert_into(table)
          .required("name", bind(g.name))
          .required("geometry_type", bind(std::to_underlying(g.geometry_type)))
          .required("created_at", bind(g.created_at))
          .required("updated_at", bind(g.updated_at))
          .required("bbox", bind(g.bbox))
          .required("origin_u", bind(g.origin_u))
          .required("origin_v", bind(g.origin_v))
          .required("origin_w", bind(g.origin_w))
          .required("feature_class", bind(g.feature_class))
          .required("next_point_index",
                    g.next_point_index ? bind(*g.next_point_index) : bind(sv::Null{sv::SqlType::BigInt}));
  Statement statement = WUV_TRY(sql::render(insert, dialect));
  // raw until the renderer has a RETURNING list of chosen columns: returning_row() hands
  // them back in the table's order, which puts feature_class before the origin.
  std::string& text = statement.sql;
  text += " RETURNING ";
  for (std::size_t i = 0; i < kGeometryColumnNames.size(); ++i) {
    if (i > 0) text += ", ";
    WUV_TRY(sql::write_identifier(text, table.name, dialect));
    text += ".";
    WUV_TRY(sql::write_identifier(text, kGeometryColumnNames[i], dialect));
  }
  if (dialect == Dialect::Oracle || dialect == Dialect::Notation) {
    text += " INTO ";
    for (std::size_t i = 0; i < kGeometryColumnNames.size(); ++i) {
      if (i > 0) text += ", ";
      text += fmt::format(":out{}", i);
    }
  }
  return statement;
}

} // namespace wuv_database::statements::returning_inserts
