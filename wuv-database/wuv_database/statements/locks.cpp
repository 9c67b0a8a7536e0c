#include "wuv_database/statements/locks.hpp"

#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/polygon_sets.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/sql/dialect.hpp"
#include "wuv_geometryhelper/types/json.hpp"

namespace wuv_database::statements::locks {
namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace {

using sql::Bind;
using sql::SqlValue;

constexpr std::string_view kLockColumns[] = {
    "secret",         "comment",  "created_at",     "closed_at",
    "geometry_id",    "bbox",     "owner_id",       "parent_version",
    "safe_area_bbox", "safe_area_width", "polygon", "safe_area_polygon"};

const sql::TableDef& locks_table() { return schema::table_def("locks"); }

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

std::vector<Fragment> lock_columns() {
  std::vector<Fragment> out;
  for (std::string_view name : kLockColumns) out.emplace_back(col("locks", name));
  return out;
}

Fragment open_lock() { return sql::is_null(col("locks", "closed_at")); }

std::vector<SqlValue> key_values(std::span<const Key> ids) {
  return {ids.begin(), ids.end()};
}

SelectQuery with_owner_names(Fragment filter) {
  auto list = lock_columns();
  list.emplace_back(col("users", "username"));
  return sql::select(sql::select_list(std::move(list)))
      .from(sql::inner_join(sql::table(locks_table()), sql::table(schema::table_def("users")),
                            sql::eq(col("locks", "owner_id"), col("users", "id"))))
      .where(sql::and_(std::move(filter), open_lock()));
}

std::optional<Bind> polygon_text(const ExtensiblePolygons& set) {
  return Bind{SqlValue{wuv_geometryhelper::types::json::to_json(set)}};
}

wuv::Result<std::optional<ExtensiblePolygons>> polygon_at(const Row& row, std::size_t column) {
  const auto text = WUV_TRY(sv::opt_text_at(row, column));
  if (!text) return std::nullopt;
  auto set = polygon_sets::read_polygon_column(*text);
  if (!set) {
    return std::unexpected(
        std::move(set.error()).context(fmt::format("Lock column {} holds no polygon set", column)));
  }
  return std::move(*set);
}

} // namespace

void write_readable(wuv::text::Formatter& f, const Lock& lock) {
  // The secret grants the lock to whoever shows it: logs must never carry it.
  wuv::text::RecordText(f, "Lock")
      .field("secret", std::string_view("***"))
      .field("comment", lock.comment)
      .field("created_at", lock.created_at)
      .field("closed_at", lock.closed_at)
      .field("geometry_id", lock.geometry_id)
      .field("bbox", lock.bbox)
      .field("owner_id", lock.owner_id)
      .field("parent_version", lock.parent_version)
      .field("safe_area_bbox", lock.safe_area_bbox)
      .field("safe_area_width", lock.safe_area_width)
      .field("polygon", lock.polygon)
      .field("safe_area_polygon", lock.safe_area_polygon)
      .finish();
}

wuv::Result<std::optional<Statement>> lock_table(Dialect dialect) {
  if (dialect == Dialect::Sqlite) return std::nullopt;
  Statement s;
  s.sql = "lock table ";
  WUV_TRY(sql::write_identifier(s.sql, "locks", dialect));
  s.sql += " in exclusive mode";
  return s;
}

InsertQuery insert_lock(const NewLock& lock) {
  std::optional<Bind> bbox, safe_area_bbox, safe_area_width, polygon, safe_area_polygon;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, area::Box>) {
          bbox = Bind{SqlValue{a.bbox}};
        } else if constexpr (std::is_same_v<A, area::BoxWithSafeArea>) {
          bbox = Bind{SqlValue{a.bbox}};
          safe_area_bbox = Bind{SqlValue{a.safe_area_bbox}};
          safe_area_width = Bind{SqlValue{a.safe_area_width}};
        } else if constexpr (std::is_same_v<A, area::Polygons>) {
          polygon = polygon_text(a.polygon);
        } else if constexpr (std::is_same_v<A, area::PolygonsWithSafeArea>) {
          safe_area_width = Bind{SqlValue{a.safe_area_width}};
          polygon = polygon_text(a.polygon);
          safe_area_polygon = polygon_text(a.safe_area_polygon);
        }
      },
      lock.area);
  return sql::insert_into(locks_table())
      .required("secret", Bind{SqlValue{lock.secret}, /*sensitive=*/true})
      .optional("comment", std::nullopt)
      .optional("created_at", std::nullopt)
      .optional("closed_at", std::nullopt)
      .required("geometry_id", Bind{SqlValue{lock.geometry_id}})
      .optional("bbox", bbox)
      .required("owner_id", Bind{SqlValue{lock.owner_id}})
      .required("parent_version", Bind{SqlValue{lock.parent_version}})
      .optional("safe_area_bbox", safe_area_bbox)
      .optional("safe_area_width", safe_area_width)
      .optional("polygon", polygon)
      .optional("safe_area_polygon", safe_area_polygon)
      .returning_row();
}

SelectQuery lock_by_secret(std::string_view secret) {
  return sql::select(sql::select_list(lock_columns()))
      .from(sql::table(locks_table()))
      .where(sql::eq(col("locks", "secret"),
                     sql::value(Bind{SqlValue{std::string(secret)}, /*sensitive=*/true})))
      .first();
}

UpdateQuery close_lock(std::string_view secret, wuv::Timestamp closed_at) {
  return sql::update(locks_table())
      .set(col("locks", "closed_at"), SqlValue{closed_at})
      .where(sql::eq(col("locks", "secret"),
                     sql::value(Bind{SqlValue{std::string(secret)}, /*sensitive=*/true})));
}

SelectQuery open_locks_of_geometry(Key geometry_id) {
  return sql::select(sql::select_list(lock_columns()))
      .from(sql::table(locks_table()))
      .where(sql::and_(sql::eq(col("locks", "geometry_id"), SqlValue{geometry_id}), open_lock()));
}

SelectQuery lock_area_box(Key bbox_id) {
  return sql::select(select_lists::bounding_box_select_list())
      .from(sql::table(schema::table_def("bounding_boxes")))
      .where(sql::eq(col("bounding_boxes", "id"), SqlValue{bbox_id}))
      .first();
}

SelectQuery open_locks_with_owner_names_of_geometry(Key geometry_id) {
  return with_owner_names(sql::eq(col("locks", "geometry_id"), SqlValue{geometry_id}));
}

SelectQuery open_locks_with_owner_names_of_geometries(std::span<const Key> geometry_ids) {
  return with_owner_names(sql::in_list(col("locks", "geometry_id"), key_values(geometry_ids)));
}

SelectQuery open_locks_of_geometries(std::span<const Key> geometry_ids) {
  return sql::select(sql::select_list(lock_columns()))
      .from(sql::table(locks_table()))
      .where(sql::and_(sql::in_list(col("locks", "geometry_id"), key_values(geometry_ids)),
                       open_lock()));
}

SelectQuery additional_metadata_of_main_geometries(Key feature_class_id) {
  const auto main_geometries =
      sql::select(col("geometries", "id"))
          .from(sql::left_outer_join(
              sql::table(schema::table_def("geometries")),
              sql::table(schema::table_def("subgeometry_versions")),
              sql::eq(col("geometries", "id"), col("subgeometry_versions", "subgeometry_id"))))
          .where(sql::and_(sql::eq(col("geometries", "feature_class"), SqlValue{feature_class_id}),
                           sql::is_null(col("subgeometry_versions", "parent_geometry_id"))));
  constexpr std::string_view t = "additional_feature_metadata";
  return sql::select(sql::select_list({col(t, "id"), col(t, "geometry_id"), col(t, "up_to_date"),
                                       col(t, "vertex_count")}))
      .from(sql::table(schema::table_def(t)))
      .where(sql::in_select(col(t, "geometry_id"), main_geometries));
}

wuv::Result<Lock> read_lock(const Row& row) {
  Lock lock;
  lock.secret = WUV_TRY(sv::text_at(row, 0));
  lock.comment = WUV_TRY(sv::opt_text_at(row, 1));
  lock.created_at = WUV_TRY(sv::timestamp_at(row, 2));
  lock.closed_at = WUV_TRY(sv::opt_timestamp_at(row, 3));
  lock.geometry_id = WUV_TRY(sv::int_at(row, 4));
  lock.bbox = WUV_TRY(sv::opt_int_at(row, 5));
  const auto owner = WUV_TRY(sv::int_at(row, 6));
  if (owner < std::numeric_limits<std::int32_t>::min() ||
      owner > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        wuv::Report::message(fmt::format("The lock owner id {} is out of range", owner)));
  }
  lock.owner_id = static_cast<std::int32_t>(owner);
  lock.parent_version = WUV_TRY(sv::int_at(row, 7));
  lock.safe_area_bbox = WUV_TRY(sv::opt_int_at(row, 8));
  lock.safe_area_width = WUV_TRY(sv::opt_double_at(row, 9));
  lock.polygon = WUV_TRY(polygon_at(row, 10));
  lock.safe_area_polygon = WUV_TRY(polygon_at(row, 11));
  return lock;
}

wuv::Result<std::pair<Lock, std::string>> read_lock_with_owner_name(const Row& row) {
  auto lock = WUV_TRY(read_lock(row));
  auto name = WUV_TRY(sv::text_at(row, 12));
  return std::pair{std::move(lock), std::move(name)};
}

} // namespace wuv_database::statements::locks
