#include "wuv_database/statements/moma.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"

namespace wuv_database::statements::moma {

inline constexpr std::string_view kLogTarget = "wuv_database::statements::moma";

namespace sql = wuv_database_core::sql;
namespace sql_value = wuv_database_core::sql_value;
using schema::table_def;
using sql::and_;
using sql::Column;
using sql::eq;
using sql::select;
using sql::select_list;
using sql::SqlValue;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

Fragment from(std::string_view table) { return sql::table(table_def(table)); }

Fragment columns_of(std::string_view table, std::initializer_list<std::string_view> names) {
  std::vector<Fragment> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.emplace_back(col(table, name));
  return select_list(std::move(items));
}

std::vector<SqlValue> keys(std::span<const Key> ids) { return {ids.begin(), ids.end()}; }

wuv::Report row_error(std::string message) {
  return wuv::Report(
      sql_value::DbError{sql_value::DbErrorKind::Other, "", std::move(message), std::nullopt});
}

wuv::Result<std::int32_t> int32_at(const Row& row, std::size_t column) {
  auto v = WUV_TRY(sql_value::int_at(row, column));
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        row_error(fmt::format("The value {} of column {} exceeds 32 bits", v, column)));
  }
  return static_cast<std::int32_t>(v);
}

wuv::Result<TargetType> target_type_of_code(std::int64_t code) {
  if (code == 0) return TargetType::Element;
  if (code == 1) return TargetType::Geometry;
  return std::unexpected(row_error(fmt::format("Unknown node link target type {}", code)));
}

// The condition the read and the owner update of the other links share.
Fragment other_links_condition(TargetType type, Key excluded_link, Key ref_id) {
  return and_(and_(enum_binds::equals(col("node_links", "target_type"), type),
                   sql::ne(col("node_links", "id"), SqlValue{excluded_link})),
              eq(col("node_links", "ref_id"), SqlValue{ref_id}));
}

Fragment property_value_key(Key element_link_id, Key element_property_id) {
  return and_(eq(col("element_property_values", "element_link_id"), SqlValue{element_link_id}),
              eq(col("element_property_values", "element_property_id"),
                 SqlValue{element_property_id}));
}

} // namespace

void write_readable(wuv::text::Formatter& f, PropertyType type) {
  switch (type) {
  case PropertyType::Bool:
    f.write("BOOL");
    return;
  case PropertyType::Int:
    f.write("INT");
    return;
  case PropertyType::Double:
    f.write("DOUBLE");
    return;
  case PropertyType::Text:
    f.write("TEXT");
    return;
  case PropertyType::Constrained:
    f.write("CONSTRAINED");
    return;
  }
  f.write(fmt::format("{}", std::to_underlying(type)));
}

// ---- Select lists and readers --------------------------------------------------------------

Fragment node_link_list() {
  return columns_of("node_links",
                    {"id", "ref_id", "target_type", "parent_id", "owner_id", "sibling_rank"});
}

Fragment element_list() { return columns_of("elements", {"id", "label", "owner_id"}); }

Fragment property_value_list() {
  return columns_of("element_property_values",
                    {"element_link_id", "element_property_id", "value"});
}

Fragment property_description_list() {
  return columns_of("element_properties",
                    {"id", "property_type", "name", "owner_id", "ordering"});
}

wuv::Result<NodeLink> read_node_link(const Row& row, std::size_t first) {
  NodeLink link;
  link.id = WUV_TRY(sql_value::int_at(row, first));
  link.ref_id = WUV_TRY(sql_value::int_at(row, first + 1));
  auto code = WUV_TRY(sql_value::int_at(row, first + 2));
  link.target_type = WUV_TRY(target_type_of_code(code));
  link.parent_id = WUV_TRY(sql_value::int_at(row, first + 3));
  link.owner_id = WUV_TRY(int32_at(row, first + 4));
  link.sibling_rank = WUV_TRY(sql_value::int_at(row, first + 5));
  return link;
}

wuv::Result<Element> read_element(const Row& row, std::size_t first) {
  Element element;
  element.id = WUV_TRY(sql_value::int_at(row, first));
  element.label = WUV_TRY(sql_value::text_at(row, first + 1));
  element.owner_id = WUV_TRY(int32_at(row, first + 2));
  return element;
}

wuv::Result<PropertyValue> read_property_value(const Row& row, std::size_t first) {
  PropertyValue value;
  value.element_link_id = WUV_TRY(sql_value::int_at(row, first));
  value.element_property_id = WUV_TRY(sql_value::int_at(row, first + 1));
  value.value = WUV_TRY(sql_value::text_at(row, first + 2));
  return value;
}

wuv::Result<PropertyType> property_type_of_code(std::int64_t code) {
  if (code >= 0 && code <= 4) return static_cast<PropertyType>(code);
  WUV_ERROR("Unknown element property type").field("code", code);
  return std::unexpected(row_error(fmt::format("Unknown element property type {}", code)));
}

wuv::Result<PropertyDescription> read_property_description(const Row& row, std::size_t first) {
  PropertyDescription d;
  d.id = WUV_TRY(sql_value::int_at(row, first));
  auto code = WUV_TRY(sql_value::int_at(row, first + 1));
  d.property_type = WUV_TRY(property_type_of_code(code));
  d.name = WUV_TRY(sql_value::opt_text_at(row, first + 2));
  d.owner_id = WUV_TRY(int32_at(row, first + 3));
  d.ordering = WUV_TRY(int32_at(row, first + 4));
  return d;
}

// ---- Node links, elements, property descriptions ------------------------------------------

Fragment link_references(Key ref_id) { return eq(col("node_links", "ref_id"), SqlValue{ref_id}); }

SelectQuery links_of_target(TargetType type, Key ref_id) {
  return select(node_link_list())
      .from(from("node_links"))
      .where(and_(enum_binds::equals(col("node_links", "target_type"), type),
                  link_references(ref_id)));
}

SelectQuery link_by_id(Key id) {
  return select(node_link_list())
      .from(from("node_links"))
      .where(eq(col("node_links", "id"), SqlValue{id}))
      .first();
}

SelectQuery links_of_geometries(std::span<const Key> geometry_ids) {
  return select(node_link_list())
      .from(from("node_links"))
      .where(and_(enum_binds::equals(col("node_links", "target_type"), TargetType::Geometry),
                  sql::in_list(col("node_links", "ref_id"), keys(geometry_ids))));
}

SelectQuery elements_by_ids(std::span<const Key> ids) {
  return select(element_list())
      .from(from("elements"))
      .where(sql::in_list(col("elements", "id"), keys(ids)));
}

SelectQuery property_descriptions_by_ids(std::span<const Key> ids) {
  return select(property_description_list())
      .from(from("element_properties"))
      .where(sql::in_list(col("element_properties", "id"), keys(ids)));
}

SelectQuery other_links_of_target(TargetType type, Key excluded_link, Key ref_id) {
  return select(node_link_list())
      .from(from("node_links"))
      .where(other_links_condition(type, excluded_link, ref_id));
}

UpdateQuery hand_other_links_of_target_to(UserId owner, TargetType type, Key excluded_link,
                                          Key ref_id) {
  return sql::update(table_def("node_links"))
      .set(col("node_links", "owner_id"), SqlValue{owner})
      .where(other_links_condition(type, excluded_link, ref_id));
}

Fragment geometry_of_feature_class(Key feature_class) {
  return eq(col("geometries", "feature_class"), SqlValue{feature_class});
}

SelectQuery main_geometries_of_feature_class(Key feature_class) {
  // Joined geometries first and tested on parent_geometry_id, unlike the visibility rule.
  return select(select_list({col("geometries", "id")}))
      .from(sql::left_outer_join(
          from("geometries"), from("subgeometry_versions"),
          eq(col("geometries", "id"), col("subgeometry_versions", "subgeometry_id"))))
      .where(and_(geometry_of_feature_class(feature_class),
                  sql::is_null(col("subgeometry_versions", "parent_geometry_id"))));
}

SelectQuery links_of_main_geometries(TargetType type, Key feature_class) {
  return select(node_link_list())
      .from(from("node_links"))
      .where(and_(enum_binds::equals(col("node_links", "target_type"), type),
                  sql::in_select(col("node_links", "ref_id"),
                                 main_geometries_of_feature_class(feature_class))));
}

Fragment latest_attribute_version() {
  const auto& values = table_def("feature_attribute_values");
  const auto fav = [&values](std::string_view name) { return sql::column(values, "fav", name); };
  const auto own = [&values](std::string_view name) { return sql::column(values, name); };
  return eq(own("version"),
            sql::single_value(select(sql::max_of(fav("version")))
                                  .from(sql::table(values, "fav"))
                                  .where(and_(eq(fav("geometry"), own("geometry")),
                                              eq(fav("feature_attribute"),
                                                 own("feature_attribute"))))));
}

void sort_property_descriptions(std::vector<PropertyDescription>& descriptions) {
  std::stable_sort(descriptions.begin(), descriptions.end(),
                   [](const PropertyDescription& a, const PropertyDescription& b) {
                     if (a.ordering != b.ordering) return a.ordering < b.ordering;
                     // std::string compares its bytes as unsigned values.
                     return a.name < b.name;
                   });
}

// ---- Property values -----------------------------------------------------------------------

SelectQuery property_value_of(Key element_link_id, Key element_property_id) {
  return select(property_value_list())
      .from(from("element_property_values"))
      .where(property_value_key(element_link_id, element_property_id));
}

UpdateQuery update_property_value(Key element_link_id, Key element_property_id,
                                  std::string value) {
  return sql::update(table_def("element_property_values"))
      .set(col("element_property_values", "value"), SqlValue{std::move(value)})
      .where(property_value_key(element_link_id, element_property_id));
}

InsertQuery insert_property_value(Key element_link_id, Key element_property_id,
                                  std::string value) {
  using sql_value::Bind;
  return sql::insert_into(table_def("element_property_values"))
      .optional("element_link_id", Bind{SqlValue{element_link_id}})
      .optional("element_property_id", Bind{SqlValue{element_property_id}})
      .optional("value", Bind{SqlValue{std::move(value)}});
}

SelectQuery local_property_values(Key element_link_id) {
  return select(property_value_list())
      .from(from("element_property_values"))
      .where(eq(col("element_property_values", "element_link_id"), SqlValue{element_link_id}));
}

} // namespace wuv_database::statements::moma
