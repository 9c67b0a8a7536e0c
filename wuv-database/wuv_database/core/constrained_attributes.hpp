// Constrained attributes: values that live in a table of an external database, found by a key
// column. This unit reads and removes the stored table definitions, loads the value columns of
// one key from the external database (asynchronously, on a pooled connection of that
// database), and folds the colour columns of a loaded row into one colour. Plain values; the
// synchronous operations use only the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/context.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_database::core::constrained_attributes {

inline constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";

using Key = std::int64_t;
using feature_attribute::ConstrainedAttributeField;
using feature_attribute::ConstrainedData;
using feature_attribute::ConstrainedDatatype;
using feature_attribute::ConstrainedTable;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::types::Color;

// ---- Values ----------------------------------------------------------------------------------

// A value read from, or used as a key of, an external table. Each kind prints as its name with
// the value in parentheses: Integer(5), String("north").
struct Integer {
  std::int64_t value = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};
struct Float {
  double value = 0.0;
  friend bool operator==(const Float&, const Float&) = default;
};
struct Bool {
  bool value = false;
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct String {
  std::string value;
  friend bool operator==(const String&, const String&) = default;
};
struct Timestamp {
  wuv::Timestamp value; // UTC
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};
WUV_TEXT_TUPLE(Integer, value)
WUV_TEXT_TUPLE(Float, value)
WUV_TEXT_TUPLE(Bool, value)
WUV_TEXT_TUPLE(String, value)
WUV_TEXT_TUPLE(Timestamp, value)

// The order of the alternatives is fixed: Integer, Float, Bool, String, Timestamp.
using ConstrainedValue = std::variant<Integer, Float, Bool, String, Timestamp>;

// One value column with the value loaded for a key; absent for NULL (or for no key).
using FieldValue = std::pair<ConstrainedAttributeField, std::optional<ConstrainedValue>>;

// ---- Table definitions -----------------------------------------------------------------------

// The table definition `id` joined with its database address, or nothing (also when the
// definition names no address row). A failed statement or an undecodable key type fails.
wuv::Result<std::optional<ConstrainedTable>> get_by_id(Key id, DatabaseConnection& connection);

// Removes the table definition `table_id` in one statement; the database removes its value
// columns (of every owner) and their aliases with it. An unknown id is a success. Opens no
// transaction of its own.
wuv::Result<void> delete_table_definition(DatabaseConnection& connection, Key table_id);
// The same for the table of an attribute's or property's definition.
wuv::Result<void> delete_definition(DatabaseConnection& connection, const ConstrainedData& data);

// ---- Loading values --------------------------------------------------------------------------

// The values of `fields` (columns of `table`) in the row whose key column equals `key`, one
// entry per field in field order. Without a key every value is absent and nothing is read.
// Otherwise: no pool for the table's URL fails with MissingConstrainedDatabaseConnection; a
// key kind that does not fit the key column's type fails with
// MismatchedConstrainedPropertyValue (both before any statement); no row fails with "Record
// not found"; a column that cannot be converted fails the whole load.
asio::awaitable<wuv::Result<std::vector<FieldValue>>> load_values_for_key(
    context::Context context, std::optional<ConstrainedValue> key, ConstrainedTable table,
    std::vector<ConstrainedAttributeField> fields);

// ---- Colours ---------------------------------------------------------------------------------

// The colour assembled from the colour columns of one loaded row, and the id of the last
// colour column.
struct MergedColor {
  Key field_id = 0;
  Color color;
  friend bool operator==(const MergedColor&, const MergedColor&) = default;
};
WUV_TEXT_RECORD(MergedColor, field_id, color)

// Nothing, with `values` unchanged, when no entry is a colour column. Otherwise starts from
// red, green, blue 0.8 and alpha 1, applies the colour columns in order (hex text sets all
// four; an integer component is divided by 255, a float taken as it is; other values are
// ignored), removes the colour entries and returns the colour. Unreadable hex text fails with
// InvalidHex and leaves `values` unchanged.
wuv::Result<std::optional<MergedColor>> merge_color_values(std::vector<FieldValue>& values);

} // namespace wuv_database::core::constrained_attributes
