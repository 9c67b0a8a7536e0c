#include "wuv_database/core/feature_attribute_alias.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::feature_attribute_alias {
namespace {

using helper::test_rows::TestRows;
using Plain = FeatureAttributeAliasRow;
using Constrained = ConstrainedFeatureAttributeAliasRow;
constexpr WebAccessLevel kPublic = WebAccessLevel::Public;
constexpr WebAccessLevel kPartner = WebAccessLevel::Partner;
constexpr WebAccessLevel kPrivate = WebAccessLevel::Private;

template <class T>
T ok(wuv::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}

std::optional<std::int64_t> id_not_found(const wuv::Report& report) {
  const auto* e = report.root_as<error::DatabaseError>();
  if (e == nullptr) return std::nullopt;
  if (const auto* n = std::get_if<error::IdNotFound>(e)) return n->id;
  return std::nullopt;
}

class FeatureAttributeAliasTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(migrated_connection());
    rows = std::make_unique<TestRows>(*c, postgres());
    owner = rows->user("u");
    fc = rows->feature_class(owner, "fc");
  }
  std::int64_t attribute(std::int64_t feature_class, const std::string& name, std::int32_t ordering,
                         std::optional<std::int64_t> kind = std::nullopt) {
    return rows->insert(
        "INSERT INTO feature_attributes (name, property_type, feature_class, for_subfeature_kind, "
        "ordering) VALUES ($1, 0, $2, $3, $4)",
        {name, feature_class,
         kind ? TestRows::Value{*kind} : TestRows::Value{TestRows::Null{TestRows::SqlType::Integer}},
         ordering});
  }
  std::int64_t field(std::int64_t attribute_id, const std::string& column) {
    return rows->insert("INSERT INTO constrained_attribute_fields (feature_attribute_id, "
                        "value_column_name, value_datatype, value_is_nullable) VALUES ($1, $2, 1, 0)",
                        {attribute_id, column});
  }
  std::int64_t kind(const std::string& name) {
    return rows->insert("INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, "
                        "is_position_line, is_required) VALUES ($1, $2, 0, 0, 0)",
                        {name, fc});
  }
  AttributeAliasEntry write(std::string_view text, std::int64_t id, WebAccessLevel level,
                            bool constrained = false) {
    return ok(insert_or_update(AttributeAliasInput{text, id, level}, *c, constrained));
  }
  std::int64_t count(const std::string& table) {
    return *rows->run("SELECT COUNT(*) FROM " + table);
  }

  std::unique_ptr<DatabaseConnection> c;
  std::unique_ptr<TestRows> rows;
  std::int32_t owner = 0;
  std::int64_t fc = 0;
};

TEST_P(FeatureAttributeAliasTest, AnAttributeWithoutAliasIsAbsentOrIdNotFound) {
  const auto a = attribute(fc, "a", 0);
  EXPECT_EQ(ok(get_by_feature_attribute_id(a, *c)), std::nullopt);
  const auto missing = get_by_id(a, *c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(id_not_found(missing.error()), a);
}

TEST_P(FeatureAttributeAliasTest, WritingInsertsOnceAndThenChangesInPlace) {
  const auto a = attribute(fc, "a", 0);
  EXPECT_EQ(write("first", a, kPublic), AttributeAliasEntry(Plain{a, "first", kPublic}));
  EXPECT_EQ(write("second", a, kPrivate), AttributeAliasEntry(Plain{a, "second", kPrivate}));
  EXPECT_EQ(count("feature_attribute_aliases"), 1);
  EXPECT_EQ(ok(get_by_id(a, *c)), (Plain{a, "second", kPrivate}));
  EXPECT_EQ(count("constrained_feature_attribute_aliases"), 0);
}

TEST_P(FeatureAttributeAliasTest, AConstrainedWriteTouchesOnlyTheFieldAliases) {
  const auto a = attribute(fc, "a", 0);
  const auto f = field(a, "colour");
  EXPECT_EQ(write("Farbe", f, kPartner, true), AttributeAliasEntry(Constrained{f, "Farbe", kPartner}));
  EXPECT_EQ(write("Colour", f, kPublic, true), AttributeAliasEntry(Constrained{f, "Colour", kPublic}));
  EXPECT_EQ(count("constrained_feature_attribute_aliases"), 1);
  EXPECT_EQ(count("feature_attribute_aliases"), 0);
}

TEST_P(FeatureAttributeAliasTest, AWriteForAnUnknownAttributeIsRefusedByTheDatabase) {
  const auto written = insert_or_update(AttributeAliasInput{"x", 999999, kPublic}, *c, false);
  ASSERT_FALSE(written);
  const auto* db = written.error().root_as<wuv_database_core::sql_value::DbError>();
  ASSERT_NE(db, nullptr) << written.error().full();
  EXPECT_EQ(db->kind, wuv_database_core::sql_value::DbErrorKind::ForeignKeyViolation);
}

TEST_P(FeatureAttributeAliasTest, TheMapMergesByOrderingAndNameWithConstrainedFirstOnTies) {
  const auto late = attribute(fc, "late", 5);
  const auto rock = attribute(fc, "rock", 1);
  const auto early = attribute(fc, "b-early", 1);
  const auto rock_field = field(rock, "colour");
  const auto rock_grain = field(rock, "grain");
  const auto other = attribute(rows->feature_class(owner, "other"), "rock", 0);
  write("Late", late, kPublic);
  write("Rock", rock, kPartner);
  write("Early", early, kPublic);
  write("Rock colour", rock_field, kPrivate, true);
  write("Rock grain", rock_grain, kPublic, true);
  write("Other", other, kPublic);

  const auto map = ok(get_map_by_feature_class_id(fc, *c));
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[0], (AliasMapEntry{"b-early", "Early", kPublic}));
  // Equal (ordering, name): both constrained entries precede the plain one.
  EXPECT_EQ(map[1].name, "rock");
  EXPECT_EQ(map[2].name, "rock");
  EXPECT_NE(map[1].alias, "Rock");
  EXPECT_NE(map[2].alias, "Rock");
  EXPECT_EQ(map[3], (AliasMapEntry{"rock", "Rock", kPartner}));
  EXPECT_EQ(map[4], (AliasMapEntry{"late", "Late", kPublic}));
}

TEST_P(FeatureAttributeAliasTest, TheListSplitsBySubfeatureKindInTheGivenOrder) {
  const auto well = kind("well");
  const auto empty_kind = kind("empty");
  const auto a = attribute(fc, "a", 2);
  const auto b = attribute(fc, "b", 1);
  const auto b_field = field(b, "colour");
  const auto w = attribute(fc, "w", 0, well);
  const auto w_field = field(w, "depth");
  const auto unaliased = attribute(fc, "c", 3);
  field(unaliased, "x");
  write("A", a, kPublic);
  write("B", b, kPartner);
  write("B colour", b_field, kPrivate, true);
  write("W", w, kPublic);
  write("W depth", w_field, kPublic, true);

  const std::vector<AttributeAliasEntry> own{Constrained{b_field, "B colour", kPrivate},
                                             Plain{b, "B", kPartner}, Plain{a, "A", kPublic}};
  const auto without_kinds = ok(get_list_by_feature_class_id(fc, *c, std::nullopt));
  EXPECT_EQ(without_kinds.own, own);
  EXPECT_TRUE(without_kinds.subfeature_kinds.empty());

  const std::vector<SubFeatureDefinition> kinds{
      SubFeatureDefinition{.id = static_cast<std::int32_t>(empty_kind), .name = "empty"},
      SubFeatureDefinition{.id = static_cast<std::int32_t>(well), .name = "well"}};
  const auto with_kinds = ok(get_list_by_feature_class_id(fc, *c, kinds));
  EXPECT_EQ(with_kinds.own, own);
  EXPECT_EQ(with_kinds.subfeature_kinds,
            (std::vector<SubfeatureKindAliases>{
                {"empty", {}},
                {"well", {Constrained{w_field, "W depth", kPublic}, Plain{w, "W", kPublic}}}}));
}

class UpdateForFcTest : public FeatureAttributeAliasTest {
protected:
  void SetUp() override {
    FeatureAttributeAliasTest::SetUp();
    if (IsSkipped()) return;
    copy = rows->feature_class(owner, "copy");
  }
  // The attribute records of a class as the copy hands them over.
  std::vector<feature_attribute::FeatureAttribute> make(std::int64_t feature_class,
                                                        const std::vector<std::string>& names) {
    std::vector<feature_attribute::FeatureAttribute> out;
    for (const auto& n : names) {
      feature_attribute::FeatureAttribute a;
      a.id = attribute(feature_class, n, 0);
      a.name = n;
      a.feature_class = feature_class;
      out.push_back(a);
    }
    return out;
  }
  // The plain aliases of the class's own attributes, by attribute id.
  std::vector<Plain> aliases_of(std::int64_t feature_class) {
    std::vector<Plain> out;
    const auto list = ok(get_list_by_feature_class_id(feature_class, *c, std::nullopt));
    for (const auto& e : list.own) out.push_back(std::get<Plain>(e));
    std::sort(out.begin(), out.end(),
              [](const Plain& l, const Plain& r) { return l.feature_attribute_id < r.feature_attribute_id; });
    return out;
  }
  std::int64_t copy = 0;
};

TEST_P(UpdateForFcTest, CopiesAliasesOntoTheAttributesPairedByName) {
  // Source in one order, copy in another: pairing goes by sorted name, not by position given.
  const auto source = make(fc, {"zeta", "alpha", "m_captured_version"});
  const auto target = make(copy, {"alpha", "m_captured_version", "zeta"});
  write("Z", source[0].id, kPrivate);
  write("A", source[1].id, kPartner);
  ASSERT_TRUE(update_for_fc(fc, source, target, *c));
  EXPECT_EQ(aliases_of(copy), (std::vector<Plain>{{target[0].id, "A", kPartner},
                                                  {target[2].id, "Z", kPrivate}}));
}

TEST_P(UpdateForFcTest, ASourceWithoutAliasesWritesNothing) {
  const auto source = make(fc, {"a"});
  const auto target = make(copy, {"a"});
  ASSERT_TRUE(update_for_fc(fc, source, target, *c));
  EXPECT_EQ(count("feature_attribute_aliases"), 0);
}

TEST_P(UpdateForFcTest, AnAliasWithoutCounterpartFailsBeforeWriting) {
  for (const auto& names : std::vector<std::vector<std::string>>{{"a", "m_captured_version"}, {"a", "b"}}) {
    SCOPED_TRACE(names.back());
    const auto source = make(fc, names);
    const auto target = make(copy, {"a"});
    write("first", source[0].id, kPublic);
    write("second", source[1].id, kPublic);
    const auto copied = update_for_fc(fc, source, target, *c);
    ASSERT_FALSE(copied);
    EXPECT_EQ(id_not_found(copied.error()), source[1].id);
    EXPECT_TRUE(aliases_of(copy).empty());
    rows->run("DELETE FROM feature_attributes");
  }
}

TEST_P(UpdateForFcTest, AFailingInsertLeavesNoAliasOfTheCall) {
  const auto source = make(fc, {"a", "b"});
  const auto target = make(copy, {"a", "b"});
  write("A", source[0].id, kPublic);
  write("B", source[1].id, kPublic);
  write("already there", target[1].id, kPartner);
  ASSERT_FALSE(update_for_fc(fc, source, target, *c));
  EXPECT_EQ(aliases_of(copy), (std::vector<Plain>{{target[1].id, "already there", kPartner}}));
}

TEST_P(UpdateForFcTest, ManyAliasesAreCopiedTogether) {
  std::vector<std::string> names;
  for (int i = 0; i < 334; ++i) names.push_back(fmt::format("attribute {:03}", i));
  const auto source = make(fc, names);
  const auto target = make(copy, names);
  ASSERT_TRUE(c->run_in_transaction([&](DatabaseConnection& t) -> wuv::Result<void> {
    for (const auto& a : source) WUV_TRY(insert_or_update(AttributeAliasInput{a.name, a.id, kPublic}, t, false));
    return {};
  }));
  ASSERT_TRUE(update_for_fc(fc, source, target, *c));
  const auto copied = aliases_of(copy);
  ASSERT_EQ(copied.size(), 334u);
  EXPECT_EQ(copied.back(), (Plain{target.back().id, names.back(), kPublic}));
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureAttributeAliasTest);
WUV_INSTANTIATE_BACKEND_TESTS(UpdateForFcTest);

} // namespace
} // namespace wuv_database::core::feature_attribute_alias
