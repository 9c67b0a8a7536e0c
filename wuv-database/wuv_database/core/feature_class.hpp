// Feature classes in the metadata database: the record every service receives a class in,
// the decoders of its stored geometry type and packed tags, its sub-feature kinds, the reads
// by key, by name and owner and for a user, and the changes and deletion of one class row.
// Every operation runs its statements on the caller's connection inside the caller's database
// work (no connection, no transaction of its own); call it on the thread holding the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}
namespace wuv_helper::gdal_helper {
struct ProjSrsCache;
}
namespace wuv_database::core::feature_attribute {
struct FeatureAttribute;
}

namespace wuv_database::core::feature_class {

inline constexpr std::string_view kLogTarget = "wuv_database::core::feature_class";

using records::FeatureClassDescription;
using records::FeatureClassTag;
using records::FeatureClassTags;
using records::GeometryType;
using records::SRS;
using records::UserLibraryRemote;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::enums::AccessLevel;
using wuv_geometry::enums::InvalidEnumValueError;

// ---- Sub-feature kinds -------------------------------------------------------------------------

// One sub-feature kind of a feature class: a row of `subfeature_kinds_for_feature_class`, or
// the built-in kind of a class tagged SHPCollection (id -1).
struct SubFeatureDefinition {
  std::int32_t id = 0;
  std::string name;
  std::int64_t fc_id = 0;
  GeometryType geometry_type = GeometryType::PointSet;
  bool is_position_line = false;
  bool is_required = false;
  bool allow_image = false;
  friend bool operator==(const SubFeatureDefinition&, const SubFeatureDefinition&) = default;
};
WUV_TEXT_RECORD(SubFeatureDefinition, id, name, fc_id, geometry_type, is_position_line,
                is_required, allow_image)

// A sub-feature kind to be created with its feature class, which supplies the class id.
struct NewSubFeatureDefinition {
  std::string name;
  GeometryType geometry_type = GeometryType::PointSet;
  bool is_position_line = false;
  bool is_required = false;
  bool allow_image = false;
  friend bool operator==(const NewSubFeatureDefinition&,
                         const NewSubFeatureDefinition&) = default;
};
WUV_TEXT_RECORD(NewSubFeatureDefinition, name, geometry_type, is_position_line, is_required,
                allow_image)

// The name of the one sub-feature kind of every SHPCollection class.
inline constexpr std::string_view kShpSubfeatureName = "shp-subfeature";

// ---- Stored codes ------------------------------------------------------------------------------

// The stored geometry type (`geometry_type` of feature_classes, geometries and sub-feature
// kinds), read as a 16-bit integer: 0 PointSet … 10 Segy3D. A value beyond 16 bits fails as
// the column read does; any other unknown code logs an ERROR event (target
// wuv_database::core::geometry, field `value`) and fails with InvalidEnumValueError.
wuv::Result<GeometryType> geometry_type_from_stored(std::int64_t code);

// The packed tag column: eight one-byte slots, lowest first; empty (0) slots are skipped
// wherever they stand, 3 and 5 are tags. Any other byte logs an ERROR event (target
// wuv_database::core::feature_class, field `value`) and fails with InvalidEnumValueError
// holding that byte; the tags before it are dropped.
wuv::Result<FeatureClassTags> tags_from_stored(std::int64_t packed);

// The written form of a tag list: runs of equal neighbours collapsed, the k-th kept tag in
// byte k. More than eight entries (counted before collapsing) fail with the database error
// InvalidFeatureClassTagCombination.
wuv::Result<std::int64_t> tags_to_stored(const FeatureClassTags& tags);

// A FeatureClassDescription from the 29 columns of the feature class select list starting at
// `first`, decoding the geometry type and tags with the strict decoders above.
wuv::Result<FeatureClassDescription> read_description(const wuv_database_core::sql_value::Row& row,
                                                      std::size_t first = 0);
// A sub-feature kind row (id, name, fc_id, geometry_type, is_position_line, is_required,
// allow_image) starting at `first`.
wuv::Result<SubFeatureDefinition> read_subfeature_definition(
    const wuv_database_core::sql_value::Row& row, std::size_t first = 0);

// ---- Reads -------------------------------------------------------------------------------------

// Nothing when no class has that id.
wuv::Result<std::optional<FeatureClassDescription>> get_by_id(std::int64_t id,
                                                              DatabaseConnection& conn);
// Name and owner's user name compared as exact texts; no such class fails with the statement
// layer's not-found error.
wuv::Result<FeatureClassDescription> get_by_name_and_owner(std::string_view name,
                                                           std::string_view owner_name,
                                                           DatabaseConnection& conn);
// The stored kinds of a Profile class (by id), else the built-in kind of an SHPCollection
// class, else none (the last two without touching the database).
wuv::Result<std::vector<SubFeatureDefinition>> subgeometry_kinds(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn);
// The attribute definitions of the class, with their sub-feature kinds resolved; include
// "wuv_database/core/feature_attribute.hpp" to use the result.
wuv::Result<std::vector<feature_attribute::FeatureAttribute>> get_attributes(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn);
// The stored SRS of the class, else the projection database's system for its code pair
// (negative id); "Could not find srs in WUV or proj databases." when there is neither.
wuv::Result<SRS> resolve_srs(const FeatureClassDescription& feature_class,
                             const wuv_helper::gdal_helper::ProjSrsCache& proj_srs);

// ---- Listings for a user -----------------------------------------------------------------------

// Every class the user may see, by ascending id (an administrator sees all).
wuv::Result<std::vector<FeatureClassDescription>> get_for_user(const UserLibraryRemote& user,
                                                               DatabaseConnection& conn);
// `query` (a select over the feature class source, possibly filtered) restricted to what the
// user may see unless `level` is Admin, with the description columns as its list and ordered
// by ascending id (the caller's order is dropped).
wuv::Result<std::vector<FeatureClassDescription>> load_accessible_for_user(
    wuv_database_core::sql::SelectQuery query, std::int32_t user_id, AccessLevel level,
    DatabaseConnection& conn);
// The readable classes with a main geometry that a geometry link of the model tree names; one
// load per slice of 900 readable main geometries, appended in slice order (a class occurs
// once per slice that links it).
wuv::Result<std::vector<FeatureClassDescription>> get_linked_for_user(
    const UserLibraryRemote& user, DatabaseConnection& conn);

// ---- Changes -----------------------------------------------------------------------------------
// None checks rights or that the class exists: a change of an unknown id changes no row and
// succeeds. The record is updated only after the statement succeeded.

wuv::Result<void> rename(FeatureClassDescription& feature_class, std::string new_name,
                         DatabaseConnection& conn);
// Writes the SRS id (null for a negative id) and its code pair.
wuv::Result<void> change_srs(FeatureClassDescription& feature_class, SRS srs,
                             DatabaseConnection& conn);
// Writes tags_to_stored(tags); the record keeps the list as given.
wuv::Result<void> change_tags(FeatureClassDescription& feature_class, FeatureClassTags tags,
                              DatabaseConnection& conn);
wuv::Result<void> protect(std::int64_t feature_class_id, DatabaseConnection& conn);
wuv::Result<void> deprotect(std::int64_t feature_class_id, DatabaseConnection& conn);

// Deletes the class row; the schema cascades to its geometries, properties, attributes, rights
// and sub-feature kinds, and refuses while a geometry still has dependent rows. A failure is
// logged once at ERROR (field `error`) and returned.
wuv::Result<void> delete_feature_class(const FeatureClassDescription& feature_class,
                                       DatabaseConnection& conn);

} // namespace wuv_database::core::feature_class
