#include "wuv_database/core/property.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/properties.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::property {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace stmt = statements::properties;
using sv::Row;

constexpr std::array kPropertyTypes{
    PropertyType::Int,        PropertyType::Float64,    PropertyType::Bool,
    PropertyType::String,     PropertyType::Float32,    PropertyType::VecInt,
    PropertyType::VecFloat64, PropertyType::VecFloat32, PropertyType::VecBool,
    PropertyType::Timestamp};

template <class To>
wuv::Result<To> narrow(std::int64_t v) {
  if (v < std::numeric_limits<To>::min() || v > std::numeric_limits<To>::max())
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "",
        fmt::format("the value {} does not convert to a {}-bit integer", v, sizeof(To) * 8),
        {}}));
  return static_cast<To>(v);
}

template <class T, class Read>
wuv::Result<T> column(std::string_view name, Read&& read) {
  auto value = read();
  if (!value) return std::unexpected(sv::field_error(std::move(value).error(), name));
  return *std::move(value);
}

wuv::Result<std::vector<Property>> load_properties(DatabaseConnection& conn,
                                                  const sql::Fragment& query) {
  const std::vector<Row> rows = WUV_TRY(conn.load(WUV_TRY(sql::render(query, conn.dialect()))));
  std::vector<Property> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(WUV_TRY(read_property(row)));
  return out;
}

wuv::Result<std::optional<Property>> load_first(DatabaseConnection& conn,
                                                const sql::Fragment& query) {
  std::vector<Property> rows = WUV_TRY(load_properties(conn, query));
  if (rows.empty()) return std::optional<Property>();
  return std::optional<Property>(std::move(rows.front()));
}

} // namespace

wuv::Result<PropertyType> property_type_from_stored(std::int16_t code) {
  auto decoded = wuv_geometry::enums::decode_stored(code, kPropertyTypes);
  if (!decoded) WUV_ERROR("Invalid property type found: {}", code).field("value", code);
  return decoded;
}

std::int32_t to_protocol_value_type(PropertyType type) noexcept {
  switch (type) {
  case PropertyType::VecFloat32: return 8;
  case PropertyType::VecBool: return 7;
  default: return static_cast<std::int32_t>(type);
  }
}

std::optional<PropertyType> from_protocol_value_type(std::int32_t number) noexcept {
  for (const PropertyType type : kPropertyTypes)
    if (to_protocol_value_type(type) == number) return type;
  return std::nullopt;
}

wuv::Result<Property> read_property(const Row& row, std::size_t first) {
  Property p;
  p.id = WUV_TRY(column<std::int64_t>("id", [&] { return sv::int_at(row, first); }));
  p.name = WUV_TRY(column<std::string>("name", [&] { return sv::text_at(row, first + 1); }));
  p.is_vertex_based = WUV_TRY(column<bool>("is_vertex_based", [&]() -> wuv::Result<bool> {
    return WUV_TRY(narrow<std::int16_t>(WUV_TRY(sv::int_at(row, first + 2)))) != 0;
  }));
  p.property_type =
      WUV_TRY(column<PropertyType>("property_type", [&]() -> wuv::Result<PropertyType> {
        return property_type_from_stored(
            WUV_TRY(narrow<std::int16_t>(WUV_TRY(sv::int_at(row, first + 3)))));
      }));
  p.created_at =
      WUV_TRY(column<wuv::Timestamp>("created_at", [&] { return sv::timestamp_at(row, first + 4); }));
  p.updated_at =
      WUV_TRY(column<wuv::Timestamp>("updated_at", [&] { return sv::timestamp_at(row, first + 5); }));
  p.feature_class =
      WUV_TRY(column<std::int64_t>("feature_class", [&] { return sv::int_at(row, first + 6); }));
  p.for_subgeometry_kind = WUV_TRY(column<std::optional<std::int32_t>>(
      "for_subgeometry_kind", [&]() -> wuv::Result<std::optional<std::int32_t>> {
        const std::optional<std::int64_t> kind = WUV_TRY(sv::opt_int_at(row, first + 7));
        if (!kind) return std::nullopt;
        return WUV_TRY(narrow<std::int32_t>(*kind));
      }));
  return p;
}

wuv::Result<std::optional<Property>> get_by_id(std::int64_t id, DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::core::property::get_by_id").entered();
  auto found = load_first(conn, stmt::by_id(id));
  if (!found) WUV_ERROR("").field("error", found.error().display());
  return found;
}

wuv::Result<PropertiesOfFeatureClass> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn,
    std::optional<std::vector<feature_class::SubFeatureDefinition>> kinds) {
  auto span = WUV_INFO_SPAN("wuv_database::core::property::get_for_feature_class").entered();
  PropertiesOfFeatureClass out;
  out.first = WUV_TRY(load_properties(conn, stmt::own_of_feature_class(feature_class.id)));
  if (kinds) {
    out.second.reserve(kinds->size());
    for (feature_class::SubFeatureDefinition& kind : *kinds) {
      std::vector<Property> of_kind =
          WUV_TRY(load_properties(conn, stmt::of_subfeature_kind(feature_class.id, kind.id)));
      out.second.emplace_back(std::move(kind.name), std::move(of_kind));
    }
  }
  return out;
}

wuv::Result<std::optional<Property>> get_for_name_and_feature_class(
    DatabaseConnection& conn, const std::string& name, std::int64_t feature_class_id) {
  auto span =
      WUV_INFO_SPAN("wuv_database::core::property::get_for_name_and_feature_class").entered();
  return load_first(conn, stmt::by_name_and_feature_class(feature_class_id, name));
}

wuv::Result<std::vector<Property>> get_some_for_feature_class(
    DatabaseConnection& conn, std::span<const std::int64_t> property_ids,
    std::int64_t feature_class_id) {
  auto span = WUV_INFO_SPAN("wuv_database::core::property::get_some_for_feature_class").entered();
  return statements::chunks::load_in_chunks(
      property_ids, [&](std::span<const std::int64_t> chunk) {
        return load_properties(
            conn, stmt::by_ids(feature_class_id, std::vector<std::int64_t>(chunk.begin(), chunk.end())));
      });
}

wuv::Result<std::vector<Property>> get_some_by_name_for_feature_class(
    DatabaseConnection& conn, std::span<const std::string> names, std::int64_t feature_class_id) {
  auto span =
      WUV_INFO_SPAN("wuv_database::core::property::get_some_by_name_for_feature_class").entered();
  return statements::chunks::load_in_chunks(names, [&](std::span<const std::string> chunk) {
    return load_properties(
        conn, stmt::by_names(feature_class_id, std::vector<std::string>(chunk.begin(), chunk.end())));
  });
}

wuv::Result<void> rename(DatabaseConnection& conn, std::int64_t property_id,
                         const std::string& new_name) {
  auto span = WUV_INFO_SPAN("wuv_database::core::property::rename").entered();
  WUV_TRY(conn.execute(WUV_TRY(sql::render(stmt::rename(property_id, new_name), conn.dialect()))));
  return {};
}

wuv::Result<Property> insert(DatabaseConnection& conn, const NewProperty& property) {
  auto span = WUV_INFO_SPAN("wuv_database::core::property::insert").entered();
  stmt::NewProperty row;
  row.name = property.name;
  row.is_vertex_based = property.is_vertex_based;
  if (property.property_type) row.property_type = static_cast<std::int16_t>(*property.property_type);
  row.created_at = property.created_at;
  row.updated_at = property.updated_at;
  row.feature_class = property.feature_class;
  row.for_subgeometry_kind = property.for_subgeometry_kind;
  const Row stored =
      WUV_TRY(conn.load_one(WUV_TRY(sql::render(stmt::insert_returning(row), conn.dialect()))));
  return read_property(stored);
}

} // namespace wuv_database::core::property

namespace wuv_database::core::feature_class {

wuv::Result<property::PropertiesOfFeatureClass> get_properties(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::get_properties").entered();
  std::vector<SubFeatureDefinition> kinds = WUV_TRY(subgeometry_kinds(feature_class, conn));
  // A class without kinds gets no list at all rather than an empty one.
  std::optional<std::vector<SubFeatureDefinition>> given;
  if (!kinds.empty()) given = std::move(kinds);
  return property::get_for_feature_class(feature_class, conn, std::move(given));
}

} // namespace wuv_database::core::feature_class
