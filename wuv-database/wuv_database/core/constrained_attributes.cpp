// Table definitions of constrained attributes, loading their values from the external
// databases, and the colour assembly of loaded values.
#include "wuv_database/core/constrained_attributes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/core/constrained_attributes/definitions.hpp"
#include "wuv_database/statements/constrained.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::constrained_attributes {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using schema::table_def;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

sql::SelectQuery table_by_id(Key id) {
  const sql::Column url_id = col("constrained_urls", "id");
  return sql::select(sql::select_list({col("constrained_attribute_table", "id"),
                                       col("constrained_urls", "url"), url_id,
                                       col("constrained_attribute_table", "schema_name"),
                                       col("constrained_attribute_table", "table_name"),
                                       col("constrained_attribute_table", "key_column_name"),
                                       col("constrained_attribute_table", "key_datatype")}))
      .from(sql::inner_join(sql::table(table_def("constrained_attribute_table")),
                            sql::table(table_def("constrained_urls")),
                            sql::eq(col("constrained_attribute_table", "connection_url"), url_id)))
      .where(sql::eq(col("constrained_attribute_table", "id"), id))
      .first();
}

// The key as bound for the key column's type, or nothing when the kinds do not match. Kinds
// are never converted into each other.
std::optional<sv::SqlValue> key_bind(const ConstrainedValue& key, ConstrainedDatatype type) {
  using T = ConstrainedDatatype;
  return std::visit(
      [type](const auto& k) -> std::optional<sv::SqlValue> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Integer>) {
          if (type == T::Int2 || type == T::Int4 || type == T::Int8) return sv::SqlValue(k.value);
        } else if constexpr (std::is_same_v<K, Float>) {
          if (type == T::Float || type == T::Double) return sv::SqlValue(k.value);
        } else if constexpr (std::is_same_v<K, Bool>) {
          if (type == T::Bool) return sv::SqlValue(k.value);
        } else if constexpr (std::is_same_v<K, String>) {
          if (type == T::Text) return sv::SqlValue(k.value);
        }
        return std::nullopt;
      },
      key);
}

wuv::Report unsupported(std::string_view type) {
  return wuv::Report::message(fmt::format("Unsupported datatype: {}", type));
}

// One loaded column; NULL is absent.
wuv::Result<std::optional<ConstrainedValue>> convert_column(const sv::SqlValue& value) {
  return std::visit(
      [](const auto& v) -> wuv::Result<std::optional<ConstrainedValue>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, sv::Null>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, bool>) {
          return ConstrainedValue(Bool{v});
        } else if constexpr (std::is_same_v<V, std::int16_t> || std::is_same_v<V, std::int32_t> ||
                             std::is_same_v<V, std::int64_t>) {
          return ConstrainedValue(Integer{v});
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          return ConstrainedValue(Float{static_cast<double>(v)});
        } else if constexpr (std::is_same_v<V, std::string>) {
          return ConstrainedValue(String{v});
        } else if constexpr (std::is_same_v<V, wuv::Timestamp>) {
          return ConstrainedValue(Timestamp{v});
        } else {
          return std::unexpected(unsupported("Binary"));
        }
      },
      value);
}

bool is_color(ConstrainedDatatype type) noexcept {
  using T = ConstrainedDatatype;
  return type == T::ColorHex || type == T::ColorRed || type == T::ColorGreen ||
         type == T::ColorBlue || type == T::ColorAlpha;
}

// An integer is a 0..255 channel, a float a fraction; neither is clamped.
std::optional<float> component(const std::optional<ConstrainedValue>& value) {
  if (!value) return std::nullopt;
  if (const auto* i = std::get_if<Integer>(&*value)) return static_cast<float>(i->value) / 255.0F;
  if (const auto* f = std::get_if<Float>(&*value)) return static_cast<float>(f->value);
  return std::nullopt;
}

} // namespace

wuv::Result<std::optional<ConstrainedTable>> get_by_id(Key id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_by_id").entered();
  const sv::Statement statement = WUV_TRY(sql::render(table_by_id(id), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(feature_attribute::read_constrained_table(rows.front()));
}

wuv::Result<void> delete_table_definition(DatabaseConnection& connection, Key table_id) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::constrained_attributes::delete").entered();
  const sv::Statement statement = WUV_TRY(
      sql::render(statements::constrained::delete_table(table_id), connection.dialect()));
  WUV_TRY(connection.execute(statement));
  return {};
}

wuv::Result<void> delete_definition(DatabaseConnection& connection, const ConstrainedData& data) {
  return delete_table_definition(connection, data.constrained_table.id);
}

namespace {

// The pool of the external database with exactly this URL.
wuv::Result<std::shared_ptr<context::ConnectionPool>> find_pool(const context::Context& context,
                                                                const std::string& url) {
  static const std::vector<context::ConstrainedConnection> kNone;
  const auto& connections =
      context.constrained_connections ? *context.constrained_connections : kNone;
  return WUV_TRY(context::find_constrained_connection_by_url(connections, url)).get().pool;
}

using Loaded = wuv::Result<std::vector<FieldValue>>;

asio::awaitable<Loaded> ready(Loaded loaded) { co_return loaded; }

// The one-row read of an external table for a key, with the pool that reaches it.
struct KeyRead {
  std::shared_ptr<context::ConnectionPool> pool;
  sql::SelectQuery query;
};

// Everything that can fail before a statement is sent: the pool of the table's URL and the
// key's kind against the key column's type.
wuv::Result<KeyRead> prepare_key_read(const context::Context& context, const ConstrainedValue& key,
                                      const ConstrainedTable& table,
                                      const std::vector<ConstrainedAttributeField>& fields) {
  std::shared_ptr<context::ConnectionPool> pool = WUV_TRY(find_pool(context, table.connection_url));
  const std::optional<sv::SqlValue> bound = key_bind(key, table.key_datatype);
  if (!bound) return std::unexpected(error::report(error::MismatchedConstrainedPropertyValue{}));
  const sql::RuntimeTable source{
      table.table_name,
      table.schema_name.empty() ? std::nullopt : std::optional<std::string>(table.schema_name)};
  std::vector<sql::Fragment> columns;
  columns.reserve(fields.size());
  for (const ConstrainedAttributeField& field : fields)
    columns.push_back(sql::runtime_column(source, field.value_column_name));
  sql::SelectQuery query =
      sql::select(sql::select_list(std::move(columns)))
          .from(sql::table(source))
          .where(sql::parenthesised(sql::eq(sql::runtime_column(source, table.key_column_name),
                                            sql::value(sv::Bind{*bound}))))
          .first();
  return KeyRead{std::move(pool), std::move(query)};
}

// The converted columns of the first row the read finds; "Record not found" without one.
wuv::Result<std::vector<std::optional<ConstrainedValue>>> read_key_row(
    const sql::SelectQuery& query, DatabaseConnection& connection) {
  const sv::Statement statement = WUV_TRY(sql::render(query, connection.dialect()));
  const sv::Row row = WUV_TRY(connection.load_one(statement));
  std::vector<std::optional<ConstrainedValue>> converted;
  converted.reserve(row.values.size());
  for (const sv::SqlValue& value : row.values) converted.push_back(WUV_TRY(convert_column(value)));
  return converted;
}

asio::awaitable<Loaded> run_key_read(KeyRead read, std::vector<ConstrainedAttributeField> fields) {
  // Named before the await: g++ 12 destroys class temporaries of a co_await expression twice.
  auto work = [query = std::move(read.query)](DatabaseConnection& connection) {
    return read_key_row(query, connection);
  };
  auto loading = context::exec_with_connection(std::move(read.pool), std::move(work));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  std::vector<FieldValue> values;
  values.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    values.emplace_back(std::move(fields[i]),
                        i < loaded->size() ? std::move((*loaded)[i]) : std::nullopt);
  co_return values;
}

} // namespace

// Not a coroutine itself: the checks before the read run at once, and the span is carried
// across the read's suspensions only when there is one.
asio::awaitable<wuv::Result<std::vector<FieldValue>>> load_values_for_key(
    context::Context context, std::optional<ConstrainedValue> key, ConstrainedTable table,
    std::vector<ConstrainedAttributeField> fields) {
  wuv::trace::Span span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::load_values_for_key");
  std::vector<FieldValue> values;
  if (!key) {
    // No key, no value: nothing is looked up or read.
    values.reserve(fields.size());
    for (ConstrainedAttributeField& field : fields) values.emplace_back(std::move(field), std::nullopt);
    return ready(std::move(values));
  }
  wuv::Result<KeyRead> read = [&] {
    const auto entered = span.enter();
    return prepare_key_read(context, *key, table, fields);
  }();
  if (!read) return ready(std::unexpected(std::move(read).error()));
  // Nothing to read: a statement without columns cannot be written.
  if (fields.empty()) return ready(std::move(values));
  return wuv::trace::in_span(std::move(span), run_key_read(std::move(*read), std::move(fields)));
}

wuv::Result<std::optional<MergedColor>> merge_color_values(std::vector<FieldValue>& values) {
  using T = ConstrainedDatatype;
  if (std::none_of(values.begin(), values.end(),
                   [](const FieldValue& v) { return is_color(v.first.value_datatype); }))
    return std::nullopt;

  MergedColor merged{0, Color{.a = 1.0F, .r = 0.8F, .g = 0.8F, .b = 0.8F}};
  for (const auto& [field, value] : values) {
    if (!is_color(field.value_datatype)) continue;
    merged.field_id = field.id;
    switch (field.value_datatype) {
    case T::ColorHex:
      if (value)
        if (const auto* text = std::get_if<String>(&*value))
          merged.color = WUV_TRY(Color::from_hex(text->value));
      break;
    case T::ColorRed:
      if (auto c = component(value)) merged.color.r = *c;
      break;
    case T::ColorGreen:
      if (auto c = component(value)) merged.color.g = *c;
      break;
    case T::ColorBlue:
      if (auto c = component(value)) merged.color.b = *c;
      break;
    case T::ColorAlpha:
      if (auto c = component(value)) merged.color.a = *c;
      break;
    default:
      break;
    }
  }
  std::erase_if(values, [](const FieldValue& v) { return is_color(v.first.value_datatype); });
  return merged;
}

// ---- Keys ------------------------------------------------------------------------------------

wuv::Result<std::optional<ConstrainedValue>> constrained_key_from_value(TypedAttributeValue value) {
  switch (value.index()) {
  case 0: return std::nullopt;
  case 1: return ConstrainedValue(Integer{std::get<1>(value)});
  case 2: return ConstrainedValue(Float{std::get<2>(value)});
  case 3: return ConstrainedValue(String{std::move(std::get<3>(value))});
  case 4: return ConstrainedValue(Bool{std::get<4>(value)});
  default:
    // Colours and time stamps are never keys of an external table.
    return std::unexpected(error::report(error::InvalidConstrainedAttributeKey{std::move(value)}));
  }
}

TypedAttributeValue to_stored_value(std::optional<ConstrainedValue> value) {
  if (!value) return wuv_geometry::types::NotSet{};
  return std::visit(
      [](auto&& v) -> TypedAttributeValue {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, String>)
          return std::move(v.value);
        else
          return v.value;
      },
      std::move(*value));
}

asio::awaitable<wuv::Result<void>> check_key_exists(context::Context context,
                                                    std::optional<ConstrainedValue> key,
                                                    ConstrainedData data) {
  auto loading = load_values_for_key(std::move(context), key, std::move(data.constrained_table),
                                     std::move(data.constrained_fields));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  if (loaded->empty())
    co_return std::unexpected(
        error::report(error::MissingConstrainedValue{to_stored_value(std::move(key))}));
  co_return wuv::Result<void>();
}

// ---- Whole tables ------------------------------------------------------------------------------

std::vector<KeyedValues> pair_rows_with_fields(
    std::vector<std::vector<std::optional<ConstrainedValue>>> rows,
    const std::vector<ConstrainedAttributeField>& fields) {
  std::vector<KeyedValues> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) {
    if (row.empty()) continue;
    KeyedValues entry{std::move(row.back()), {}};
    const std::size_t pairs = std::min(row.size() - 1, fields.size());
    entry.values.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) entry.values.emplace_back(fields[i], std::move(row[i]));
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

using ConvertedRow = std::vector<std::optional<ConstrainedValue>>;

// Every row of the table, each column converted; the first failure fails the whole read.
struct ReadAllRows {
  sql::SelectQuery query;
  wuv::Result<std::vector<ConvertedRow>> operator()(DatabaseConnection& connection) const {
    const sv::Statement statement = WUV_TRY(sql::render(query, connection.dialect()));
    std::vector<ConvertedRow> rows;
    for (const sv::Row& row : WUV_TRY(connection.load(statement))) {
      ConvertedRow converted;
      converted.reserve(row.values.size());
      for (const sv::SqlValue& value : row.values) converted.push_back(WUV_TRY(convert_column(value)));
      rows.push_back(std::move(converted));
    }
    return rows;
  }
};

using AllRows = wuv::Result<std::vector<KeyedValues>>;

asio::awaitable<AllRows> ready_rows(AllRows rows) { co_return rows; }

asio::awaitable<AllRows> run_table_read(std::shared_ptr<context::ConnectionPool> pool,
                                        ReadAllRows read,
                                        std::vector<ConstrainedAttributeField> fields) {
  auto loading = context::exec_with_connection(std::move(pool), std::move(read));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  co_return pair_rows_with_fields(std::move(*loaded), fields);
}

} // namespace

asio::awaitable<wuv::Result<std::vector<KeyedValues>>> load_values_of_fields(
    context::Context context, ConstrainedTable table, std::vector<ConstrainedAttributeField> fields) {
  wuv::trace::Span span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::load_values_of_fields");
  wuv::Result<std::shared_ptr<context::ConnectionPool>> pool = [&] {
    const auto entered = span.enter();
    return find_pool(context, table.connection_url);
  }();
  if (!pool) return ready_rows(std::unexpected(std::move(pool).error()));
  const sql::RuntimeTable source{
      table.table_name,
      table.schema_name.empty() ? std::nullopt : std::optional<std::string>(table.schema_name)};
  std::vector<sql::Fragment> columns;
  columns.reserve(fields.size() + 1);
  for (const ConstrainedAttributeField& field : fields)
    columns.push_back(sql::runtime_column(source, field.value_column_name));
  columns.push_back(sql::runtime_column(source, table.key_column_name));
  ReadAllRows read{sql::select(sql::select_list(std::move(columns))).from(sql::table(source))};
  return wuv::trace::in_span(std::move(span),
                             run_table_read(std::move(*pool), std::move(read), std::move(fields)));
}

// ---- Existing colour columns ---------------------------------------------------------------------

namespace {

// The value kinds of the constrained columns of every attribute of the class with the same
// subfeature kind (none: attributes of main geometries).
sql::SelectQuery datatypes_of_class(Key feature_class, std::optional<std::int64_t> subfeature_kind) {
  const sql::Column kind = col("feature_attributes", "for_subfeature_kind");
  sql::Fragment same_kind =
      subfeature_kind
          ? sql::eq(kind, sv::SqlValue(static_cast<std::int32_t>(*subfeature_kind)))
          : sql::is_null(kind);
  const sql::SelectQuery attributes =
      sql::select(sql::select_list({col("feature_attributes", "id")}))
          .from(sql::table(table_def("feature_attributes")))
          .where(sql::and_(sql::eq(col("feature_attributes", "feature_class"), feature_class),
                           std::move(same_kind)));
  return sql::select(sql::select_list({col("constrained_attribute_fields", "value_datatype")}))
      .from(sql::table(table_def("constrained_attribute_fields")))
      .where(sql::in_select(col("constrained_attribute_fields", "feature_attribute_id"), attributes));
}

} // namespace

wuv::Result<bool> check_if_color_exists(DatabaseConnection& connection, Key feature_attribute_id) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::check_if_color_exists").entered();
  const sql::SelectQuery attribute =
      sql::select(sql::select_list({col("feature_attributes", "feature_class"),
                                    col("feature_attributes", "for_subfeature_kind")}))
          .from(sql::table(table_def("feature_attributes")))
          .where(sql::eq(col("feature_attributes", "id"), feature_attribute_id))
          .first();
  const sv::Row found =
      WUV_TRY(connection.load_one(WUV_TRY(sql::render(attribute, connection.dialect()))));
  const Key feature_class = WUV_TRY(sv::int_at(found, 0));
  const std::optional<std::int64_t> kind = WUV_TRY(sv::opt_int_at(found, 1));
  const sv::Statement statement =
      WUV_TRY(sql::render(datatypes_of_class(feature_class, kind), connection.dialect()));
  bool color = false;
  for (const sv::Row& row : WUV_TRY(connection.load(statement))) {
    const ConstrainedDatatype type = WUV_TRY(read_datatype(row, 0));
    // Green, blue or alpha alone make no colour.
    color = color || type == ConstrainedDatatype::ColorHex || type == ConstrainedDatatype::ColorRed;
  }
  return color;
}

// ---- Numbers and text of values ---------------------------------------------------------------

namespace {

wuv::Report unsupported_value(const ConstrainedValue& value) {
  WUV_DEBUG("Unsupported value type").field("value", fmt::format("{}", wuv::dbg(value)));
  return wuv::Report::message("Unsupported value type");
}

std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads back as x; the
  // longest (a subnormal) takes a little over 330 characters.
  std::array<char, 400> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
  return std::string(buffer.data(), written.ptr);
}

std::string timestamp_text(const wuv::Timestamp& t) {
  std::string text = wuv::text::to_readable(t);
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + "+00:00";
}

} // namespace

wuv::Result<double> value_as_f64(ConstrainedValue value) {
  if (const auto* i = std::get_if<Integer>(&value)) return static_cast<double>(i->value);
  if (const auto* f = std::get_if<Float>(&value)) return f->value;
  return std::unexpected(unsupported_value(value));
}

wuv::Result<std::int64_t> value_as_i64(ConstrainedValue value) {
  if (const auto* i = std::get_if<Integer>(&value)) return i->value;
  return std::unexpected(unsupported_value(value));
}

wuv::Result<float> color_component_from_value(ConstrainedValue value) {
  if (auto c = component(std::optional<ConstrainedValue>(std::move(value)))) return *c;
  return std::unexpected(wuv::Report::message("Unsupported color type"));
}

std::string value_to_text(const ConstrainedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Integer>)
          return std::to_string(v.value);
        else if constexpr (std::is_same_v<V, Float>)
          return float_text(v.value);
        else if constexpr (std::is_same_v<V, Bool>)
          return v.value ? "true" : "false";
        else if constexpr (std::is_same_v<V, String>)
          return v.value;
        else
          return timestamp_text(v.value);
      },
      value);
}

// ---- Colour table rows ---------------------------------------------------------------------------

namespace {

struct Rgba {
  float r = 0.0F, g = 0.0F, b = 0.0F, a = 1.0F;
};

wuv::Result<Rgba> components(ConstrainedValue r, ConstrainedValue g, ConstrainedValue b,
                             std::optional<ConstrainedValue> a) {
  Rgba c;
  c.r = WUV_TRY(color_component_from_value(std::move(r)));
  c.g = WUV_TRY(color_component_from_value(std::move(g)));
  c.b = WUV_TRY(color_component_from_value(std::move(b)));
  if (a) c.a = WUV_TRY(color_component_from_value(std::move(*a)));
  return c;
}

wuv::Result<Rgba> from_hex(const std::string& hex) {
  const Color c = WUV_TRY(Color::from_hex(hex));
  return Rgba{c.r, c.g, c.b, c.a};
}

// Converts row after row; the first failure fails them all.
template <class Entry, class Row, class F>
wuv::Result<std::vector<Entry>> convert_rows(std::vector<Row> rows, F&& convert) {
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (Row& row : rows) entries.push_back(WUV_TRY(convert(std::move(row))));
  return entries;
}

DynamicColorValueQuantum scale_quantum(Key scale_id, std::optional<std::string> label, Rgba c,
                                       std::string value, std::int64_t ordering) {
  return {0, scale_id, std::move(label), c.r, c.g, c.b, c.a, std::move(value), ordering};
}

DynamicColorValueInterval scale_interval(Key scale_id, std::optional<std::string> label, Rgba c,
                                         double to_value) {
  return {0, scale_id, std::move(label), c.r, c.g, c.b, c.a, to_value};
}

} // namespace

wuv::Result<std::vector<DynamicColorValueQuantum>> scale_quanta_from_rows(
    std::vector<ScaleQuantumRow> rows, Key scale_id) {
  return convert_rows<DynamicColorValueQuantum>(
      std::move(rows), [scale_id](ScaleQuantumRow row) -> wuv::Result<DynamicColorValueQuantum> {
        const Rgba c = WUV_TRY(components(std::move(row.red), std::move(row.green),
                                          std::move(row.blue), std::move(row.alpha)));
        std::string value = value_to_text(row.value);
        const std::int64_t ordering = WUV_TRY(value_as_i64(std::move(row.order)));
        return scale_quantum(scale_id, std::move(row.label), c, std::move(value), ordering);
      });
}

wuv::Result<std::vector<DynamicColorValueQuantum>> scale_quanta_from_rows(
    std::vector<ScaleQuantumHexRow> rows, Key scale_id) {
  return convert_rows<DynamicColorValueQuantum>(
      std::move(rows), [scale_id](ScaleQuantumHexRow row) -> wuv::Result<DynamicColorValueQuantum> {
        const Rgba c = WUV_TRY(from_hex(row.hex));
        std::string value = value_to_text(row.value);
        const std::int64_t ordering = WUV_TRY(value_as_i64(std::move(row.order)));
        return scale_quantum(scale_id, std::move(row.label), c, std::move(value), ordering);
      });
}

wuv::Result<std::vector<DynamicColorValueInterval>> scale_intervals_from_rows(
    std::vector<ScaleIntervalRow> rows, Key scale_id) {
  return convert_rows<DynamicColorValueInterval>(
      std::move(rows), [scale_id](ScaleIntervalRow row) -> wuv::Result<DynamicColorValueInterval> {
        const Rgba c = WUV_TRY(components(std::move(row.red), std::move(row.green),
                                          std::move(row.blue), std::move(row.alpha)));
        const double to_value = WUV_TRY(value_as_f64(std::move(row.value)));
        return scale_interval(scale_id, std::move(row.label), c, to_value);
      });
}

wuv::Result<std::vector<DynamicColorValueInterval>> scale_intervals_from_rows(
    std::vector<ScaleIntervalHexRow> rows, Key scale_id) {
  return convert_rows<DynamicColorValueInterval>(
      std::move(rows),
      [scale_id](ScaleIntervalHexRow row) -> wuv::Result<DynamicColorValueInterval> {
        const Rgba c = WUV_TRY(from_hex(row.hex));
        const double to_value = WUV_TRY(value_as_f64(std::move(row.value)));
        return scale_interval(scale_id, std::move(row.label), c, to_value);
      });
}

wuv::Result<std::vector<ColormapQuantum>> colormap_quanta_from_rows(std::vector<MapQuantumRow> rows,
                                                                   Key colormap_id) {
  return convert_rows<ColormapQuantum>(
      std::move(rows), [colormap_id](MapQuantumRow row) -> wuv::Result<ColormapQuantum> {
        const Rgba c = WUV_TRY(components(std::move(row.red), std::move(row.green),
                                          std::move(row.blue), std::nullopt));
        std::string value = value_to_text(row.value);
        const std::int64_t ordering = WUV_TRY(value_as_i64(std::move(row.order)));
        return ColormapQuantum{0, colormap_id, std::move(row.label), std::move(value),
                               c.r, c.g, c.b, ordering};
      });
}

wuv::Result<std::vector<ColormapQuantum>> colormap_quanta_from_rows(
    std::vector<MapQuantumHexRow> rows, Key colormap_id) {
  return convert_rows<ColormapQuantum>(
      std::move(rows), [colormap_id](MapQuantumHexRow row) -> wuv::Result<ColormapQuantum> {
        const Rgba c = WUV_TRY(from_hex(row.hex));
        std::string value = value_to_text(row.value);
        const std::int64_t ordering = WUV_TRY(value_as_i64(std::move(row.order)));
        return ColormapQuantum{0, colormap_id, std::move(row.label), std::move(value),
                               c.r, c.g, c.b, ordering};
      });
}

wuv::Result<std::vector<ColormapSegment>> colormap_segments_from_rows(std::vector<MapSegmentRow> rows,
                                                                     Key colormap_id) {
  return convert_rows<ColormapSegment>(
      std::move(rows), [colormap_id](MapSegmentRow row) -> wuv::Result<ColormapSegment> {
        const Rgba c = WUV_TRY(components(std::move(row.red), std::move(row.green),
                                          std::move(row.blue), std::nullopt));
        const double to_value = WUV_TRY(value_as_f64(std::move(row.value)));
        return ColormapSegment{0, colormap_id, to_value, c.r, c.g, c.b, std::move(row.label)};
      });
}

wuv::Result<std::vector<ColormapSegment>> colormap_segments_from_rows(
    std::vector<MapSegmentHexRow> rows, Key colormap_id) {
  return convert_rows<ColormapSegment>(
      std::move(rows), [colormap_id](MapSegmentHexRow row) -> wuv::Result<ColormapSegment> {
        const Rgba c = WUV_TRY(from_hex(row.hex));
        const double to_value = WUV_TRY(value_as_f64(std::move(row.value)));
        return ColormapSegment{0, colormap_id, to_value, c.r, c.g, c.b, std::move(row.label)};
      });
}


} // namespace wuv_database::core::constrained_attributes
