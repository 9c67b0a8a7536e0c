#include "wuv_database/statements/feature_classes.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::statements::feature_classes {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using schema::table_def;
using sql::Column;
using sql::TableDef;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

std::int16_t code_of(GeometryType type) { return static_cast<std::int16_t>(type); }
// The flag columns are small numbers holding 0 or 1.
std::int16_t flag(bool b) { return b ? 1 : 0; }

// The columns of `table` from position `from` on, each qualified by the table.
std::vector<Fragment> columns_from(std::string_view table, std::size_t from) {
  const TableDef& def = table_def(table);
  std::vector<Fragment> out;
  for (std::size_t i = from; i < def.columns.size(); ++i)
    out.emplace_back(sql::column(def, def.columns[i].name));
  return out;
}

std::vector<Fragment> concat(std::vector<Fragment> a, const std::vector<Fragment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The owner's row with users.id as usrid, or plain.
std::vector<Fragment> owner_columns(bool alias_id) {
  std::vector<Fragment> out{alias_id ? sql::aliased(col("users", "id"), "usrid")
                                     : Fragment(col("users", "id"))};
  return concat(std::move(out), columns_from("users", 1));
}

std::vector<Fragment> srs_columns() {
  return concat({sql::aliased(col("srs", "id"), "srsid"), sql::aliased(col("srs", "name"), "srsname")},
                columns_from("srs", 2));
}

std::vector<Fragment> coordinate_system_columns() {
  return concat({sql::aliased(col("coordinate_system_descriptions", "id"), "csdid"),
                 sql::aliased(col("coordinate_system_descriptions", "name"), "csdname")},
                columns_from("coordinate_system_descriptions", 2));
}

std::vector<Fragment> trailing_class_columns() {
  return {col("feature_classes", "tags"), col("feature_classes", "is_protected"),
          col("feature_classes", "crs_code_type"), col("feature_classes", "crs_code_name")};
}

Fragment srs_join(Fragment left) {
  return sql::left_outer_join(std::move(left), sql::table(table_def("srs")),
                              sql::eq(col("feature_classes", "srs"), col("srs", "id")));
}
Fragment coordinate_system_join(Fragment left) {
  return sql::inner_join(std::move(left), sql::table(table_def("coordinate_system_descriptions")),
                         sql::eq(col("feature_classes", "coordinatesystem_id"),
                                 col("coordinate_system_descriptions", "id")));
}
Fragment owner_join(Fragment left) {
  return sql::inner_join(std::move(left), sql::table(table_def("users")),
                         sql::eq(col("feature_classes", "owner"), col("users", "id")));
}

std::vector<sv::SqlValue> key_values(std::span<const Key> ids) {
  return {ids.begin(), ids.end()};
}

// The listing shape shared by the three listings: F, the conditions, ordered by id.
SelectQuery listing(Fragment list, std::optional<Fragment> linked, UserId user_id,
                    AccessLevel level) {
  auto query = sql::select(std::move(list)).from(feature_class_source());
  if (linked) query = query.where(*linked);
  if (level != AccessLevel::Admin) query = query.where(visible_to_user(user_id));
  return query.order_by(col("feature_classes", "id"));
}

// feature_classes with its returned columns in the order the creation reads them back (the
// stored order puts is_protected and tags before coordinatesystem_id).
const TableDef& returning_feature_classes() {
  static const TableDef def = [] {
    const TableDef& stored = table_def("feature_classes");
    TableDef out{stored.name, {}};
    for (std::string_view name : {"id", "name", "geometry_type", "owner", "srs",
                                  "coordinatesystem_id", "is_protected", "tags", "crs_code_type",
                                  "crs_code_name"}) {
      out.columns.push_back(stored.columns[sql::column(stored, name).index]);
    }
    return out;
  }();
  return def;
}

} // namespace

wuv::Result<std::int64_t> packed_tags(const records::FeatureClassTags& tags) {
  if (tags.tags.size() > 8)
    return std::unexpected(error::report(error::InvalidFeatureClassTagCombination{}));
  std::uint64_t packed = 0;
  unsigned slot = 0;
  std::optional<std::uint8_t> previous;
  for (records::FeatureClassTag tag : tags.tags) {
    const auto code = static_cast<std::uint8_t>(tag);
    if (previous == code) continue;
    packed |= std::uint64_t{code} << (8 * slot++);
    previous = code;
  }
  return static_cast<std::int64_t>(packed);
}

Fragment feature_class_source() {
  return owner_join(coordinate_system_join(srs_join(sql::table(table_def("feature_classes")))));
}

Fragment visible_to_user(UserId user_id) {
  const auto groups_of_user_or_mapped =
      sql::select(col("groups", "id"))
          .from(sql::inner_join(sql::table(table_def("groups")),
                                sql::table(table_def("user_is_member_of_group")),
                                sql::eq(col("user_is_member_of_group", "group_id"),
                                        col("groups", "id"))))
          .where(sql::or_(sql::eq(col("user_is_member_of_group", "user_id"), user_id),
                          sql::eq(col("groups", "mapped_user_id"), user_id)));
  static constexpr AccessLevel kGranting[] = {AccessLevel::Reader, AccessLevel::Modeler,
                                              AccessLevel::Admin};
  const auto rights =
      sql::select(col("fc_rights", "fc_id"))
          .from(sql::table(table_def("fc_rights")))
          .where(sql::and_(
              sql::or_(sql::eq(col("fc_rights", "user_id"), user_id),
                       sql::in_select(col("fc_rights", "group_id"), groups_of_user_or_mapped)),
              enum_binds::access_levels_in(col("fc_rights", "access_level"), kGranting)));
  return sql::or_(sql::eq(col("feature_classes", "owner"), user_id),
                  sql::in_select(col("feature_classes", "id"), rights));
}

Fragment linked_into_tree(std::span<const Key> geometry_ids) {
  constexpr auto kGeometryTarget = std::int16_t{1};
  const auto links =
      sql::select(col("node_links", "ref_id"))
          .from(sql::table(table_def("node_links")))
          .where(sql::and_(sql::in_list(col("node_links", "ref_id"), key_values(geometry_ids)),
                           sql::eq(col("node_links", "target_type"), kGeometryTarget)));
  const auto classes = sql::select_distinct(col("geometries", "feature_class"))
                           .from(sql::table(table_def("geometries")))
                           .where(sql::in_select(col("geometries", "id"), links));
  return sql::in_select(col("feature_classes", "id"), classes);
}

Fragment feature_count() {
  return sql::single_value(
      sql::select(sql::count_rows())
          .from(sql::left_outer_join(sql::table(table_def("geometries")),
                                     sql::table(table_def("subgeometry_versions")),
                                     sql::eq(col("geometries", "id"),
                                             col("subgeometry_versions", "subgeometry_id"))))
          .where(sql::and_(sql::eq(col("geometries", "feature_class"), col("feature_classes", "id")),
                           sql::is_null(col("subgeometry_versions", "parent_geometry_id")))));
}

Fragment feature_class_key_is(Key feature_class_id) {
  return sql::eq(col("feature_classes", "id"), feature_class_id);
}

SelectQuery feature_class_by_id(Key feature_class_id) {
  std::vector<Fragment> list{col("feature_classes", "id"), col("feature_classes", "name"),
                             col("feature_classes", "geometry_type")};
  list = concat(std::move(list), owner_columns(true));
  list = concat(std::move(list), srs_columns());
  list = concat(std::move(list), coordinate_system_columns());
  list = concat(std::move(list), trailing_class_columns());
  return sql::select(sql::select_list(std::move(list)))
      .from(feature_class_source())
      .where(feature_class_key_is(feature_class_id))
      .first();
}

SelectQuery feature_class_by_name_and_owner(std::string name, std::string owner_name) {
  return sql::select(select_lists::feature_class_select_list())
      .from(coordinate_system_join(owner_join(srs_join(sql::table(table_def("feature_classes"))))))
      .where(sql::and_(sql::eq(col("feature_classes", "name"), std::move(name)),
                       sql::eq(col("users", "username"), std::move(owner_name))))
      .first();
}

SelectQuery feature_classes_for_user(UserId user_id, AccessLevel level) {
  return listing(select_lists::feature_class_select_list(), std::nullopt, user_id, level);
}

SelectQuery feature_classes_with_feature_count_for_user(UserId user_id, AccessLevel level) {
  return listing(sql::select_list({select_lists::feature_class_select_list(), feature_count()}),
                 std::nullopt, user_id, level);
}

SelectQuery linked_feature_classes_for_user(UserId user_id, AccessLevel level,
                                            std::span<const Key> geometry_ids) {
  return listing(select_lists::feature_class_select_list(), linked_into_tree(geometry_ids),
                 user_id, level);
}

std::vector<SelectQuery> linked_feature_classes_for_user_in_chunks(
    UserId user_id, AccessLevel level, std::span<const Key> geometry_ids) {
  std::vector<SelectQuery> out;
  for (const chunks::Chunk& c : chunks::chunk_ranges(geometry_ids.size(), kLinkedChunkSize))
    out.push_back(linked_feature_classes_for_user(user_id, level,
                                                  geometry_ids.subspan(c.offset, c.size)));
  return out;
}

namespace {

constexpr std::string_view kKinds = "subfeature_kinds_for_feature_class";

SelectQuery subfeature_kinds() {
  const std::string_view t = kKinds;
  return sql::select(sql::select_list({col(t, "id"), col(t, "name"), col(t, "fc_id"),
                                       col(t, "geometry_type"), col(t, "is_position_line"),
                                       col(t, "is_required"), col(t, "allow_image")}))
      .from(sql::table(table_def(t)));
}

} // namespace

SelectQuery subfeature_kinds_of_feature_class(Key feature_class_id) {
  return subfeature_kinds()
      .where(sql::eq(col(kKinds, "fc_id"), feature_class_id))
      .order_by(col(kKinds, "id"));
}

SelectQuery subfeature_kinds_of_feature_classes(std::span<const Key> feature_class_ids) {
  return subfeature_kinds().where(
      sql::in_list(col(kKinds, "fc_id"), key_values(feature_class_ids)));
}

SelectQuery properties_of_feature_classes(std::span<const Key> feature_class_ids) {
  const TableDef& t = table_def("properties");
  return sql::select(sql::all_columns(t))
      .from(sql::table(t))
      .where(sql::in_list(col("properties", "feature_class"), key_values(feature_class_ids)));
}

wuv::Result<SubfeatureKind> read_subfeature_kind(const sv::Row& row) {
  SubfeatureKind kind;
  const auto id = WUV_TRY(sv::int_at(row, 0));
  if (id < INT32_MIN || id > INT32_MAX)
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "", fmt::format("Column 0 holds {}, beyond 32 bits", id),
        std::nullopt}));
  kind.id = static_cast<std::int32_t>(id);
  kind.name = WUV_TRY(sv::text_at(row, 1));
  kind.fc_id = WUV_TRY(sv::opt_int_at(row, 2));
  kind.geometry_type = WUV_TRY(geometries::geometry_type_from_code(WUV_TRY(sv::int_at(row, 3))));
  kind.is_position_line = WUV_TRY(sv::int_at(row, 4)) != 0;
  kind.is_required = WUV_TRY(sv::int_at(row, 5)) != 0;
  kind.allow_image = WUV_TRY(sv::int_at(row, 6)) != 0;
  return kind;
}

wuv::Result<InsertQuery> insert_feature_class(const NewFeatureClass& fc) {
  const auto tags = WUV_TRY(packed_tags(fc.tags));
  using sv::Bind;
  std::optional<Bind> srs;
  if (fc.srs) srs = Bind{*fc.srs};
  // Every place may be left to its default, so the text is the same whichever are given.
  return sql::insert_into(returning_feature_classes())
      .optional("name", Bind{fc.name})
      .optional("geometry_type", Bind{code_of(fc.geometry_type)})
      .optional("owner", Bind{fc.owner})
      .optional("srs", srs)
      .optional("coordinatesystem_id", Bind{fc.coordinatesystem_id})
      .optional("tags", Bind{tags})
      .optional("is_protected", Bind{flag(fc.is_protected)})
      .optional("crs_code_type", Bind{fc.crs_code_type})
      .optional("crs_code_name", Bind{fc.crs_code_name})
      .returning_row();
}

SelectQuery new_feature_class_details(UserId owner, std::optional<std::int32_t> srs,
                                      std::int32_t coordinatesystem_id) {
  auto list = concat(coordinate_system_columns(), owner_columns(false));
  list = concat(std::move(list), srs_columns());
  const sv::SqlValue srs_value = srs ? sv::SqlValue{*srs} : sv::SqlValue{sv::Null{}};
  const Fragment source = sql::left_outer_join(
      sql::inner_join(sql::table(table_def("coordinate_system_descriptions")),
                      sql::table(table_def("users")), sql::eq(col("users", "id"), owner)),
      sql::table(table_def("srs")), sql::eq(col("srs", "id"), srs_value));
  return sql::select(sql::select_list(std::move(list)))
      .from(source)
      .where(sql::eq(col("coordinate_system_descriptions", "id"), coordinatesystem_id))
      .first();
}

InsertQuery insert_subfeature_kind(const NewSubfeatureKind& kind) {
  using sv::Bind;
  return sql::insert_into(table_def("subfeature_kinds_for_feature_class"))
      .optional("name", Bind{kind.name})
      .optional("geometry_type", Bind{code_of(kind.geometry_type)})
      .optional("is_position_line", Bind{flag(kind.is_position_line)})
      .optional("is_required", Bind{flag(kind.is_required)})
      .optional("allow_image", Bind{flag(kind.allow_image)})
      .optional("fc_id", Bind{kind.feature_class_id});
}

Fragment set_protection(Key feature_class_id, bool is_protected) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "is_protected"), flag(is_protected))
      .where(feature_class_key_is(feature_class_id));
}

Fragment set_name(Key feature_class_id, std::string name) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "name"), std::move(name))
      .where(feature_class_key_is(feature_class_id));
}

Fragment set_srs(Key feature_class_id, std::optional<std::int32_t> srs, std::string code_type,
                 std::string code_name) {
  const sv::SqlValue srs_value =
      srs ? sv::SqlValue{*srs} : sv::SqlValue{sv::Null{sv::SqlType::Integer}};
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "srs"), srs_value)
      .set(col("feature_classes", "crs_code_type"), std::move(code_type))
      .set(col("feature_classes", "crs_code_name"), std::move(code_name))
      .where(feature_class_key_is(feature_class_id));
}

Fragment set_tags(Key feature_class_id, std::int64_t packed) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "tags"), packed)
      .where(feature_class_key_is(feature_class_id));
}

Fragment delete_feature_class(Key feature_class_id) {
  return sql::delete_from(table_def("feature_classes"))
      .where(feature_class_key_is(feature_class_id));
}

} // namespace wuv_database::statements::feature_classes
