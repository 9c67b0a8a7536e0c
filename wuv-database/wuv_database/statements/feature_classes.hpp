// Statements that read and write feature classes: one class by id or by name and owner, the
// listings a user may see (plain, with feature counts, or only classes of geometries linked
// into the model-management tree), the sub-feature kinds and properties of several classes,
// the insert of a new class with its stored row handed back, the owner, reference system and
// coordinate system of a new class, new sub-feature kinds, the changes of one class (name,
// reference system, tags, protection flag) and its deletion; plus the packing of tag lists.
// Builders only: callers render and run them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::feature_classes {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_geometry::enums::AccessLevel;
using wuv_geometry::enums::GeometryType;

using Key = std::int64_t;
using UserId = std::int32_t;

// Geometry ids per statement of the linked listing (the store's IN-list bound).
inline constexpr std::size_t kLinkedChunkSize = chunks::kMaxListBinds;

// The tag codes in order, equal neighbours collapsed, first code in the lowest byte. More
// than eight codes (counted before collapsing) fail with the database error
// InvalidFeatureClassTagCombination: the packed value has room for eight.
wuv::Result<std::int64_t> packed_tags(const records::FeatureClassTags& tags);

// ---- Pieces ----------------------------------------------------------------------------------

// (((feature_classes LEFT OUTER JOIN srs …) INNER JOIN coordinate_system_descriptions …)
// INNER JOIN users …): the source of the listings and of the read by id.
Fragment feature_class_source();
// The classes the user owns or holds a granting right on (Reader, Modeler, Admin), directly
// or through a group the user is a member of or stands for. binds: user four times, 2, 4, 8.
Fragment visible_to_user(UserId user_id);
// The classes of the geometries among `geometry_ids` that a GEOMETRY link of the tree names.
// binds: the ids, then the target type 1.
Fragment linked_into_tree(std::span<const Key> geometry_ids);
// The number of main geometries of the outer feature_classes row; binds: limit 1.
Fragment feature_count();
// WHERE (feature_classes.id = ?): the filter every update of one class ends with.
Fragment feature_class_key_is(Key feature_class_id);

// ---- Reads -----------------------------------------------------------------------------------

// The 29 columns with the aliases usrid, srsid, srsname, csdid, csdname; binds: id, limit 1.
SelectQuery feature_class_by_id(Key feature_class_id);
// binds: class name, owner name, limit 1. Joins users before the coordinate systems.
SelectQuery feature_class_by_name_and_owner(std::string name, std::string owner_name);
// Ordered by id; an administrator sees every class (no binds), others what visible_to_user
// admits.
SelectQuery feature_classes_for_user(UserId user_id, AccessLevel level);
// As above with feature_count() as the 30th column; binds the count's limit first.
SelectQuery feature_classes_with_feature_count_for_user(UserId user_id, AccessLevel level);
// One chunk of the linked listing: linked_into_tree(chunk), and visible_to_user for anyone
// but an administrator.
SelectQuery linked_feature_classes_for_user(UserId user_id, AccessLevel level,
                                            std::span<const Key> geometry_ids);
// One statement per chunk of at most kLinkedChunkSize ids, in order; none for no ids.
std::vector<SelectQuery> linked_feature_classes_for_user_in_chunks(
    UserId user_id, AccessLevel level, std::span<const Key> geometry_ids);
// The kinds of one class, in order of creation (by id); binds: the class id.
SelectQuery subfeature_kinds_of_feature_class(Key feature_class_id);
// An empty id list selects nothing (WHERE (1=0)).
SelectQuery subfeature_kinds_of_feature_classes(std::span<const Key> feature_class_ids);
SelectQuery properties_of_feature_classes(std::span<const Key> feature_class_ids);

// A row of statement subfeature_kinds_of_feature_classes; callers assign the kinds to their
// classes by fc_id.
struct SubfeatureKind {
  std::int32_t id = 0;
  std::string name;
  std::optional<Key> fc_id;
  GeometryType geometry_type = GeometryType::PointSet;
  bool is_position_line = false;
  bool is_required = false;
  bool allow_image = false;
  friend bool operator==(const SubfeatureKind&, const SubfeatureKind&) = default;
};
WUV_TEXT_RECORD(SubfeatureKind, id, name, fc_id, geometry_type, is_position_line, is_required,
                allow_image)
wuv::Result<SubfeatureKind> read_subfeature_kind(const wuv_database_core::sql_value::Row& row);

// ---- Creation and protection -----------------------------------------------------------------

struct NewFeatureClass {
  std::string name;
  GeometryType geometry_type = GeometryType::PointSet;
  UserId owner = 0;
  std::optional<std::int32_t> srs; // absent: the column's default (no reference system)
  std::int32_t coordinatesystem_id = 0;
  records::FeatureClassTags tags;
  bool is_protected = false;
  std::string crs_code_type;
  std::string crs_code_name;
};

struct NewSubfeatureKind {
  std::string name;
  GeometryType geometry_type = GeometryType::PointSet;
  bool is_position_line = false;
  bool is_required = false;
  bool allow_image = false;
  Key feature_class_id = 0;
};

// Hands back id, name, geometry_type, owner, srs, coordinatesystem_id, is_protected, tags,
// crs_code_type, crs_code_name (is_protected before tags). Fails on an unpackable tag list.
wuv::Result<InsertQuery> insert_feature_class(const NewFeatureClass& fc);
// The coordinate system (13 columns), the owner (4) and the optional reference system (5) of
// a new class; binds: owner, srs (a null Integer when absent), coordinate system, limit 1.
SelectQuery new_feature_class_details(UserId owner, std::optional<std::int32_t> srs,
                                      std::int32_t coordinatesystem_id);
InsertQuery insert_subfeature_kind(const NewSubfeatureKind& kind);
// binds: flag, feature class.
Fragment set_protection(Key feature_class_id, bool is_protected);

// ---- Changes and deletion of one class -------------------------------------------------------

// binds: new name, feature class.
Fragment set_name(Key feature_class_id, std::string name);
// Writes all three columns; binds: srs (a null Integer when absent), code type, code name,
// feature class.
Fragment set_srs(Key feature_class_id, std::optional<std::int32_t> srs, std::string code_type,
                 std::string code_name);
// binds: the packed tags (see packed_tags), feature class.
Fragment set_tags(Key feature_class_id, std::int64_t packed);
// binds: feature class. The schema cascades to the class's geometries, properties,
// attributes, rights and sub-feature kinds.
Fragment delete_feature_class(Key feature_class_id);

} // namespace wuv_database::statements::feature_classes
