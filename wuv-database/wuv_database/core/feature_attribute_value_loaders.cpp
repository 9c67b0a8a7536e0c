// The stored values of lists of geometries with their classified attribute names, and the choice
// of the attributes that apply to one geometry.
#include <algorithm>
#include <span>
#include <unordered_map>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/schema/statements.hpp"
#include "wuv_database/statements/attribute_values.hpp"
#include "wuv_database/statements/chunks.hpp"

namespace wuv_database::core::feature_attribute_value {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace statements = wuv_database::statements::attribute_values;
namespace names = wuv_geometry::common::attribute_name;
namespace predicates = wuv_database::schema::statements;

namespace {

using LoadedPair = std::pair<FeatureAttribute, AttributeData>;

// The chunk's rows grouped by geometry: one list per position of the chunk. A key given twice
// in a chunk gets its values at its last position only.
wuv::Result<std::vector<std::vector<LoadedPair>>> load_chunk(std::span<const DbGeometry> chunk,
                                                             DatabaseConnection& connection,
                                                             const Fragment& filter) {
  std::vector<Key> ids;
  ids.reserve(chunk.size());
  std::unordered_map<Key, std::size_t> position;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    ids.push_back(chunk[i].geom.id);
    position[chunk[i].geom.id] = i;
  }
  const auto statement =
      WUV_TRY(sql::render(statements::values_with_definitions(ids, filter), connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<std::vector<LoadedPair>> lists(chunk.size());
  for (const auto& row : rows) {
    const auto value_row = WUV_TRY(statements::read_value_row(row, 0));
    auto value = WUV_TRY(read_stored_text(value_row.value));
    auto attribute = WUV_TRY(feature_attribute::read_feature_attribute(row, 4));
    const auto found = position.find(value_row.geometry);
    if (found == position.end()) continue;  // the statement only selects the chunk's keys
    lists[found->second].emplace_back(std::move(attribute), std::move(value));
  }
  return lists;
}

}  // namespace

Fragment version_filter(Key version) {
  return statements::version_condition(statements::OneVersion{version});
}

Fragment latest_version_filter() {
  return statements::version_condition(statements::LatestVersion{});
}

wuv::Result<std::vector<std::vector<NamedAttributeValue>>> load_values_for_geometries(
    const std::vector<DbGeometry>& geometries, DatabaseConnection& connection, Fragment filter) {
  const auto loaded = WUV_TRY(wuv_database::statements::chunks::load_in_chunks(
      std::span<const DbGeometry>(geometries),
      [&](std::span<const DbGeometry> chunk) { return load_chunk(chunk, connection, filter); }));
  std::vector<std::vector<NamedAttributeValue>> result;
  result.reserve(loaded.size());
  for (const auto& list : loaded) {
    auto& named = result.emplace_back();
    named.reserve(list.size());
    for (const auto& [attribute, value] : list) {
      // Only the name is used; the lookup still runs so that a broken definition fails here.
      const auto completed =
          WUV_TRY(feature_attribute::get_constrained_attribute_data(attribute, connection));
      named.emplace_back(names::classify(completed.name), value);
    }
  }
  return result;
}

wuv::Result<Fragment> attribute_condition_for_geometry(const DbGeometry& geometry, Key version,
                                                       DatabaseConnection& connection) {
  const auto own =
      WUV_TRY(load_values_for_geometries({geometry}, connection, version_filter(version)));
  const std::vector<NamedAttributeValue> empty;
  const auto& values = own.empty() ? empty : own.front();
  if (!geometry.geom.subgeometry_of) return predicates::attribute_of_whole_feature();

  const auto& feature_class = geometry.feature_class;
  if (feature_class.geometry_type == records::GeometryType::Profile) {
    const auto kind = std::find_if(values.begin(), values.end(), [](const auto& pair) {
      return std::holds_alternative<names::name::SubfeatureKind>(pair.first) &&
             std::holds_alternative<std::string>(pair.second);
    });
    if (kind == values.end()) {
      WUV_ERROR("Geological profile subfeature without profile kind attribute")
          .field("id", geometry.geom.id)
          .field("attributes", wuv::text::to_readable(values));
      return std::unexpected(
          wuv::Report::message("Geological profile subfeature without profile kind attribute"));
    }
    return predicates::named_subfeature_kind_or_attribute(
        std::get<std::string>(kind->second), feature_class.id,
        names::text_form(names::name::SubfeatureKind{}));
  }
  const auto& tags = feature_class.tags.tags;
  if (std::find(tags.begin(), tags.end(), records::FeatureClassTag::SHPCollection) != tags.end()) {
    return predicates::subfeature_kind_is(-1);
  }
  WUV_WARN("Requested feature attribute values for a subfeature without values")
      .field("id", geometry.geom.id)
      .field("subgeom_of", *geometry.geom.subgeometry_of);
  return sql::raw("(1=0)", true);
}

}  // namespace wuv_database::core::feature_attribute_value
