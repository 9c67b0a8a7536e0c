#include "wuv_database/core/constrained_attributes/definitions.hpp"

#include <functional>
#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/statements/constrained.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::constrained_attributes {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

void combine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hashed(const T& value) noexcept {
  return std::hash<T>{}(value);
}

std::size_t hashed(const std::optional<std::int64_t>& value) noexcept {
  return value ? hashed(*value) * 31 + 1 : 0;
}

std::size_t hashed(ConstrainedDatatype type) noexcept { return hashed(std::to_underlying(type)); }

} // namespace

wuv::Result<std::optional<ConstrainedAttributeField>> get_field_by_id(DatabaseConnection& connection,
                                                                      std::int64_t id) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_by_id").entered();
  const sv::Statement statement =
      WUV_TRY(sql::render(statements::constrained::field_by_id(id), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(feature_attribute::read_constrained_attribute_field(rows.front()));
}

wuv::Result<ConstrainedDatatype> read_datatype(const sv::Row& row, std::size_t column) {
  return statements::constrained::read_constrained_datatype(row, column);
}

wuv::Result<std::int64_t> alias_owner_attribute(DatabaseConnection& connection, std::int64_t id,
                                                bool is_constraint) {
  if (!is_constraint) return id;
  const std::optional<ConstrainedAttributeField> field = WUV_TRY(get_field_by_id(connection, id));
  if (!field)
    return std::unexpected(sv::record_not_found());
  if (!field->feature_attribute_id)
    return std::unexpected(
        wuv::Report::message("Constrained field had no id for feature attribute."));
  return *field->feature_attribute_id;
}

std::size_t hash_value(const ConstrainedTable& table) noexcept {
  std::size_t seed = hashed(table.id);
  combine(seed, hashed(table.connection_url));
  combine(seed, hashed(table.database_id));
  combine(seed, hashed(table.schema_name));
  combine(seed, hashed(table.table_name));
  combine(seed, hashed(table.key_column_name));
  combine(seed, hashed(table.key_datatype));
  return seed;
}

std::size_t hash_value(const ConstrainedAttributeField& field) noexcept {
  std::size_t seed = hashed(field.id);
  combine(seed, hashed(field.feature_attribute_id));
  combine(seed, hashed(field.constrained_table));
  combine(seed, hashed(field.value_column_name));
  combine(seed, hashed(field.value_datatype));
  combine(seed, hashed(field.value_is_nullable));
  combine(seed, hashed(field.element_property_id));
  return seed;
}

std::size_t hash_value(const ConstrainedData& data) noexcept {
  std::size_t seed = hash_value(data.constrained_table);
  combine(seed, data.constrained_fields.size());
  for (const ConstrainedAttributeField& field : data.constrained_fields)
    combine(seed, hash_value(field));
  return seed;
}

} // namespace wuv_database::core::constrained_attributes
