#include "wuv_database/statements/rights_inserts.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database_core/insert.hpp"

namespace wuv_database::statements::rights_inserts {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

struct RightsColumns {
  std::string_view table;
  std::string_view target;
};

RightsColumns columns_of(RightsTable table) {
  switch (table) {
  case RightsTable::Element:
    return {"element_rights", "element_id"};
  case RightsTable::ElementProperty:
    return {"element_property_rights", "element_property_id"};
  case RightsTable::FeatureClass:
    return {"fc_rights", "fc_id"};
  }
  wuv::panic("An unknown rights table");
}

template <class T> std::optional<sv::Bind> present(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  if constexpr (std::is_enum_v<T>)
    return enum_binds::bind(*v);
  else
    return sv::Bind{sv::SqlValue{*v}};
}

} // namespace

NewRight group_right(std::int64_t target_id, std::int32_t group_id, AccessLevel access_level) {
  return NewRight{target_id, group_id, std::nullopt, access_level};
}

NewRight user_right(std::int64_t target_id, std::int32_t user_id, AccessLevel access_level) {
  return NewRight{target_id, std::nullopt, user_id, access_level};
}

NewRight full_fc_right(std::int64_t fc_id, std::int32_t group_id) {
  return group_right(fc_id, group_id, AccessLevel::Admin);
}

// Every place is optional, the target too: the text depends on which values are absent, so
// no place may leave the statement cacheable.
InsertQuery insert_right(RightsTable table, const NewRight& right) {
  const RightsColumns names = columns_of(table);
  return sql::insert_into(schema::table_def(names.table))
      .optional(names.target, sv::Bind{sv::SqlValue{right.target_id}})
      .optional("group_id", present(right.group_id))
      .optional("user_id", present(right.user_id))
      .optional("access_level", present(right.access_level));
}

wuv_database_core::sql::Fragment grant_on_all_owned(RightsTable table, std::int32_t group_id,
                                                    std::int32_t owner_id,
                                                    AccessLevel access_level) {
  struct Source {
    std::string_view table;
    std::string_view owner_column;
  };
  const Source source = [&]() -> Source {
    switch (table) {
    case RightsTable::Element: return {"elements", "owner_id"};
    case RightsTable::ElementProperty: return {"element_properties", "owner_id"};
    case RightsTable::FeatureClass: return {"feature_classes", "owner"};
    }
    wuv::panic("An unknown rights table");
  }();
  const RightsColumns names = columns_of(table);
  // The renderer has no INSERT … SELECT; every name here is a fixed identifier of the schema
  // and every value a bind. The empty user is a typed NULL so that PostgreSQL knows its type.
  const std::string text = fmt::format(
      "INSERT INTO {0} ({1}, group_id, user_id, access_level) SELECT {2}.id, ?, ?, ? FROM {2} "
      "WHERE {2}.{3} = ?",
      names.table, names.target, source.table, source.owner_column);
  return sql::raw_statement(text, {sv::Bind{sv::SqlValue{group_id}},
                                   sv::Bind{sv::SqlValue{sv::Null{sv::SqlType::Integer}}, false,
                                            false, true},
                                   enum_binds::bind(access_level),
                                   sv::Bind{sv::SqlValue{owner_id}}});
}

InsertQuery insert_property_definition(const NewPropertyDefinition& p) {
  return sql::insert_into(schema::table_def("properties"))
      .optional("name", sv::Bind{sv::SqlValue{p.name}})
      .optional("is_vertex_based", sv::Bind{sv::SqlValue{static_cast<std::int16_t>(p.is_vertex_based ? 1 : 0)}})
      .optional("property_type", sv::Bind{sv::SqlValue{static_cast<std::int16_t>(p.property_type)}})
      .optional("created_at", sv::Bind{sv::SqlValue{p.created_at}})
      .optional("updated_at", sv::Bind{sv::SqlValue{p.updated_at}})
      .optional("feature_class", sv::Bind{sv::SqlValue{p.feature_class}})
      .optional("for_subgeometry_kind", present(p.for_subgeometry_kind));
}

wuv::Result<void> insert_rights(DatabaseConnection& connection, RightsTable table,
                                const std::vector<NewRight>& rights) {
  const sv::Dialect dialect = connection.dialect();
  return wuv_database_core::connection::insert_in_chunks(connection, rights, kRightColumns, [&](const NewRight& right) {
    return sql::render(insert_right(table, right), dialect);
  });
}

wuv::Result<void> insert_property_definitions(DatabaseConnection& connection,
                                              const std::vector<NewPropertyDefinition>& properties) {
  const sv::Dialect dialect = connection.dialect();
  return wuv_database_core::connection::insert_in_chunks(
      connection, properties, kPropertyDefinitionColumns,
      [&](const NewPropertyDefinition& p) { return sql::render(insert_property_definition(p), dialect); });
}

} // namespace wuv_database::statements::rights_inserts
