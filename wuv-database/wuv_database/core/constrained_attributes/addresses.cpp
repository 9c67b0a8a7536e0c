#include "wuv_database/core/constrained_attributes/addresses.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/statements/constrained_urls.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::constrained_attributes {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace urls = statements::constrained_urls;

wuv::Result<std::int32_t> narrow_id(std::int64_t id) {
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(
        wuv::Report::message(fmt::format("The constrained URL id {} does not fit 32 bits", id)));
  return static_cast<std::int32_t>(id);
}

wuv::Result<std::int16_t> narrow_code(std::int64_t code) {
  if (code < std::numeric_limits<std::int16_t>::min() || code > std::numeric_limits<std::int16_t>::max())
    return std::unexpected(
        wuv::Report::message(fmt::format("The database type code {} does not fit 16 bits", code)));
  return static_cast<std::int16_t>(code);
}

} // namespace

ConstrainedDatabaseType database_type_of_url(std::string_view url) noexcept {
  if (url.starts_with("postgres")) return ConstrainedDatabaseType::Postgresql;
  if (url.starts_with("oracle") || url.starts_with("oci")) return ConstrainedDatabaseType::Oracle;
  return ConstrainedDatabaseType::Sqlite;
}

wuv::Result<ConstrainedUrl> read_constrained_url(const sv::Row& row) {
  ConstrainedUrl out;
  out.id = WUV_TRY(sv::in_field(narrow_id(WUV_TRY(sv::in_field(sv::int_at(row, 0), "id"))), "id"));
  out.url = WUV_TRY(sv::in_field(sv::text_at(row, 1), "url"));
  const std::int16_t code = WUV_TRY(
      sv::in_field(narrow_code(WUV_TRY(sv::in_field(sv::int_at(row, 2), "database_type"))),
                   "database_type"));
  auto decoded = wuv_geometry::enums::decode_stored(code, kConstrainedDatabaseTypes);
  if (!decoded) {
    WUV_ERROR("Invalid value for constrained database type found: {}", code).field("value", code);
    return std::unexpected(std::move(decoded).error());
  }
  out.database_type = *decoded;
  return out;
}

wuv::Result<std::vector<ConstrainedUrl>> list_constrained_urls(DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::list_constrained_urls").entered();
  const sv::Statement statement =
      WUV_TRY(sql::render(urls::all_constrained_urls(), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  std::vector<ConstrainedUrl> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(read_constrained_url(row)));
  return out;
}

wuv::Result<ConstrainedUrl> get_constrained_url_by_url(DatabaseConnection& connection,
                                                       std::string_view url) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::get_constrained_url_by_url").entered();
  const sv::Statement statement = WUV_TRY(
      sql::render(urls::constrained_url_by_text(std::string(url)), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty())
    return std::unexpected(sv::record_not_found());
  return read_constrained_url(rows.front());
}

wuv::Result<ConstrainedUrl> insert_constrained_url(DatabaseConnection& connection,
                                                   std::string_view url,
                                                   ConstrainedDatabaseType database_type) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::constrained_attributes::insert_constrained_url").entered();
  const sv::Statement statement = WUV_TRY(sql::render(
      urls::insert_constrained_url(std::string(url), std::to_underlying(database_type),
                                   std::string(wuv::text::to_readable(database_type))),
      connection.dialect()));
  // On PostgreSQL a failed statement spoils the transaction around it; the savepoint keeps the
  // caller's transaction usable for the read that follows a lost race.
  const sv::Row row = WUV_TRY(connection.run_in_transaction(
      [&statement](DatabaseConnection& level) { return level.load_one(statement); }));
  return read_constrained_url(row);
}

bool is_unique_violation(const wuv::Report& failure) noexcept {
  const auto* error = failure.root_as<sv::DbError>();
  return error != nullptr && error->kind == sv::DbErrorKind::UniqueViolation;
}

} // namespace wuv_database::core::constrained_attributes
