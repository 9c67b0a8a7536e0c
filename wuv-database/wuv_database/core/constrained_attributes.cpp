// Table definitions of constrained attributes, loading their values from the external
// databases, and the colour assembly of loaded values.
#include "wuv_database/core/constrained_attributes.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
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

} // namespace wuv_database::core::constrained_attributes
