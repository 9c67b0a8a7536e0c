#include "wuv_database/core/feature_class.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_database::core::feature_class {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace sql = wuv_database_core::sql;
using sv::DbErrorKind;
using T = FeatureClassTag;

FeatureClassTags tags(std::vector<FeatureClassTag> list) { return FeatureClassTags{std::move(list)}; }

const InvalidEnumValueError* invalid_enum(const wuv::Report& report) {
  return report.root_as<InvalidEnumValueError>();
}

std::optional<DbErrorKind> db_error_kind(const wuv::Report& report) {
  if (const auto* e = report.root_as<sv::DbError>()) return e->kind;
  return std::nullopt;
}

// Records without equality compare by their readable text.
template <class V>
std::string text_of(const V& value) {
  return fmt::format("{}", wuv::dbg(value));
}

bool is_tag_combination_error(const wuv::Report& report) {
  const auto* e = report.root_as<error::DatabaseError>();
  return e != nullptr && std::holds_alternative<error::InvalidFeatureClassTagCombination>(*e);
}

// ---- Stored codes ------------------------------------------------------------------------------

TEST(StoredGeometryType, DecodesTheStoredNumbering) {
  const std::vector<std::pair<std::int64_t, GeometryType>> table{
      {0, GeometryType::PointSet},   {1, GeometryType::Tin},
      {2, GeometryType::MultiLine},  {3, GeometryType::Tetrahedral},
      {4, GeometryType::Voxet},      {5, GeometryType::SubdividedGeometry},
      {6, GeometryType::SGrid},      {7, GeometryType::Profile},
      {8, GeometryType::ElevationGrid}, {9, GeometryType::Segy2D},
      {10, GeometryType::Segy3D},
  };
  for (const auto& [code, type] : table) {
    auto got = geometry_type_from_stored(code);
    ASSERT_TRUE(got) << code;
    EXPECT_EQ(*got, type) << code;
  }
}

TEST(StoredGeometryType, UnknownCodeLogsAndFailsWithInvalidEnumValue) {
  for (std::int64_t code : {11, -1, 32767}) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
    auto got = geometry_type_from_stored(code);
    ASSERT_FALSE(got);
    ASSERT_NE(invalid_enum(got.error()), nullptr) << got.error().full();
    EXPECT_EQ(invalid_enum(got.error())->value, code);
    EXPECT_EQ(got.error().display(), fmt::format("Invalid enum value {}", code));
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR wuv_database::core::geometry: Invalid geometry type found: {} value={}",
                  code, code)});
  }
}

TEST(StoredGeometryType, ValueBeyondSixteenBitsKeepsItsFullValue) {
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
  auto got = geometry_type_from_stored(70000);
  ASSERT_FALSE(got);
  EXPECT_EQ(invalid_enum(got.error()), nullptr);
  EXPECT_EQ(got.error().display(), "Invalid enum value 70000");
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{
                "ERROR wuv_database::core::geometry: Invalid geometry type found: 70000 value=70000"});
}

TEST(StoredTags, SkipsEmptySlotsAndKeepsByteOrder) {
  const std::vector<std::pair<std::int64_t, std::vector<FeatureClassTag>>> table{
      {0, {}},
      {3, {T::TexturedGeometry}},
      {3 + 5 * 256, {T::TexturedGeometry, T::SHPCollection}},
      {5 + 3 * 256, {T::SHPCollection, T::TexturedGeometry}},
      {5 * 256, {T::SHPCollection}},
      {768, {T::TexturedGeometry}},
      {3 + 3 * 256, {T::TexturedGeometry, T::TexturedGeometry}},
      // The eighth slot is the highest byte.
      {static_cast<std::int64_t>(0x0500000000000003ULL), {T::TexturedGeometry, T::SHPCollection}},
  };
  for (const auto& [packed, expected] : table) {
    auto got = tags_from_stored(packed);
    ASSERT_TRUE(got) << packed << ": " << got.error().full();
    EXPECT_EQ(got->tags, expected) << packed;
  }
}

TEST(StoredTags, FormerAndUnknownTagBytesFailWithThatByte) {
  const std::vector<std::pair<std::int64_t, std::int16_t>> table{
      {1, 1}, {2, 2}, {4, 4}, {3 + 4 * 256, 4}, {4 * 65536 + 3, 4}, {-1, 255}, {3 + 1 * 256 + 7 * 65536, 1}};
  for (const auto& [packed, byte] : table) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
    auto got = tags_from_stored(packed);
    ASSERT_FALSE(got) << packed;
    ASSERT_NE(invalid_enum(got.error()), nullptr) << got.error().full();
    EXPECT_EQ(invalid_enum(got.error())->value, byte);
    EXPECT_EQ(got.error().display(), fmt::format("Invalid enum value {}", byte));
    // Decoding stops at the first bad byte: one event.
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR wuv_database::core::feature_class: Invalid feature class tag found: {} "
                  "value={}",
                  byte, byte)});
  }
}

TEST(StoredTags, WrittenFormCollapsesNeighboursAndReadsBack) {
  const std::vector<std::pair<std::vector<FeatureClassTag>, std::int64_t>> table{
      {{}, 0},
      {{T::TexturedGeometry}, 3},
      {{T::TexturedGeometry, T::SHPCollection}, 1283},
      {{T::SHPCollection, T::TexturedGeometry}, 773},
      {{T::TexturedGeometry, T::SHPCollection, T::TexturedGeometry}, 197891},
      {{T::TexturedGeometry, T::TexturedGeometry, T::SHPCollection}, 1283},
      {std::vector<FeatureClassTag>(8, T::SHPCollection), 5},
  };
  for (const auto& [list, packed] : table) {
    auto got = tags_to_stored(tags(list));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, packed);
    auto back = tags_from_stored(*got);
    ASSERT_TRUE(back);
    std::vector<FeatureClassTag> collapsed = list;
    collapsed.erase(std::unique(collapsed.begin(), collapsed.end()), collapsed.end());
    EXPECT_EQ(back->tags, collapsed);
  }
  auto nine = tags_to_stored(tags(std::vector<FeatureClassTag>(9, T::SHPCollection)));
  ASSERT_FALSE(nine);
  EXPECT_TRUE(is_tag_combination_error(nine.error())) << nine.error().full();
  EXPECT_EQ(nine.error().display(), "This combination of tags is not allowed.");
}

TEST(SubFeatureDefinitionText, PrintsTypeNameAndFieldsInOrder) {
  const SubFeatureDefinition kind{-1, "shp-subfeature", 4, GeometryType::MultiLine, false, true,
                                  false};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(kind)),
            "SubFeatureDefinition { id: -1, name: \"shp-subfeature\", fc_id: 4, geometry_type: "
            "MultiLine, is_position_line: false, is_required: true, allow_image: false }");
}

// ---- Against the migrated schema ---------------------------------------------------------------

// Users 30 ann (Modeler, member of group 30), 31 geo (group 30's mapped user), 32 bob, 33 root
// (Admin), 34 eve (mapped user of group 31, which has no member); srs 900. Classes:
//   40 ann's, with srs 900          41 bob's, ann has Reader     42 bob's, group 30 Reader
//   43 bob's, ann BlackList         44 bob's, no right           45 ann's, ann BlackList
//   46 geo's (group 30's mapped user), no right                  47 bob's, group 31 Reader
class FeatureClassDbTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    seed();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::int64_t scalar(const std::string& text) {
    auto row = c->load_one(statement(text));
    if (!row) throw std::runtime_error(text + ": " + row.error().full());
    return sv::int_at(*row, 0).value();
  }
  std::optional<std::int64_t> optional_scalar(const std::string& text) {
    auto row = c->load_one(statement(text));
    if (!row) throw std::runtime_error(text + ": " + row.error().full());
    return sv::opt_int_at(*row, 0).value();
  }

  void add_user(int id, const char* name, int level) {
    auto added = c->execute(
        statement("INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, $4)",
                  {std::int32_t{id}, std::string(name), sv::Bytes{1}, std::int16_t(level)}));
    if (!added) throw std::runtime_error(added.error().full());
  }

  void add_class(int id, int owner, int geometry_type = 1, const char* srs = "NULL",
                 int packed_tags = 0) {
    run(fmt::format("INSERT INTO feature_classes (id, name, geometry_type, owner, srs, "
                    "coordinatesystem_id, tags, crs_code_type, crs_code_name) VALUES ({0}, "
                    "'fc{0}', {1}, {2}, {3}, 1, {4}, 'EPSG', '{0}')",
                    id, geometry_type, owner, srs, packed_tags));
  }

  void seed() {
    add_user(30, "ann", 4);
    add_user(31, "geo", 2);
    add_user(32, "bob", 4);
    add_user(33, "root", 8);
    add_user(34, "eve", 2);
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (30, 'geo', 31), "
        "(31, 'lonely', 34)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (30, 30)");
    run("INSERT INTO srs (id, name, proj4_param, code_type, code_name) VALUES "
        "(900, 'test', '+proj=longlat', 'TEST', '900')");
    add_class(40, 30, 1, "900");
    for (int fc : {41, 42, 43, 44, 47}) add_class(fc, 32);
    add_class(45, 30);
    add_class(46, 31);
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 41, NULL, 30, 2), (2, 42, 30, NULL, 2), (3, 43, NULL, 30, 1), (4, 45, NULL, 30, 1), "
        "(5, 47, 31, NULL, 2), (6, 41, 30, NULL, 4)");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
  }

  FeatureClassDescription load(std::int64_t id) {
    auto fc = get_by_id(id, *c);
    if (!fc || !*fc) throw std::runtime_error(fmt::format("class {} not loaded", id));
    return **fc;
  }

  static std::vector<std::int64_t> ids(const std::vector<FeatureClassDescription>& classes) {
    std::vector<std::int64_t> out;
    for (const auto& fc : classes) out.push_back(fc.id);
    return out;
  }

  UserLibraryRemote user(int id, AccessLevel level) {
    UserLibraryRemote u;
    u.id = id;
    u.access_level = level;
    return u;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(FeatureClassDbTest, GetByIdReadsTheClassWithItsJoinedRows) {
  auto fc = get_by_id(40, *c);
  ASSERT_TRUE(fc) << fc.error().full();
  ASSERT_TRUE(fc->has_value());
  const FeatureClassDescription& d = **fc;
  EXPECT_EQ(d.id, 40);
  EXPECT_EQ(d.name, "fc40");
  EXPECT_EQ(d.geometry_type, GeometryType::Tin);
  EXPECT_EQ(d.owner.id, 30);
  EXPECT_EQ(d.owner.username, "ann");
  EXPECT_EQ(d.owner.access_level, AccessLevel::Modeler);
  ASSERT_TRUE(d.srs);
  EXPECT_EQ(d.srs->id, 900);
  EXPECT_EQ(d.srs->name, "test");
  EXPECT_EQ(d.srs->proj4_param, "+proj=longlat");
  EXPECT_EQ(d.srs->code_type, "TEST");
  EXPECT_EQ(d.coordinatesystem.id, 1);
  EXPECT_TRUE(d.tags.tags.empty());
  EXPECT_FALSE(d.is_protected);
  EXPECT_EQ(d.crs_code_type, "EPSG");
  EXPECT_EQ(d.crs_code_name, "40");

  auto without_srs = get_by_id(41, *c);
  ASSERT_TRUE(without_srs && *without_srs);
  EXPECT_FALSE((*without_srs)->srs.has_value());

  auto missing = get_by_id(999, *c);
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_FALSE(missing->has_value());
}

TEST_P(FeatureClassDbTest, InvalidStoredCodesFailTheWholeRead) {
  add_class(50, 30, 1, "NULL", 3 + 4 * 256);
  auto tags = get_by_id(50, *c);
  ASSERT_FALSE(tags);
  ASSERT_NE(invalid_enum(tags.error()), nullptr) << tags.error().full();
  EXPECT_EQ(invalid_enum(tags.error())->value, 4);
  EXPECT_EQ(tags.error().root_display(), "Invalid enum value 4");

  add_class(51, 30, 11);
  auto type = get_by_id(51, *c);
  ASSERT_FALSE(type);
  ASSERT_NE(invalid_enum(type.error()), nullptr) << type.error().full();
  EXPECT_EQ(invalid_enum(type.error())->value, 11);

  // The listing fails as a whole rather than leaving the row out.
  auto listing = get_for_user(user(33, AccessLevel::Admin), *c);
  ASSERT_FALSE(listing);
  EXPECT_NE(invalid_enum(listing.error()), nullptr);
}

TEST_P(FeatureClassDbTest, TagsAreDecodedFromTheStoredColumn) {
  add_class(50, 30, 2, "NULL", 5 * 256);
  add_class(52, 30, 2, "NULL", 5 + 3 * 256);
  EXPECT_EQ(load(50).tags.tags, std::vector<FeatureClassTag>{T::SHPCollection});
  EXPECT_EQ(load(52).tags.tags,
            (std::vector<FeatureClassTag>{T::SHPCollection, T::TexturedGeometry}));
}

TEST_P(FeatureClassDbTest, GetByNameAndOwnerComparesExactTexts) {
  auto found = get_by_name_and_owner("fc41", "bob", *c);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->id, 41);
  EXPECT_EQ(found->owner.username, "bob");
  EXPECT_FALSE(found->srs.has_value());
  for (const auto& [name, owner] : {std::pair{"fc41", "ann"}, {"FC41", "bob"}, {"fc41", "Bob"},
                                    {"fc41 ", "bob"}, {"", "bob"}}) {
    auto missing = get_by_name_and_owner(name, owner, *c);
    ASSERT_FALSE(missing) << name << "/" << owner;
    EXPECT_EQ(db_error_kind(missing.error()), DbErrorKind::NotFound) << missing.error().full();
  }
}

TEST_P(FeatureClassDbTest, ProfileClassesReadTheirKindsInOrderOfCreation) {
  add_class(60, 30, 7, "NULL", 5);  // Profile tagged SHPCollection
  add_class(61, 30, 7);             // Profile without kinds
  add_class(62, 30, 7);
  run("INSERT INTO subfeature_kinds_for_feature_class (id, name, fc_id, geometry_type, "
      "is_position_line, is_required, allow_image) VALUES "
      "(7, 'Position Line', 60, 2, 1, 1, 0), (8, 'Horizon', 60, 2, 0, 0, 1), "
      "(9, 'Fault', 60, 0, 0, 0, 0), (10, 'Other', 62, 9, 0, 1, 0)");
  auto kinds = subgeometry_kinds(load(60), *c);
  ASSERT_TRUE(kinds) << kinds.error().full();
  EXPECT_EQ(*kinds, (std::vector<SubFeatureDefinition>{
                        {7, "Position Line", 60, GeometryType::MultiLine, true, true, false},
                        {8, "Horizon", 60, GeometryType::MultiLine, false, false, true},
                        {9, "Fault", 60, GeometryType::PointSet, false, false, false}}));
  auto none = subgeometry_kinds(load(61), *c);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());

  run("UPDATE subfeature_kinds_for_feature_class SET geometry_type = 12 WHERE id = 8");
  auto bad = subgeometry_kinds(load(60), *c);
  ASSERT_FALSE(bad);
  ASSERT_NE(invalid_enum(bad.error()), nullptr) << bad.error().full();
  EXPECT_EQ(invalid_enum(bad.error())->value, 12);
}

TEST_P(FeatureClassDbTest, OtherClassesGetTheBuiltInKindOrNoneWithoutAStatement) {
  FeatureClassDescription shp = load(41);
  shp.geometry_type = GeometryType::MultiLine;
  shp.tags = tags({T::TexturedGeometry, T::SHPCollection});
  FeatureClassDescription plain = load(41);
  plain.tags = tags({T::TexturedGeometry});
  log->lines.clear();
  auto builtin = subgeometry_kinds(shp, *c);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(*builtin, (std::vector<SubFeatureDefinition>{
                          {-1, "shp-subfeature", 41, GeometryType::MultiLine, false, true, false}}));
  auto none = subgeometry_kinds(plain, *c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(log->lines.empty()) << fmt::format("{}", fmt::join(log->lines, "\n"));
}

TEST_P(FeatureClassDbTest, AttributesComeAfterTheKindsFeaturesFirst) {
  add_class(60, 30, 7);
  run("INSERT INTO subfeature_kinds_for_feature_class (id, name, fc_id, geometry_type, "
      "is_position_line, is_required) VALUES (7, 'Horizon', 60, 2, 0, 0)");
  run("INSERT INTO feature_attributes (id, name, property_type, feature_class, "
      "for_subfeature_kind, ordering) VALUES (80, 'top', 1, 60, 7, 0), (81, 'oname', 2, 60, NULL, "
      "0), (82, 'other', 2, 41, NULL, 0)");
  auto attributes = get_attributes(load(60), *c);
  ASSERT_TRUE(attributes) << attributes.error().full();
  std::vector<std::pair<std::int64_t, std::optional<std::int32_t>>> got;
  for (const auto& a : *attributes) got.emplace_back(a.id, a.for_subfeature_kind);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::optional<std::int32_t>>>{{81, std::nullopt},
                                                                                   {80, 7}}));
}

TEST_P(FeatureClassDbTest, AdministratorSeesEveryClass) {
  auto all = get_for_user(user(33, AccessLevel::Admin), *c);
  ASSERT_TRUE(all) << all.error().full();
  EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{40, 41, 42, 43, 44, 45, 46, 47}));
  // The administrator level alone decides, whoever the user is.
  auto ann_as_admin = get_for_user(user(30, AccessLevel::Admin), *c);
  ASSERT_TRUE(ann_as_admin);
  EXPECT_EQ(ann_as_admin->size(), 8u);
}

TEST_P(FeatureClassDbTest, OthersSeeOwnedAndGrantedClassesOnceInIdOrder) {
  // ann: owns 40 and 45 (a BlackList right takes nothing from an owner), Reader on 41 (also
  // through group 30, listed once), group Reader on 42; BlackList on 43 gives nothing; 46
  // belongs to her group's mapped user but that is no right here.
  auto ann = get_for_user(user(30, AccessLevel::Modeler), *c);
  ASSERT_TRUE(ann) << ann.error().full();
  EXPECT_EQ(ids(*ann), (std::vector<std::int64_t>{40, 41, 42, 45}));
  ASSERT_TRUE((*ann)[0].srs);
  EXPECT_FALSE((*ann)[1].srs.has_value());
  // geo stands for group 30 (which has a member): its rights reach him.
  auto geo = get_for_user(user(31, AccessLevel::Reader), *c);
  ASSERT_TRUE(geo);
  EXPECT_EQ(ids(*geo), (std::vector<std::int64_t>{41, 42, 46}));
  // eve stands for group 31, which has no member: its right on 47 does not reach her.
  auto eve = get_for_user(user(34, AccessLevel::Reader), *c);
  ASSERT_TRUE(eve);
  EXPECT_TRUE(eve->empty());
}

TEST_P(FeatureClassDbTest, LoaderKeepsTheCallersConditionAndReplacesItsOrder) {
  const sql::TableDef& classes = schema::table_def("feature_classes");
  const sql::SelectQuery query =
      sql::select(sql::column(classes, "name"))
          .from(statements::feature_classes::feature_class_source())
          .where(sql::ne(sql::column(classes, "id"), sv::SqlValue{std::int64_t{41}}))
          .order_by(sql::column(classes, "id"), sql::Order::Descending);
  auto got = load_accessible_for_user(query, 30, AccessLevel::Modeler, *c);
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(ids(*got), (std::vector<std::int64_t>{40, 42, 45}));
  EXPECT_EQ((*got)[0].owner.username, "ann");
}

// ---- Linked classes --------------------------------------------------------------------------

class LinkedFeatureClassTest : public FeatureClassDbTest {
protected:
  // Geometries of `fc` with ids from `first` on, optionally named by geometry links.
  void add_geometries(int fc, std::int64_t first, int count, bool linked) {
    constexpr int kBatch = 200;
    for (int start = 0; start < count; start += kBatch) {
      std::string values, links;
      for (int i = start; i < std::min(count, start + kBatch); ++i) {
        const std::int64_t id = first + i;
        values += fmt::format("{}({}, 'g{}', 1, 1, {})", values.empty() ? "" : ", ", id, id, fc);
        links += fmt::format("{}({}, {}, 1, 0, 30)", links.empty() ? "" : ", ", id, id);
      }
      run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES " + values);
      if (linked)
        run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id) VALUES " + links);
    }
  }
};

TEST_P(LinkedFeatureClassTest, ListsReadableClassesWithLinkedMainGeometries) {
  add_geometries(40, 1000, 1, true);
  add_geometries(40, 1001, 1, false);
  add_geometries(41, 1100, 1, false);
  add_geometries(42, 1200, 1, false);  // a subgeometry of 1100, linked below
  add_geometries(43, 1300, 1, true);   // ann holds BlackList only
  add_geometries(44, 1400, 1, false);  // linked as an element below
  add_geometries(46, 1600, 1, true);   // owned by the mapped user of ann's group
  add_geometries(47, 1700, 1, true);   // group 31 has no member
  run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 1200, 1)");
  run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
      "(1200, 1100, 1)");
  run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id) VALUES "
      "(5000, 1200, 1, 0, 30), (5001, 1400, 0, 0, 30)");

  // The geometry statement reads 46 through ann's group, but the loader's own rule for a
  // non-administrator knows no group ownership and leaves it out.
  auto ann = get_linked_for_user(user(30, AccessLevel::Modeler), *c);
  ASSERT_TRUE(ann) << ann.error().full();
  EXPECT_EQ(ids(*ann), std::vector<std::int64_t>{40});
  // An administrator skips the loader's rule but not the readable geometries: not 43, 47.
  auto ann_admin = get_linked_for_user(user(30, AccessLevel::Admin), *c);
  ASSERT_TRUE(ann_admin);
  EXPECT_EQ(ids(*ann_admin), (std::vector<std::int64_t>{40, 46}));
  auto eve = get_linked_for_user(user(34, AccessLevel::Reader), *c);
  ASSERT_TRUE(eve);
  EXPECT_TRUE(eve->empty());
  auto nobody = get_linked_for_user(user(77, AccessLevel::Reader), *c);
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());
}

TEST_P(LinkedFeatureClassTest, SlicesOfNineHundredGeometriesAreLoadedInTurn) {
  const auto slice_loads = [&] {
    std::size_t loads = 0;
    for (const auto& line : log->lines)
      if (line.starts_with("StatementStart") && line.find("node_links") != std::string::npos)
        ++loads;
    return loads;
  };
  // Exactly 900 readable main geometries, all of class 45: one slice, the class once.
  add_geometries(45, 10000, 900, true);
  log->lines.clear();
  auto one_slice = get_linked_for_user(user(30, AccessLevel::Modeler), *c);
  ASSERT_TRUE(one_slice) << one_slice.error().full();
  EXPECT_EQ(ids(*one_slice), std::vector<std::int64_t>{45});
  EXPECT_EQ(slice_loads(), 1u);
  // 901: slices of 900 and 1; both hold a geometry of 45, which therefore occurs twice.
  add_geometries(45, 20000, 1, true);
  log->lines.clear();
  auto two_slices = get_linked_for_user(user(30, AccessLevel::Modeler), *c);
  ASSERT_TRUE(two_slices) << two_slices.error().full();
  EXPECT_EQ(ids(*two_slices), (std::vector<std::int64_t>{45, 45}));
  EXPECT_EQ(slice_loads(), 2u);
}

// ---- Changes -----------------------------------------------------------------------------------

TEST_P(FeatureClassDbTest, RenameKeepsTheOwnersNamesUnique) {
  FeatureClassDescription fc = load(41);
  ASSERT_TRUE(rename(fc, "fc41", *c));
  auto taken = rename(fc, "fc42", *c);
  ASSERT_FALSE(taken);
  EXPECT_EQ(db_error_kind(taken.error()), DbErrorKind::UniqueViolation) << taken.error().full();
  EXPECT_EQ(fc.name, "fc41");
  // ann's class name is free for bob.
  auto renamed = rename(fc, "fc40", *c);
  ASSERT_TRUE(renamed) << renamed.error().full();
  EXPECT_EQ(fc.name, "fc40");
  EXPECT_EQ(load(41).name, "fc40");
  EXPECT_EQ(load(40).name, "fc40");
}

TEST_P(FeatureClassDbTest, ChangeSrsWritesTheRowIdOrNullAndTheCodePair) {
  FeatureClassDescription fc = load(41);
  SRS crs84{-1, "WGS 84 (CRS84)", std::nullopt, "OGC", "CRS84"};
  ASSERT_TRUE(change_srs(fc, crs84, *c));
  EXPECT_EQ(text_of(fc.srs), text_of(std::optional<SRS>(crs84)));
  EXPECT_EQ(optional_scalar("SELECT srs FROM feature_classes WHERE id = 41"), std::nullopt);
  FeatureClassDescription reread = load(41);
  EXPECT_FALSE(reread.srs.has_value());
  EXPECT_EQ(reread.crs_code_type, "OGC");
  EXPECT_EQ(reread.crs_code_name, "CRS84");

  SRS stored{900, "test", "+proj=longlat", "TEST", "900"};
  ASSERT_TRUE(change_srs(fc, stored, *c));
  EXPECT_EQ(text_of(load(41).srs), text_of(std::optional<SRS>(stored)));

  // A row id that does not exist is refused by the reference, and the record keeps its SRS.
  auto refused = change_srs(fc, SRS{901, "x", std::nullopt, "X", "1"}, *c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(db_error_kind(refused.error()), DbErrorKind::ForeignKeyViolation);
  EXPECT_EQ(text_of(fc.srs), text_of(std::optional<SRS>(stored)));
}

TEST_P(FeatureClassDbTest, ChangeTagsWritesThePackedForm) {
  FeatureClassDescription fc = load(41);
  const auto stored_tags = [&] { return scalar("SELECT tags FROM feature_classes WHERE id = 41"); };
  ASSERT_TRUE(change_tags(fc, tags({T::TexturedGeometry, T::TexturedGeometry, T::SHPCollection}), *c));
  EXPECT_EQ(stored_tags(), 1283);
  EXPECT_EQ(fc.tags.tags.size(), 3u);
  EXPECT_EQ(load(41).tags.tags, (std::vector<FeatureClassTag>{T::TexturedGeometry, T::SHPCollection}));
  ASSERT_TRUE(change_tags(fc, tags(std::vector<FeatureClassTag>(8, T::SHPCollection)), *c));
  EXPECT_EQ(stored_tags(), 5);
  ASSERT_TRUE(change_tags(fc, tags({}), *c));
  EXPECT_EQ(stored_tags(), 0);

  log->lines.clear();
  auto nine = change_tags(fc, tags(std::vector<FeatureClassTag>(9, T::SHPCollection)), *c);
  ASSERT_FALSE(nine);
  EXPECT_TRUE(is_tag_combination_error(nine.error())) << nine.error().full();
  EXPECT_TRUE(log->lines.empty());
  EXPECT_TRUE(fc.tags.tags.empty());

  // Three kept tags exceed the column's five digits.
  auto three = change_tags(fc, tags({T::TexturedGeometry, T::SHPCollection, T::TexturedGeometry}), *c);
  ASSERT_FALSE(three);
  EXPECT_EQ(db_error_kind(three.error()), DbErrorKind::CheckViolation) << three.error().full();
  EXPECT_EQ(stored_tags(), 0);
  EXPECT_TRUE(fc.tags.tags.empty());
}

TEST_P(FeatureClassDbTest, ProtectionIsSetAndClearedIdempotently) {
  const auto flag = [&] { return scalar("SELECT is_protected FROM feature_classes WHERE id = 41"); };
  ASSERT_TRUE(protect(41, *c));
  ASSERT_TRUE(protect(41, *c));
  EXPECT_EQ(flag(), 1);
  EXPECT_TRUE(load(41).is_protected);
  ASSERT_TRUE(deprotect(41, *c));
  ASSERT_TRUE(deprotect(41, *c));
  EXPECT_EQ(flag(), 0);
}

TEST_P(FeatureClassDbTest, ChangesOfAnUnknownIdSucceedAndChangeNothing) {
  FeatureClassDescription ghost = load(41);
  ghost.id = 999;
  EXPECT_TRUE(rename(ghost, "ghost", *c));
  EXPECT_TRUE(change_srs(ghost, SRS{-4326, "WGS 84", std::nullopt, "EPSG", "4326"}, *c));
  EXPECT_TRUE(change_tags(ghost, tags({T::SHPCollection}), *c));
  EXPECT_TRUE(protect(999, *c));
  EXPECT_TRUE(deprotect(999, *c));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM feature_classes WHERE name = 'ghost' OR tags <> 0 OR "
                   "is_protected <> 0 OR crs_code_name = '4326'"),
            0);
}

// ---- Deletion ----------------------------------------------------------------------------------

TEST_P(FeatureClassDbTest, DeletionCascadesToTheClassRows) {
  add_class(60, 30, 7);
  run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
      "(600, 'a', 7, 1, 60)");
  run("INSERT INTO subfeature_kinds_for_feature_class (id, name, fc_id, geometry_type, "
      "is_position_line, is_required) VALUES (7, 'Horizon', 60, 2, 0, 0)");
  run("INSERT INTO properties (id, name, property_type, feature_class) VALUES (70, 'depth', 2, 60)");
  run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
      "(80, 'oname', 2, 60)");
  run("INSERT INTO fc_rights (id, fc_id, user_id, access_level) VALUES (90, 60, 32, 2)");
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_class=error");
  ASSERT_TRUE(delete_feature_class(load(60), *c));
  for (const char* table : {"feature_classes WHERE id = 60", "geometries WHERE id = 600",
                            "subfeature_kinds_for_feature_class WHERE id = 7",
                            "properties WHERE id = 70", "feature_attributes WHERE id = 80",
                            "fc_rights WHERE id = 90"})
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // Again: nothing to delete, no failure and no event.
  FeatureClassDescription gone;
  gone.id = 60;
  EXPECT_TRUE(delete_feature_class(gone, *c));
  EXPECT_TRUE(recorder.lines().empty());
}

TEST_P(FeatureClassDbTest, DeletionRefusedByAVersionedGeometryLogsOnceAndKeepsRows) {
  run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
      "(600, 'a', 1, 1, 44)");
  run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 600, 1)");
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_class=error");
  auto refused = delete_feature_class(load(44), *c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(db_error_kind(refused.error()), DbErrorKind::ForeignKeyViolation)
      << refused.error().full();
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, wuv::trace::Level::Error);
  EXPECT_EQ(events[0].target, "wuv_database::core::feature_class");
  EXPECT_EQ(events[0].fields, "error=" + refused.error().display());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM feature_classes WHERE id = 44"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM geometries WHERE id = 600"), 1);
}

// ---- Reference system --------------------------------------------------------------------------

TEST_P(FeatureClassDbTest, ResolveSrsPrefersTheStoredRowThenTheProjectionDatabase) {
  wuv_helper::gdal_helper::ProjSrsCache cache;
  ASSERT_TRUE(cache.insert({"WGS 84 (CRS84)", "CRS84", "OGC",
                            wuv_helper::gdal_helper::ProjectionType::Geographic2d,
                            "+proj=longlat +datum=WGS84 +no_defs"}));
  ASSERT_TRUE(cache.insert({"ETRS89 / UTM 33N", "25833", "EPSG",
                            wuv_helper::gdal_helper::ProjectionType::Projected, "+proj=utm +zone=33"}));
  ASSERT_TRUE(cache.insert({"Odd", "ABC", "XYZ", wuv_helper::gdal_helper::ProjectionType::Other,
                            "+proj=longlat"}));

  auto stored = resolve_srs(load(40), cache);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(stored->id, 900);

  FeatureClassDescription fc = load(41);
  fc.crs_code_type = "EPSG";
  fc.crs_code_name = "25833";
  auto utm = resolve_srs(fc, cache);
  ASSERT_TRUE(utm) << utm.error().full();
  EXPECT_EQ(text_of(*utm),
            text_of(SRS{-25833, "ETRS89 / UTM 33N", "+proj=utm +zone=33", "EPSG", "25833"}));

  fc.crs_code_type = "OGC";
  fc.crs_code_name = "CRS84";
  auto crs84 = resolve_srs(fc, cache);
  ASSERT_TRUE(crs84);
  EXPECT_EQ(crs84->id, -1);

  for (const auto& [type, code] : {std::pair{"epsg", "25833"}, {"EPSG", "4326"}}) {
    fc.crs_code_type = type;
    fc.crs_code_name = code;
    auto missing = resolve_srs(fc, cache);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Could not find srs in WUV or proj databases.");
  }
  // An entry whose code gives no id is refused instead of ending the operation.
  fc.crs_code_type = "XYZ";
  fc.crs_code_name = "ABC";
  auto odd = resolve_srs(fc, cache);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "issue parsing srs XYZ:ABC");
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureClassDbTest);
WUV_INSTANTIATE_BACKEND_TESTS(LinkedFeatureClassTest);

} // namespace
} // namespace wuv_database::core::feature_class
