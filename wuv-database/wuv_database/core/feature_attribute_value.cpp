// The value form, the check of received values against their attribute, and the writes.
#include "wuv_database/core/feature_attribute_value.hpp"

#include <optional>
#include <string_view>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/attribute_values.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::core::feature_attribute_value {

namespace sql = wuv_database_core::sql;
namespace statements = wuv_database::statements::attribute_values;

namespace {

wuv::Report message(std::string text) { return wuv::Report::message(std::move(text)); }

// Reads 1 to `max_digits` decimal digits into `out`.
bool read_number(std::string_view& text, int max_digits, std::int64_t& out,
                 std::optional<wuv::Report>& error) {
  if (text.empty()) {
    error = message("The timestamp text ends too early");
    return false;
  }
  if (text.front() < '0' || text.front() > '9') {
    error = message("The timestamp text holds an unexpected character");
    return false;
  }
  out = 0;
  int digits = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9' && digits < max_digits) {
    out = out * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  return true;
}

bool read_separator(std::string_view& text, char separator, std::optional<wuv::Report>& error) {
  if (text.empty()) {
    error = message("The timestamp text ends too early");
    return false;
  }
  if (text.front() != separator) {
    error = message("The timestamp text holds an unexpected character");
    return false;
  }
  text.remove_prefix(1);
  return true;
}

// "%d.%m.%Y %H:%M:%S" read as UTC: day, month, hour, minute and second of one or two digits,
// the year of up to nine digits with an optional sign; the whole text must match.
wuv::Result<wuv::Timestamp> parse_timestamp_text(std::string_view text) {
  std::optional<wuv::Report> error;
  std::int64_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  bool negative_year = false;
  const auto fail = [&]() { return std::unexpected(std::move(*error)); };
  if (!read_number(text, 2, day, error) || !read_separator(text, '.', error) ||
      !read_number(text, 2, month, error) || !read_separator(text, '.', error))
    return fail();
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative_year = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!read_number(text, 9, year, error) || !read_separator(text, ' ', error) ||
      !read_number(text, 2, hour, error) || !read_separator(text, ':', error) ||
      !read_number(text, 2, minute, error) || !read_separator(text, ':', error) ||
      !read_number(text, 2, second, error))
    return fail();
  if (!text.empty())
    return std::unexpected(message("The timestamp text goes on after the seconds"));
  if (negative_year) year = -year;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::unexpected(message("A field of the timestamp text is out of range"));
  if (year >= wuv::kMinCivilYear && year <= wuv::kMaxCivilYear &&
      static_cast<std::uint32_t>(day) > wuv::days_in_month(year, static_cast<std::uint32_t>(month)))
    return std::unexpected(message("The date of the timestamp text does not exist"));
  wuv::CivilDateTime civil;
  civil.date = {year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
  civil.hour = static_cast<std::uint32_t>(hour);
  civil.minute = static_cast<std::uint32_t>(minute);
  civil.second = static_cast<std::uint32_t>(second);
  const auto instant = wuv::from_civil(civil);
  if (!instant) return std::unexpected(message("Failed to parse timestamp"));
  return *instant;
}

bool accepts(AttributeType type, const AttributeData& value) {
  switch (value.index()) {
    case 0:
      return true;
    case 1:
      return type == AttributeType::Int || type == AttributeType::Constrained;
    case 2:
      return type == AttributeType::Float || type == AttributeType::Constrained;
    case 3:
      return type == AttributeType::String || type == AttributeType::Constrained;
    case 4:
      return type == AttributeType::Bool;
    case 5:
      return type == AttributeType::Color;
    case 6:
      return type == AttributeType::TimeStamp;
    default:
      return false;  // valueless
  }
}


wuv::Result<std::uint64_t> run(DatabaseConnection& connection, const sql::Fragment& statement) {
  auto rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.execute(rendered);
}

wuv::Result<std::uint64_t> run(DatabaseConnection& connection, const sql::InsertQuery& insert) {
  auto rendered = WUV_TRY(sql::render(insert, connection.dialect()));
  return connection.execute(rendered);
}

// The writes of one value inside the caller's transaction level.
wuv::Result<void> write_value(const NewFeatureAttributeValue& record, const UserLibraryRemote& user,
                              DatabaseConnection& connection) {
  const std::string text = stored_text(record.value);
  auto existing = WUV_TRY(
      sql::render(statements::value_of(record.feature_attribute, record.geometry, record.version),
                  connection.dialect()));
  const auto rows = WUV_TRY(connection.load(existing));
  // The stored rows are read whole: a row whose text is not a value cannot be overwritten.
  for (const auto& row : rows) {
    const auto stored = WUV_TRY(statements::read_value_row(row));
    WUV_TRY(read_stored_text(stored.value));
  }
  if (!rows.empty()) {
    WUV_TRY(run(connection, statements::set_value(record.feature_attribute, record.geometry,
                                                  record.version, text)));
  } else {
    WUV_TRY(run(connection, statements::insert_value(record.feature_attribute, record.geometry,
                                                     text, record.version)));
  }
  WUV_TRY(run(connection, statements::insert_history(record.geometry, record.feature_attribute,
                                                     user.id, wuv::now(), text, record.version)));
  return {};
}

}  // namespace

std::string diagnostic_text(const AttributeData& value) { return wuv::text::to_readable(value); }

std::string stored_text(const AttributeData& value) {
  return wuv_geometry::types::write_attribute_json(value);
}

wuv::Result<AttributeData> read_stored_text(std::string_view text) {
  return wuv_geometry::types::read_attribute_json(text);
}

wuv::Result<NewFeatureAttributeValue> parse_value_for_type(const FeatureAttribute& attribute,
                                                           Key geometry, const AttributeData& value,
                                                           Key version) {
  AttributeData checked = value;
  if (const auto* text = std::get_if<std::string>(&value);
      text != nullptr && attribute.tpe == AttributeType::TimeStamp) {
    checked = WUV_TRY(parse_timestamp_text(*text));
  }
  if (!accepts(attribute.tpe, checked)) {
    return std::unexpected(error::report(error::AttributeTypeMismatch{
        attribute.name, std::string(feature_attribute::type_name(attribute.tpe)),
        diagnostic_text(checked)}));
  }
  return NewFeatureAttributeValue{attribute.id, geometry, std::move(checked), version};
}

wuv::Result<void> insert_or_update(const NewFeatureAttributeValue& record,
                                   const UserLibraryRemote& user, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::insert_or_update")
                        .field("user", wuv::text::to_readable(user))
                        .entered();
  return connection.run_in_transaction(
      [&](DatabaseConnection& c) { return write_value(record, user, c); });
}

wuv::Result<void> insert_or_update_vec(std::vector<NewFeatureAttributeValue> records,
                                       const UserLibraryRemote& user,
                                       DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::insert_or_update_vec")
          .field("user", wuv::text::to_readable(user))
          .entered();
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    for (const auto& record : records) WUV_TRY(insert_or_update(record, user, c));
    return {};
  });
}

wuv::Result<void> update_string_value(const NewFeatureAttributeValue& record,
                                      const UserLibraryRemote& user,
                                      DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::update_string_value").entered();
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    const auto* text = std::get_if<std::string>(&record.value);
    if (text == nullptr) {
      return std::unexpected(error::report(error::AttributeTypeMismatch{
          wuv::text::to_readable(record), "String", "Something else"}));
    }
    const auto& geometries = schema::table_def("geometries");
    WUV_TRY(run(c, sql::update(geometries)
                       .set(sql::column(geometries, "name"), sql::SqlValue{*text})
                       .where(sql::eq(sql::column(geometries, "id"), record.geometry))));
    return insert_or_update(record, user, c);
  });
}

}  // namespace wuv_database::core::feature_attribute_value
