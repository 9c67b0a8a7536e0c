// Feature attribute records, their row decoding and the reads with constrained data.
#include "wuv_database/core/feature_attribute.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/constrained_attributes.hpp"
#include "wuv_database/statements/attributes.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::feature_attribute {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace st = statements::attributes;
using statements::attributes::narrow_at;

std::string_view type_name(AttributeType type) noexcept {
  switch (type) {
  case AttributeType::Int: return "Int";
  case AttributeType::Float: return "Float";
  case AttributeType::String: return "String";
  case AttributeType::Bool: return "Bool";
  case AttributeType::Color: return "Color";
  case AttributeType::Constrained: return "Constrained";
  case AttributeType::TimeStamp: return "TimeStamp";
  }
  return "";
}

wuv::Result<AttributeType> attribute_type_from_code(std::int16_t code) {
  auto decoded = wuv_geometry::enums::decode_stored(code, kAttributeTypes);
  if (!decoded) WUV_ERROR("Invalid value for attribute type found: {}", code).field("value", code);
  return decoded;
}

// ---- Row decoding ------------------------------------------------------------------------------

wuv::Result<FeatureAttribute> read_feature_attribute(const Row& row, std::size_t first) {
  FeatureAttribute a;
  a.id = WUV_TRY(sv::int_at(row, first));
  a.name = WUV_TRY(sv::text_at(row, first + 1));
  a.tpe = WUV_TRY(attribute_type_from_code(WUV_TRY(narrow_at<std::int16_t>(row, first + 2))));
  a.feature_class = WUV_TRY(sv::int_at(row, first + 3));
  if (WUV_TRY(sv::opt_int_at(row, first + 4)))
    a.for_subfeature_kind = WUV_TRY(narrow_at<std::int32_t>(row, first + 4));
  a.ordering = WUV_TRY(narrow_at<std::int32_t>(row, first + 5));
  return a;
}

wuv::Result<ConstrainedAttributeField> read_constrained_attribute_field(const Row& row,
                                                                        std::size_t first) {
  ConstrainedAttributeField f;
  f.id = WUV_TRY(sv::int_at(row, first));
  f.feature_attribute_id = WUV_TRY(sv::opt_int_at(row, first + 1));
  f.constrained_table = WUV_TRY(sv::int_at(row, first + 2));
  f.value_column_name = WUV_TRY(sv::text_at(row, first + 3));
  f.value_datatype = WUV_TRY(read_constrained_datatype(row, first + 4));
  f.value_is_nullable = WUV_TRY(narrow_at<std::int16_t>(row, first + 5)) != 0;
  f.element_property_id = WUV_TRY(sv::opt_int_at(row, first + 6));
  return f;
}

wuv::Result<ConstrainedTable> read_constrained_table(const Row& row, std::size_t first) {
  ConstrainedTable t;
  t.id = WUV_TRY(sv::int_at(row, first));
  t.connection_url = WUV_TRY(sv::text_at(row, first + 1));
  t.database_id = WUV_TRY(narrow_at<std::int32_t>(row, first + 2));
  t.schema_name = WUV_TRY(sv::text_at(row, first + 3));
  t.table_name = WUV_TRY(sv::text_at(row, first + 4));
  t.key_column_name = WUV_TRY(sv::text_at(row, first + 5));
  t.key_datatype = WUV_TRY(read_constrained_datatype(row, first + 6));
  return t;
}

namespace {

// Logs a failure of an operation that reports its own failures, once, and passes it on.
template <class T>
wuv::Result<T> logged(wuv::Result<T> result) {
  if (!result) WUV_ERROR("").field("error", result.error().display());
  return result;
}

template <class T, class Read>
wuv::Result<std::vector<T>> load_rows(DatabaseConnection& connection, const sql::Fragment& query,
                                      Read&& read) {
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(WUV_TRY(read(row)));
  return out;
}

wuv::Result<std::vector<FeatureAttribute>> load_attribute_rows(DatabaseConnection& connection,
                                                               const sql::Fragment& query) {
  return load_rows<FeatureAttribute>(connection, query,
                                     [](const Row& row) { return read_feature_attribute(row); });
}

using FieldWithTable = std::pair<ConstrainedAttributeField, ConstrainedTable>;

// Attaches the constrained value columns of every attribute of the list, 900 attributes per
// statement. An attribute gets the table of its first field row, in the order returned.
wuv::Result<void> attach_constrained_data(std::vector<FeatureAttribute>& attributes,
                                          DatabaseConnection& connection) {
  if (attributes.empty()) return {};
  std::vector<Key> ids;
  ids.reserve(attributes.size());
  for (const FeatureAttribute& a : attributes) ids.push_back(a.id);
  const auto fields = WUV_TRY(statements::chunks::load_in_chunks(
      std::span<const Key>(ids), [&](std::span<const Key> chunk) {
        return load_rows<FieldWithTable>(
            connection,
            st::constrained_fields_of_attributes(std::vector<Key>(chunk.begin(), chunk.end())),
            [](const Row& row) -> wuv::Result<FieldWithTable> {
              return FieldWithTable{WUV_TRY(read_constrained_attribute_field(row, 0)),
                                    WUV_TRY(read_constrained_table(row, 7))};
            });
      }));
  // A key listed twice (attributes of a class given twice) gets its fields at every place.
  std::unordered_multimap<Key, std::size_t> positions;
  for (std::size_t i = 0; i < attributes.size(); ++i) positions.emplace(attributes[i].id, i);
  for (const auto& [field, table] : fields) {
    if (!field.feature_attribute_id) continue;
    const auto [begin, end] = positions.equal_range(*field.feature_attribute_id);
    for (auto it = begin; it != end; ++it) {
      auto& data = attributes[it->second].constrained_data;
      if (!data) data = ConstrainedData{table, {}};
      data->constrained_fields.push_back(field);
    }
  }
  return {};
}

wuv::Result<std::vector<FeatureAttribute>> load_for(DatabaseConnection& connection,
                                                    sql::Fragment condition) {
  auto attributes = WUV_TRY(load_attribute_rows(connection, st::load_attributes(std::move(condition))));
  WUV_TRY(attach_constrained_data(attributes, connection));
  return attributes;
}

wuv::Report not_found() { return sv::record_not_found(); }

std::string kinds_text(const std::optional<std::vector<SubfeatureKind>>& kinds) {
  return kinds ? wuv::text::to_readable(*kinds) : std::string("None");
}

} // namespace

// ---- Reads -------------------------------------------------------------------------------------

wuv::Result<std::vector<FeatureAttribute>> load_feature_attribute_for(
    DatabaseConnection& connection, sql::Fragment condition) {
  const auto span = WUV_INFO_SPAN("load_feature_attribute_for").entered();
  return logged(load_for(connection, std::move(condition)));
}

wuv::Result<FeatureClassAttributes> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& connection,
    std::optional<std::vector<SubfeatureKind>> include_sub_geometry_kinds) {
  const auto span = WUV_INFO_SPAN("get_for_feature_class")
                        .field("include_sub_geometry_kinds", kinds_text(include_sub_geometry_kinds))
                        .field("feature_class_id", feature_class.id)
                        .entered();
  FeatureClassAttributes out;
  out.attributes = WUV_TRY(load_feature_attribute_for(
      connection, st::attributes_of_kind(feature_class.id, std::nullopt)));
  if (include_sub_geometry_kinds) {
    for (SubfeatureKind& kind : *include_sub_geometry_kinds) {
      auto attributes = WUV_TRY(
          load_feature_attribute_for(connection, st::attributes_of_kind(feature_class.id, kind.id)));
      out.subfeature_attributes.emplace_back(std::move(kind.name), std::move(attributes));
    }
  }
  return out;
}

wuv::Result<std::vector<FeatureClassAttributes>> belonging_to_feature_classes(
    std::span<const FeatureClassDescription> feature_classes,
    std::span<const std::vector<SubfeatureKind>> kinds, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("belonging_to_feature_classes").entered();
  std::vector<Key> class_ids;
  class_ids.reserve(feature_classes.size());
  for (const FeatureClassDescription& fc : feature_classes) class_ids.push_back(fc.id);
  auto attributes = WUV_TRY(statements::chunks::load_in_chunks(
      std::span<const Key>(class_ids), [&](std::span<const Key> chunk) {
        return load_attribute_rows(
            connection,
            st::attributes_of_feature_classes(std::vector<Key>(chunk.begin(), chunk.end())));
      }));
  WUV_TRY(attach_constrained_data(attributes, connection));

  // A class key given twice: the later position wins, the earlier class gets nothing.
  std::unordered_map<Key, std::size_t> class_position;
  for (std::size_t i = 0; i < class_ids.size(); ++i) class_position[class_ids[i]] = i;
  std::vector<std::vector<FeatureAttribute>> groups(class_ids.size());
  for (FeatureAttribute& a : attributes) {
    if (const auto it = class_position.find(a.feature_class); it != class_position.end())
      groups[it->second].push_back(std::move(a));
  }

  const std::size_t count = std::min(groups.size(), kinds.size());
  std::vector<FeatureClassAttributes> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::unordered_map<std::int32_t, std::size_t> kind_position;
    for (const SubfeatureKind& kind : kinds[i]) {
      kind_position[kind.id] = out[i].subfeature_attributes.size();
      out[i].subfeature_attributes.emplace_back(kind.name, std::vector<FeatureAttribute>{});
    }
    for (FeatureAttribute& a : groups[i]) {
      if (!a.for_subfeature_kind) {
        out[i].attributes.push_back(std::move(a));
      } else if (const auto it = kind_position.find(*a.for_subfeature_kind);
                 it != kind_position.end()) {
        // A kind missing from the class's list (the stored -1 of a former kind) is left out,
        // as get_for_feature_class leaves it out.
        out[i].subfeature_attributes[it->second].second.push_back(std::move(a));
      }
    }
  }
  return out;
}

wuv::Result<std::vector<FeatureAttribute>> get_by_ids(std::span<const Key> ids,
                                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_ids").entered();
  auto attributes = WUV_TRY(statements::chunks::load_in_chunks(ids, [&](std::span<const Key> chunk) {
    return load_feature_attribute_for(
        connection, st::attributes_with_ids(std::vector<Key>(chunk.begin(), chunk.end())));
  }));
  if (attributes.size() > 1) {
    std::ranges::stable_sort(attributes, [](const FeatureAttribute& l, const FeatureAttribute& r) {
      if (l.ordering != r.ordering) return l.ordering < r.ordering;
      return l.name < r.name; // byte order; a prefix comes first
    });
  }
  return attributes;
}

wuv::Result<FeatureAttribute> get_for_name_and_feature_class(
    std::string_view name, const FeatureClassDescription& feature_class,
    std::optional<std::int32_t> sub_feature_kind, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_for_name_and_feature_class")
                        .field("sub_feature_kind", wuv::text::to_readable(sub_feature_kind))
                        .entered();
  auto attributes = WUV_TRY(load_feature_attribute_for(
      connection, st::attribute_named(feature_class.id, std::string(name), sub_feature_kind)));
  if (attributes.empty()) return std::unexpected(not_found());
  if (attributes.size() > 1)
    return std::unexpected(wuv::Report::message("More than one matching attribute found"));
  return std::move(attributes.front());
}

wuv::Result<std::optional<FeatureAttribute>> get_by_id(Key id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").field("id", id).entered();
  const Key ids[] = {id};
  auto attributes = WUV_TRY(get_by_ids(ids, connection));
  if (attributes.empty()) return std::optional<FeatureAttribute>{};
  return std::optional<FeatureAttribute>(std::move(attributes.front()));
}

wuv::Result<FeatureAttribute> get_constrained_attribute_data(const FeatureAttribute& attribute,
                                                             DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_constrained_attribute_data").entered();
  FeatureAttribute out = attribute;
  out.constrained_data.reset();
  if (attribute.tpe != AttributeType::Constrained) return out;
  auto completed = [&]() -> wuv::Result<FeatureAttribute> {
    auto fields = WUV_TRY(load_rows<ConstrainedAttributeField>(
        connection, st::constrained_fields_of_attribute(attribute.id),
        [](const Row& row) { return read_constrained_attribute_field(row, 0); }));
    if (fields.empty()) return out;
    auto table = WUV_TRY(constrained_attributes::get_by_id(fields.front().constrained_table,
                                                           connection));
    if (!table) return std::unexpected(wuv::Report::message("we have a table if we have fields"));
    out.constrained_data = ConstrainedData{std::move(*table), std::move(fields)};
    return out;
  }();
  return logged(std::move(completed));
}

} // namespace wuv_database::core::feature_attribute
