// Constrained attributes: values that live in a table of an external database, found by a key
// column. This unit reads and removes the stored table definitions, loads the value columns of
// one key or of a whole table from the external database (asynchronously, on a pooled
// connection of that database), folds the colour columns of a loaded row into one colour and
// turns external colour-table rows into colour map and colour scale entries. Plain values; the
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
using wuv_geometry::types::TypedAttributeValue;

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

// The key under which a stored value is looked up: NotSet gives none. A Color or TimeStamp
// value is no key and fails with InvalidConstrainedAttributeKey naming it.
wuv::Result<std::optional<ConstrainedValue>> constrained_key_from_value(TypedAttributeValue value);

// The stored form of a loaded value (none: NotSet).
TypedAttributeValue to_stored_value(std::optional<ConstrainedValue> value);

// Succeeds when the key has a row in the definition's table: a failed load fails unchanged (no
// row: "Record not found"); a definition without value columns fails with
// MissingConstrainedValue naming the key.
asio::awaitable<wuv::Result<void>> check_key_exists(context::Context context,
                                                    std::optional<ConstrainedValue> key,
                                                    ConstrainedData data);

// One row of an external table: its key and its value columns.
struct KeyedValues {
  std::optional<ConstrainedValue> key; // none: the key column holds NULL
  std::vector<FieldValue> values;
};

// Rows of value columns followed by the key column, paired with `fields` in column order: per
// row its last element as key and the elements before it zipped with the fields (as many
// pairs as the shorter list has). A row without any element is skipped.
std::vector<KeyedValues> pair_rows_with_fields(
    std::vector<std::vector<std::optional<ConstrainedValue>>> rows,
    const std::vector<ConstrainedAttributeField>& fields);

// Every row of the table with its key and the values of `fields`, in the database's row order,
// read in one statement; the first failure fails the whole read. No pool for the table's URL
// fails with MissingConstrainedDatabaseConnection before any statement.
asio::awaitable<wuv::Result<std::vector<KeyedValues>>> load_values_of_fields(
    context::Context context, ConstrainedTable table, std::vector<ConstrainedAttributeField> fields);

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

// Whether the attributes of the feature attribute's class with the same subfeature kind (the
// attribute included) already have a constrained ColorHex or ColorRed column. An unknown
// attribute fails with "Record not found".
wuv::Result<bool> check_if_color_exists(DatabaseConnection& connection, Key feature_attribute_id);

// ---- Numbers and text of values ---------------------------------------------------------------

// An Integer widened, a Float as it is; other kinds fail with "Unsupported value type".
wuv::Result<double> value_as_f64(ConstrainedValue value);
// An Integer; other kinds fail with "Unsupported value type".
wuv::Result<std::int64_t> value_as_i64(ConstrainedValue value);
// An Integer as a 0..255 channel (divided by 255), a Float narrowed as a fraction; neither is
// clamped. Other kinds fail with "Unsupported color type".
wuv::Result<float> color_component_from_value(ConstrainedValue value);
// Integer digits; the shortest plain decimal that reads back as the Float (1 for 1.0, "NaN",
// "inf", "-inf"); "true"/"false"; the text; a time stamp as 2024-05-01T12:30:00.250+00:00.
std::string value_to_text(const ConstrainedValue& value);

// ---- Colour table rows ---------------------------------------------------------------------------
// Rows read from the external table of a colour map or colour scale constraint become entries
// that are not stored: id 0, parent id the map's or scale's. Colour components go through
// color_component_from_value, hex text through Color::from_hex; quantum values through
// value_to_text, orderings through value_as_i64, interval and segment bounds through
// value_as_f64 (in this order: colour, value, ordering). The first failing row fails them all.

struct DynamicColorValueQuantum {
  Key id = 0;
  Key dyncs_id = 0;
  std::optional<std::string> label;
  float color_red = 0.0F;
  float color_green = 0.0F;
  float color_blue = 0.0F;
  float color_alpha = 0.0F;
  std::string value;
  std::int64_t ordering = 0;
  friend bool operator==(const DynamicColorValueQuantum&, const DynamicColorValueQuantum&) = default;
};
WUV_TEXT_RECORD(DynamicColorValueQuantum, id, dyncs_id, label, color_red, color_green, color_blue,
                color_alpha, value, ordering)

struct DynamicColorValueInterval {
  Key id = 0;
  Key dyncs_id = 0;
  std::optional<std::string> label;
  float color_red = 0.0F;
  float color_green = 0.0F;
  float color_blue = 0.0F;
  float color_alpha = 0.0F;
  double to_value = 0.0;
  friend bool operator==(const DynamicColorValueInterval&, const DynamicColorValueInterval&) = default;
};
WUV_TEXT_RECORD(DynamicColorValueInterval, id, dyncs_id, label, color_red, color_green, color_blue,
                color_alpha, to_value)

struct ColormapQuantum {
  Key id = 0;
  Key colormap_id = 0;
  std::optional<std::string> label;
  std::string value;
  float color_red = 0.0F;
  float color_green = 0.0F;
  float color_blue = 0.0F;
  std::int64_t ordering = 0;
  friend bool operator==(const ColormapQuantum&, const ColormapQuantum&) = default;
};
WUV_TEXT_RECORD(ColormapQuantum, id, colormap_id, label, value, color_red, color_green, color_blue,
                ordering)

struct ColormapSegment {
  Key id = 0;
  Key colormap_id = 0;
  double to_value = 0.0;
  float to_color_red = 0.0F;
  float to_color_green = 0.0F;
  float to_color_blue = 0.0F;
  std::optional<std::string> label;
  friend bool operator==(const ColormapSegment&, const ColormapSegment&) = default;
};
WUV_TEXT_RECORD(ColormapSegment, id, colormap_id, to_value, to_color_red, to_color_green,
                to_color_blue, label)

// The row forms, one value per configured column.
struct ScaleQuantumRow {
  std::optional<std::string> label;
  ConstrainedValue value, red, green, blue, alpha, order;
};
struct ScaleQuantumHexRow {
  std::string hex;
  std::optional<std::string> label;
  ConstrainedValue value, order;
};
struct ScaleIntervalRow {
  std::optional<std::string> label;
  ConstrainedValue value, red, green, blue, alpha;
};
struct ScaleIntervalHexRow {
  std::optional<std::string> label;
  ConstrainedValue value;
  std::string hex;
};
struct MapQuantumRow {
  std::optional<std::string> label;
  ConstrainedValue value, red, green, blue, order;
};
struct MapQuantumHexRow {
  std::string hex;
  std::optional<std::string> label;
  ConstrainedValue value, order;
};
struct MapSegmentRow {
  std::optional<std::string> label;
  ConstrainedValue value, red, green, blue;
};
struct MapSegmentHexRow {
  std::optional<std::string> label;
  ConstrainedValue value;
  std::string hex;
};

wuv::Result<std::vector<DynamicColorValueQuantum>> scale_quanta_from_rows(
    std::vector<ScaleQuantumRow> rows, Key scale_id);
wuv::Result<std::vector<DynamicColorValueQuantum>> scale_quanta_from_rows(
    std::vector<ScaleQuantumHexRow> rows, Key scale_id); // alpha 1
wuv::Result<std::vector<DynamicColorValueInterval>> scale_intervals_from_rows(
    std::vector<ScaleIntervalRow> rows, Key scale_id);
wuv::Result<std::vector<DynamicColorValueInterval>> scale_intervals_from_rows(
    std::vector<ScaleIntervalHexRow> rows, Key scale_id); // alpha 1
wuv::Result<std::vector<ColormapQuantum>> colormap_quanta_from_rows(std::vector<MapQuantumRow> rows,
                                                                   Key colormap_id);
wuv::Result<std::vector<ColormapQuantum>> colormap_quanta_from_rows(
    std::vector<MapQuantumHexRow> rows, Key colormap_id);
wuv::Result<std::vector<ColormapSegment>> colormap_segments_from_rows(std::vector<MapSegmentRow> rows,
                                                                     Key colormap_id);
wuv::Result<std::vector<ColormapSegment>> colormap_segments_from_rows(
    std::vector<MapSegmentHexRow> rows, Key colormap_id);

} // namespace wuv_database::core::constrained_attributes
