// The values that features hold for their attributes, one per attribute, geometry and geometry
// version: the value type with its stored JSON form and the check of a received value against its
// attribute, the writes of values (each leaving an edit-history row), and the value listings of
// geometries, feature classes and feature selections, with constrained values looked up in their
// external tables. Synchronous operations run on the caller's connection inside its database
// work; the listings are coroutines that take pooled connections themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/context.hpp"
#include "wuv_database/core/constrained_attributes.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/common/attribute_name.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_database::core::feature_attribute_value {

inline constexpr std::string_view kLogTarget = "wuv_database::core::feature_attribute_value";

// The alternative index is the kind: 0 NotSet, 1 Integer, 2 Float, 3 String, 4 Bool, 5 Color,
// 6 TimeStamp (UTC). Its readable text is the diagnostic text (Integer(5), String("x"), ...).
using AttributeData = wuv_geometry::types::TypedAttributeValue;
using wuv_geometry::common::attribute_name::AttributeName;
using wuv_geometry::types::Color;
using wuv_geometry::types::NotSet;

using feature_attribute::AttributeType;
using feature_attribute::FeatureAttribute;
using records::DbGeometry;
using records::UserLibraryRemote;
using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;

using Key = std::int64_t;

// ---- Values and their stored form ----------------------------------------------------------

// One value ready to be written; the three ids are the key of the stored value.
struct NewFeatureAttributeValue {
  Key feature_attribute = 0;
  Key geometry = 0;
  AttributeData value;
  Key version = 0;
  friend bool operator==(const NewFeatureAttributeValue&,
                         const NewFeatureAttributeValue&) = default;
};
WUV_TEXT_RECORD(NewFeatureAttributeValue, feature_attribute, geometry, value, version)

// Kind(payload), e.g. Integer(5), Float(3.0), String("a\"b"), TimeStamp(2024-03-05T14:07:00Z).
std::string diagnostic_text(const AttributeData& value);

// The text of the `value` columns: compact JSON, {"Integer":5}, "NotSet",
// {"TimeStamp":{"milliseconds_since_unix_epoch":1000}}; time below the millisecond is dropped.
std::string stored_text(const AttributeData& value);
// The stored text back as a value. Text of no stored form, and a timestamp outside the
// representable instants, fail.
wuv::Result<AttributeData> read_stored_text(std::string_view text);

// Checks a received value against its attribute and makes the record to write. A String for a
// TimeStamp attribute is read as "%d.%m.%Y %H:%M:%S" in UTC; nothing else is converted. A kind
// the attribute's type does not take fails with DatabaseError AttributeTypeMismatch. Pure.
wuv::Result<NewFeatureAttributeValue> parse_value_for_type(const FeatureAttribute& attribute,
                                                           Key geometry, const AttributeData& value,
                                                           Key version);

// ---- Writes ----------------------------------------------------------------------------------

// Creates or overwrites the value row of (attribute, geometry, version) and appends one history
// row (the user, the server's UTC time, the value, the version), as one transaction (a
// savepoint inside the caller's).
wuv::Result<void> insert_or_update(const NewFeatureAttributeValue& record,
                                   const UserLibraryRemote& user, DatabaseConnection& connection);

// insert_or_update for each record in order, all or nothing; stops at the first failure.
wuv::Result<void> insert_or_update_vec(std::vector<NewFeatureAttributeValue> records,
                                       const UserLibraryRemote& user,
                                       DatabaseConnection& connection);

// Writes a text value both as the geometry's name and as the attribute value (the "oname"
// mirror), in one transaction. A value that is not a String fails with AttributeTypeMismatch.
wuv::Result<void> update_string_value(const NewFeatureAttributeValue& record,
                                      const UserLibraryRemote& user,
                                      DatabaseConnection& connection);

// ---- Values of geometries --------------------------------------------------------------------

// One loaded value with the classified name of its attribute.
using NamedAttributeValue = std::pair<AttributeName, AttributeData>;

// Filters over feature_attribute_values for load_values_for_geometries.
// The value of exactly this version.
Fragment version_filter(Key version);
// Per geometry and attribute, the value of the highest stored version.
Fragment latest_version_filter();

// The stored values of each geometry that pass the filter, ordered by the attribute's ordering,
// then name: exactly one list per input geometry, in input order (900 geometries a statement).
// An empty input issues no statement.
wuv::Result<std::vector<std::vector<NamedAttributeValue>>> load_values_for_geometries(
    const std::vector<DbGeometry>& geometries, DatabaseConnection& connection, Fragment filter);

// The condition on feature_attributes that chooses the attributes applying to the geometry at
// the version: a main geometry's own attributes, a profile part's subfeature kind (read from its
// "m_subfeature_kind" value), a shapefile collection's part attributes (kind -1), else none.
// A profile part without a text kind value fails.
wuv::Result<Fragment> attribute_condition_for_geometry(const DbGeometry& geometry, Key version,
                                                       DatabaseConnection& connection);

// ---- Constrained values ------------------------------------------------------------------------

// One attribute of a listing with its stored value (none when the geometry has no value).
struct LoadedValueRow {
  FeatureAttribute attribute;
  std::optional<AttributeData> value;
};

// One listed value; `row` is the position of its input row (whose context the caller adds).
struct ResolvedValue {
  std::size_t row = 0;
  FeatureAttribute attribute;
  AttributeData value;
  bool from_constraint = false;
  friend bool operator==(const ResolvedValue&, const ResolvedValue&) = default;
};
WUV_TEXT_RECORD(ResolvedValue, row, attribute, value, from_constraint)

// Loads the value columns of one key of a constrained definition (none: no key).
using KeyLookup =
    std::function<asio::awaitable<wuv::Result<std::vector<constrained_attributes::FieldValue>>>(
        const feature_attribute::ConstrainedData&,
        std::optional<constrained_attributes::ConstrainedValue>)>;
// The lookup in the external databases of the context.
KeyLookup constrained_lookup(context::Context context);

// One entry per row (its stored value or NotSet) in row order, then for every row with a stored
// value and constrained data the looked-up columns (colour columns folded into one Color last),
// definition after definition. A stored Color key fails with InvalidConstrainedAttributeKey; a
// stored TimeStamp is no key and is not looked up. Lookups run one after another.
asio::awaitable<wuv::Result<std::vector<ResolvedValue>>> resolve_constrained_values(
    std::vector<LoadedValueRow> rows, KeyLookup lookup);

// ---- Value listings ----------------------------------------------------------------------------

struct AttributeValueEntry {
  FeatureAttribute attribute;
  AttributeData value;
  bool from_constraint = false;  // read from the attribute's constrained table
};
WUV_TEXT_RECORD(AttributeValueEntry, attribute, value, from_constraint)

struct SubgeometryAttributeValueEntry {
  FeatureAttribute attribute;
  AttributeData value;
  Key geometry_id = 0;
  bool from_constraint = false;
};
WUV_TEXT_RECORD(SubgeometryAttributeValueEntry, attribute, value, geometry_id, from_constraint)

struct FeatureAttributeValueEntry {
  FeatureAttribute attribute;
  Key geometry_id = 0;
  std::string geometry_name;
  AttributeData value;
  bool from_constraint = false;
};
WUV_TEXT_RECORD(FeatureAttributeValueEntry, attribute, geometry_id, geometry_name, value,
                from_constraint)

// Every attribute that applies to the geometry, with its value at exactly `version` or NotSet,
// then the values looked up in constrained tables. Arguments are copied into the coroutine.
asio::awaitable<wuv::Result<std::vector<AttributeValueEntry>>> get_all_values_for_geometry(
    DbGeometry geometry, Key version, context::Context context);

// Every attribute of the class for the geometry and for each of its subgeometries, with the
// newest stored value or NotSet.
asio::awaitable<wuv::Result<std::vector<SubgeometryAttributeValueEntry>>>
get_all_values_for_geometry_with_subs(DbGeometry geometry, context::Context context);

// A selection of geometries: a select over geometries LEFT OUTER JOIN subgeometry_versions of
// which the condition, DISTINCT, grouping and row limit are used (list and ordering are not).
struct AttributeValueFilter {
  std::optional<std::int32_t> for_subfeature_kind;  // none: attributes of main geometries
  SelectQuery geometries;
  context::Context context;
};

// A selection by a condition over geometries and subgeometry_versions.
SelectQuery geometry_selection(Fragment condition);

// The selection's geometries (ascending id) with each attribute of the kind and its newest value.
asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>> get_all_values_for_filter(
    AttributeValueFilter filter);

// The given geometries in chunks of 1000 keys, chunk after chunk; no keys issue no statement.
asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>> get_attributes_for_features(
    std::optional<std::int32_t> for_subfeature_kind, std::vector<Key> geometry_ids,
    context::Context context);

// Every main geometry (no subgeometry) of the feature class.
asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>>
get_all_values_for_feature_class(context::Context context, Key feature_class_id);

}  // namespace wuv_database::core::feature_attribute_value
