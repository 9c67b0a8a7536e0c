#include "wuv_database/geometry_selection.hpp"

#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/versioning/version.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::geometry_selection {

namespace {

constexpr std::string_view kLogTarget = "wuv_database::geometry_selection";

using core::property::Property;

static_assert(std::is_same_v<AttributeValues::value_type,
                             core::feature_attribute_value::NamedAttributeValue>);

// The versions of a subgeometry are those of the geometry it belongs to.
wuv::Result<Version> resolve_version(const DbGeometry& geometry, const RequestedVersion& requested,
                                     DatabaseConnection& conn) {
  const std::int64_t key = geometry.geom.subgeometry_of.value_or(geometry.geom.id);
  if (std::holds_alternative<LatestVersion>(requested))
    return versioning::version::get_latest_for_geometry(key, conn);
  if (const auto* commit = std::get_if<CommitId>(&requested))
    return versioning::version::get_latest_for_geometry_since_commit(key, commit->id, conn);
  return versioning::version::get_specific_for_geometry(geometry.geom,
                                                        std::get<VersionId>(requested).id, conn);
}

wuv::Report unresolved() {
  return wuv::Report::message("Could not resolve all requested properties");
}

// A repeated id or name can never name a distinct property. Checked before reading, since a
// repeat split across two statements of a long list would be found twice and pass the count.
template <class T>
bool has_repeats(const std::vector<T>& values) {
  std::unordered_set<T> seen;
  seen.reserve(values.size());
  for (const T& v : values)
    if (!seen.insert(v).second) return true;
  return false;
}

template <class T>
wuv::Result<std::vector<Property>> exactly(wuv::Result<std::vector<Property>> read,
                                           const std::vector<T>& requested) {
  std::vector<Property> found = WUV_TRY(std::move(read));
  if (found.size() != requested.size()) return std::unexpected(unresolved());
  return found;
}

wuv::Result<std::vector<Property>> resolve_properties(const DbGeometry& geometry,
                                                      const PropertySelection& selection,
                                                      DatabaseConnection& conn) {
  const std::int64_t feature_class_id = geometry.feature_class.id;
  if (std::holds_alternative<NoProperties>(selection)) return std::vector<Property>();
  if (const auto* by_ids = std::get_if<PropertyIds>(&selection)) {
    if (has_repeats(by_ids->ids)) return std::unexpected(unresolved());
    return exactly(
        core::property::get_some_for_feature_class(conn, by_ids->ids, feature_class_id),
        by_ids->ids);
  }
  if (const auto* by_names = std::get_if<PropertyNames>(&selection)) {
    if (has_repeats(by_names->names)) return std::unexpected(unresolved());
    return exactly(core::property::get_some_by_name_for_feature_class(conn, by_names->names,
                                                                      feature_class_id),
                   by_names->names);
  }
  core::property::PropertiesOfFeatureClass all =
      WUV_TRY(core::feature_class::get_properties(geometry.feature_class, conn));
  std::vector<Property> joined = std::move(all.first);
  for (auto& [kind_name, of_kind] : all.second)
    joined.insert(joined.end(), std::make_move_iterator(of_kind.begin()),
                  std::make_move_iterator(of_kind.end()));
  return joined;
}

} // namespace

wuv::Result<GeometrySelection> create(DbGeometry geometry, const RequestedVersion& version,
                                      const PropertySelection& properties,
                                      bool allow_subgeometries, DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::geometry_selection::new")
                  .field("allow_subgeometries", allow_subgeometries)
                  .entered();
  if (geometry.geom.subgeometry_of && !allow_subgeometries)
    return std::unexpected(wuv::Report::message("Loading subgeometries is not allowed"));

  Version resolved = WUV_TRY(resolve_version(geometry, version, conn));
  std::vector<Property> selected = WUV_TRY(resolve_properties(geometry, properties, conn));

  std::vector<DbGeometry> one;
  one.push_back(std::move(geometry));
  std::vector<AttributeValues> values =
      WUV_TRY(core::feature_attribute_value::load_values_for_geometries(
          one, conn, core::feature_attribute_value::version_filter(resolved.id)));
  AttributeValues attribute_values;
  if (!values.empty()) attribute_values = std::move(values.front());

  return GeometrySelection{std::move(one.front()), resolved, std::move(selected),
                           std::move(attribute_values)};
}

} // namespace wuv_database::geometry_selection
