#include "wuv_database/core/feature_attribute.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::feature_attribute {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;
using wuv_geometry::enums::InvalidEnumValueError;

template <class T>
T ok(wuv::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}
void ok(wuv::Result<void> r) {
  if (!r) throw std::runtime_error(r.error().full());
}

Row row_of(std::vector<sv::SqlValue> values) { return Row{std::move(values)}; }

// ---- Decoding ----------------------------------------------------------------------------------

TEST(FeatureAttributeDecoding, StoredTypeCodesAreThePositions) {
  const std::vector<std::pair<std::int16_t, AttributeType>> cases = {
      {0, AttributeType::Int},    {1, AttributeType::Float},       {2, AttributeType::String},
      {3, AttributeType::Bool},   {4, AttributeType::Color},       {5, AttributeType::Constrained},
      {6, AttributeType::TimeStamp}};
  for (const auto& [code, type] : cases) {
    const auto decoded = attribute_type_from_code(code);
    ASSERT_TRUE(decoded) << code;
    EXPECT_EQ(*decoded, type) << code;
    EXPECT_EQ(static_cast<std::int16_t>(type), code);
  }
  EXPECT_EQ(type_name(AttributeType::TimeStamp), "TimeStamp");
}

TEST(FeatureAttributeDecoding, UnknownTypeCodeFailsTheRowAfterAnErrorEvent) {
  for (const std::int16_t code : {7, -1}) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    const auto decoded =
        read_feature_attribute(row_of({std::int64_t{1}, std::string("a"), std::int64_t{code},
                                       std::int64_t{2}, sv::Null{}, std::int64_t{0}}));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), fmt::format("Invalid enum value {}", code));
    const auto* root = decoded.error().root_as<InvalidEnumValueError>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value, code);
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR wuv_database::core::feature_attribute: Invalid value for attribute type "
                  "found: {} value={}",
                  code, code)});
  }
}

TEST(FeatureAttributeDecoding, RowsDecodeWithTheKindAsStored) {
  const auto own = read_feature_attribute(row_of({std::int64_t{1}, std::string("depth"),
                                                  std::int64_t{2}, std::int64_t{9}, sv::Null{},
                                                  std::int64_t{3}}));
  ASSERT_TRUE(own) << own.error().full();
  EXPECT_EQ(wuv::text::to_readable(*own),
            "FeatureAttribute { id: 1, name: \"depth\", tpe: String, feature_class: 9, "
            "for_subfeature_kind: None, constrained_data: None, ordering: 3 }");
  const auto former = read_feature_attribute(row_of({std::int64_t{1}, std::string("x"),
                                                     std::int64_t{6}, std::int64_t{9},
                                                     std::int64_t{-1}, std::int64_t{0}}));
  ASSERT_TRUE(former);
  EXPECT_EQ(former->for_subfeature_kind, -1);
  EXPECT_EQ(former->tpe, AttributeType::TimeStamp);
  // A code beyond 16 bits fails as a conversion, not as an unknown code.
  const auto wide = read_feature_attribute(row_of({std::int64_t{1}, std::string("x"),
                                                   std::int64_t{70000}, std::int64_t{9},
                                                   sv::Null{}, std::int64_t{0}}));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().display(), "column 2 holds 70000, beyond 16 bits");
}

TEST(FeatureAttributeDecoding, ConstrainedDatatypeCodes) {
  struct Case {
    sv::SqlValue stored;
    std::optional<ConstrainedDatatype> expected;
    std::string error;
    bool event;
  };
  const std::vector<Case> cases = {
      {std::int64_t{1}, ConstrainedDatatype::Text, "", false},
      {std::int64_t{8}, ConstrainedDatatype::ColorHex, "", false},
      {std::int64_t{13}, ConstrainedDatatype::Timestamp, "", false},
      {std::int64_t{0}, std::nullopt, "Invalid enum value 0", true},
      {std::int64_t{14}, std::nullopt, "Invalid enum value 14", true},
      {sv::Null{sv::SqlType::SmallInt}, std::nullopt, "", false},
  };
  for (const Case& k : cases) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    const auto decoded = read_constrained_datatype(row_of({std::string("x"), k.stored}), 1);
    if (k.expected) {
      ASSERT_TRUE(decoded) << decoded.error().full();
      EXPECT_EQ(*decoded, *k.expected);
    } else {
      ASSERT_FALSE(decoded);
      if (!k.error.empty()) {
        EXPECT_EQ(decoded.error().display(), k.error);
        EXPECT_NE(decoded.error().root_as<InvalidEnumValueError>(), nullptr);
      }
    }
    EXPECT_EQ(recorder.events().size(), k.event ? 1U : 0U) << k.error;
    for (const auto& e : recorder.events())
      EXPECT_EQ(e.target, "wuv_database::core::constrained_attributes");
  }
}

TEST(FeatureAttributeDecoding, FieldAndTableRows) {
  const auto field = read_constrained_attribute_field(
      row_of({std::int64_t{5}, std::int64_t{7}, std::int64_t{3}, std::string("v"),
              std::int64_t{13}, std::int64_t{2}, std::int64_t{11}}));
  ASSERT_TRUE(field) << field.error().full();
  EXPECT_EQ(wuv::text::to_readable(*field),
            "ConstrainedAttributeField { id: 5, feature_attribute_id: Some(7), "
            "constrained_table: 3, value_column_name: \"v\", value_datatype: Timestamp, "
            "value_is_nullable: true, element_property_id: Some(11) }");
  const auto table = read_constrained_table(
      row_of({std::string("skip"), std::int64_t{3}, std::string("postgresql://h/db"),
              std::int64_t{4}, std::string("s"), std::string("t"), std::string("k"),
              std::int64_t{4}}),
      1);
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_EQ(wuv::text::to_readable(*table),
            "ConstrainedTable { id: 3, connection_url: \"postgresql://h/db\", database_id: 4, "
            "schema_name: \"s\", table_name: \"t\", key_column_name: \"k\", key_datatype: Int8 }");
}

// ---- On the migrated schema ----------------------------------------------------------------------

class FeatureAttributeTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    owner = rows->user("owner");
    fc.id = rows->feature_class(owner, "wells");
    fc.owner.id = owner;
    fc.name = "wells";
  }

  FeatureAttribute attribute(const std::string& name, AttributeType type = AttributeType::Int,
                             std::optional<std::int32_t> kind = std::nullopt,
                             std::int32_t ordering = 0, std::int64_t feature_class = 0) {
    return ok(insert_returning(*c, {name, type, feature_class == 0 ? fc.id : feature_class, kind,
                                    ordering}));
  }

  std::int32_t url(const std::string& text) {
    return static_cast<std::int32_t>(rows->insert(
        "INSERT INTO constrained_urls (url, database_type) VALUES ($1, 1)", {text}));
  }
  std::int64_t table(std::optional<std::int32_t> url_id, const std::string& name = "t") {
    return rows->insert("INSERT INTO constrained_attribute_table (connection_url, schema_name, "
                        "table_name, key_column_name, key_datatype) VALUES ($1, 's', $2, 'k', 3)",
                        {url_id ? sv::SqlValue{*url_id} : sv::SqlValue{sv::Null{sv::SqlType::Integer}},
                         name});
  }
  std::int64_t field(std::optional<std::int64_t> attribute_id, std::int64_t table_id,
                     const std::string& column, std::int16_t datatype = 1,
                     std::int16_t nullable = 0) {
    return rows->insert(
        "INSERT INTO constrained_attribute_fields (feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable) VALUES ($1, $2, $3, $4, $5)",
        {attribute_id ? sv::SqlValue{*attribute_id} : sv::SqlValue{sv::Null{sv::SqlType::BigInt}},
         table_id, column, datatype, nullable});
  }
  // A value datatype code the schema's check refuses (13 and beyond).
  std::int64_t field_with_unchecked_datatype(std::int64_t attribute_id, std::int64_t table_id,
                                             std::int16_t datatype) {
    if (postgres()) {
      rows->run("ALTER TABLE constrained_attribute_fields DROP CONSTRAINT IF EXISTS value_datatype_check");
    } else {
      rows->run("PRAGMA ignore_check_constraints = ON");
    }
    const auto id = field(attribute_id, table_id, "unchecked", datatype);
    if (!postgres()) rows->run("PRAGMA ignore_check_constraints = OFF");
    return id;
  }

  std::int64_t count(const std::string& table, const std::string& where = "1=1") {
    return *rows->run("SELECT count(*) FROM " + table + " WHERE " + where);
  }

  void clear_events() {
    std::lock_guard guard(log->mutex);
    log->lines.clear();
  }
  // The statements run since the last clear that contain `text` (names are quoted there).
  std::size_t statements_with(const std::string& text) {
    std::lock_guard guard(log->mutex);
    return static_cast<std::size_t>(std::ranges::count_if(log->lines, [&](const std::string& l) {
      return l.starts_with("StatementStart ") && l.find(text) != std::string::npos;
    }));
  }
  std::vector<std::string> transaction_events() {
    std::lock_guard guard(log->mutex);
    std::vector<std::string> out;
    for (const auto& l : log->lines)
      if (l.starts_with("Transaction")) out.push_back(l);
    return out;
  }

  static std::vector<std::string> names(const std::vector<FeatureAttribute>& attributes) {
    std::vector<std::string> out;
    for (const auto& a : attributes) out.push_back(a.name);
    return out;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
  std::optional<TestRows> rows;
  std::int32_t owner = 0;
  FeatureClassDescription fc;
};

// ---- Inserts -------------------------------------------------------------------------------------

TEST_P(FeatureAttributeTest, InsertReturningHandsBackTheStoredRow) {
  const auto first = attribute("depth", AttributeType::TimeStamp, 3, -1);
  EXPECT_GT(first.id, 0);
  EXPECT_EQ(first.name, "depth");
  EXPECT_EQ(first.tpe, AttributeType::TimeStamp);
  EXPECT_EQ(first.feature_class, fc.id);
  EXPECT_EQ(first.for_subfeature_kind, 3);
  EXPECT_EQ(first.ordering, -1);
  EXPECT_FALSE(first.constrained_data);
  const auto second = attribute("depth");
  EXPECT_GT(second.id, first.id);
  EXPECT_EQ(second.for_subfeature_kind, std::nullopt);
  EXPECT_EQ(count("feature_attributes", "for_subfeature_kind IS NULL AND name = 'depth'"), 1);
  EXPECT_EQ(count("feature_attributes", "property_type = 6"), 1);
}

TEST_P(FeatureAttributeTest, NamesAreUniquePerClassAndKind) {
  attribute("depth");
  attribute("depth", AttributeType::Int, 1); // another kind
  attribute("depth", AttributeType::Int, 2);
  for (const std::optional<std::int32_t> kind : {std::optional<std::int32_t>{}, std::optional{1}}) {
    const auto again = insert_returning(*c, {"depth", AttributeType::Float, fc.id, kind, 0});
    ASSERT_FALSE(again);
    const auto* e = again.error().root_as<sv::DbError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, sv::DbErrorKind::UniqueViolation);
  }
  const auto empty_name = insert_returning(*c, {"", AttributeType::Int, fc.id, std::nullopt, 0});
  ASSERT_FALSE(empty_name);
  EXPECT_EQ(empty_name.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotNullViolation);
  EXPECT_EQ(count("feature_attributes"), 3);
}

TEST_P(FeatureAttributeTest, InsertVecRunsOneStatementPerRowInOneTransaction) {
  std::vector<NewFeatureAttributeRow> list;
  for (int i = 0; i < 201; ++i)
    list.push_back({fmt::format("a{:03}", i), AttributeType::Int, fc.id, std::nullopt, i});
  clear_events();
  ok(insert_vec(*c, list));
  EXPECT_EQ(statements_with("INSERT INTO \"feature_attributes\""), 201U);
  EXPECT_EQ(transaction_events(),
            (std::vector<std::string>{"TransactionBegin 1", "TransactionCommit 1"}));
  EXPECT_EQ(count("feature_attributes"), 201);
  EXPECT_EQ(count("feature_attributes", "for_subfeature_kind IS NULL"), 201);
  EXPECT_EQ(list.size(), 201U); // the caller's list stays
}

TEST_P(FeatureAttributeTest, InsertVecStoresAllOrNothing) {
  const std::vector<NewFeatureAttributeRow> colliding = {
      {"a", AttributeType::Int, fc.id, std::nullopt, 0},
      {"a", AttributeType::Int, fc.id, 4, 0},
      {"b", AttributeType::Int, fc.id, std::nullopt, 0},
      {"a", AttributeType::Float, fc.id, std::nullopt, 1}};
  const auto failed = insert_vec(*c, colliding);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(count("feature_attributes"), 0);

  // Inside a caller's transaction only this list's rows are undone.
  const auto outer = c->run_in_transaction([&](auto& tx) -> wuv::Result<void> {
    WUV_TRY(insert_vec(tx, std::vector<NewFeatureAttributeRow>{
                               {"kept", AttributeType::Int, fc.id, std::nullopt, 0}}));
    EXPECT_FALSE(insert_vec(tx, colliding));
    return {};
  });
  ASSERT_TRUE(outer) << outer.error().full();
  EXPECT_EQ(count("feature_attributes"), 1);

  clear_events();
  ok(insert_vec(*c, std::vector<NewFeatureAttributeRow>{}));
  EXPECT_EQ(transaction_events(),
            (std::vector<std::string>{"TransactionBegin 1", "TransactionCommit 1"}));
  EXPECT_EQ(statements_with("INSERT"), 0U);
}

// ---- Reads ---------------------------------------------------------------------------------------

TEST_P(FeatureAttributeTest, ClassAttributesSplitByKindInOrder) {
  attribute("two", AttributeType::Int, std::nullopt, 2);
  attribute("zero", AttributeType::Int, std::nullopt, 0);
  attribute("one-b", AttributeType::Int, std::nullopt, 1);
  attribute("one-a", AttributeType::Int, std::nullopt, 1);
  attribute("of-b", AttributeType::Bool, 12);
  attribute("former", AttributeType::Bool, -1);
  const std::vector<SubfeatureKind> kinds = {{.id = 11, .name = "A"}, {.id = 12, .name = "B"}};

  const auto all = ok(get_for_feature_class(fc, *c, kinds));
  EXPECT_EQ(names(all.attributes), (std::vector<std::string>{"zero", "one-a", "one-b", "two"}));
  ASSERT_EQ(all.subfeature_attributes.size(), 2U);
  EXPECT_EQ(all.subfeature_attributes[0].first, "A");
  EXPECT_TRUE(all.subfeature_attributes[0].second.empty());
  EXPECT_EQ(all.subfeature_attributes[1].first, "B");
  EXPECT_EQ(names(all.subfeature_attributes[1].second), std::vector<std::string>{"of-b"});

  const auto without_kinds = ok(get_for_feature_class(fc, *c, std::nullopt));
  EXPECT_EQ(without_kinds.attributes.size(), 4U);
  EXPECT_TRUE(without_kinds.subfeature_attributes.empty());

  FeatureClassDescription empty = fc;
  empty.id = rows->feature_class(owner, "empty");
  EXPECT_EQ(ok(get_for_feature_class(empty, *c, std::nullopt)), FeatureClassAttributes{});
}

TEST_P(FeatureAttributeTest, ManyClassesAtOnce) {
  FeatureClassDescription second = fc;
  second.id = rows->feature_class(owner, "second");
  FeatureClassDescription third = fc;
  third.id = rows->feature_class(owner, "third");
  attribute("own", AttributeType::Int);
  attribute("of-kind", AttributeType::Int, 5);
  attribute("former", AttributeType::Int, -1);
  attribute("second-own", AttributeType::Int, std::nullopt, 0, second.id);
  attribute("third-own", AttributeType::Int, std::nullopt, 0, third.id);
  const std::vector<FeatureClassDescription> classes = {fc, second, third};
  const std::vector<std::vector<SubfeatureKind>> kinds = {
      {{.id = 5, .name = "K"}, {.id = 6, .name = "L"}}, {}};

  const auto result = ok(belonging_to_feature_classes(classes, kinds, *c));
  ASSERT_EQ(result.size(), 2U); // kinds for two classes only
  EXPECT_EQ(names(result[0].attributes), std::vector<std::string>{"own"});
  ASSERT_EQ(result[0].subfeature_attributes.size(), 2U);
  EXPECT_EQ(result[0].subfeature_attributes[0].first, "K");
  EXPECT_EQ(names(result[0].subfeature_attributes[0].second), std::vector<std::string>{"of-kind"});
  EXPECT_TRUE(result[0].subfeature_attributes[1].second.empty());
  EXPECT_EQ(names(result[1].attributes), std::vector<std::string>{"second-own"});

  EXPECT_TRUE(ok(belonging_to_feature_classes({}, {}, *c)).empty());
}

TEST_P(FeatureAttributeTest, ByIdsInChunksSortedByOrderingThenName) {
  FeatureClassDescription second = fc;
  second.id = rows->feature_class(owner, "second");
  std::vector<NewFeatureAttributeRow> list;
  for (int i = 0; i < 1901; ++i)
    list.push_back({fmt::format("n{:04}", i), AttributeType::Int, i % 2 == 0 ? fc.id : second.id,
                    std::nullopt, (1900 - i) / 1000});
  ok(insert_vec(*c, list));
  std::vector<Key> ids;
  for (const Row& r : ok(c->load({"SELECT id FROM feature_attributes ORDER BY id", {}, false})))
    ids.push_back(*sv::int_at(r, 0));
  ASSERT_EQ(ids.size(), 1901U);

  clear_events();
  const auto attributes = ok(get_by_ids(ids, *c));
  EXPECT_EQ(statements_with("FROM \"feature_attributes\" WHERE"), 3U);
  EXPECT_EQ(statements_with("FROM (\"constrained_attribute_fields\""), 3U);
  ASSERT_EQ(attributes.size(), 1901U);
  // Ordering 0 holds n0901..n1900, ordering 1 holds n0000..n0900; classes mixed.
  EXPECT_EQ(attributes.front().name, "n0901");
  EXPECT_EQ(attributes[999].name, "n1900");
  EXPECT_EQ(attributes[1000].name, "n0000");
  EXPECT_EQ(attributes.back().name, "n0900");
  EXPECT_TRUE(std::ranges::is_sorted(attributes, [](const auto& l, const auto& r) {
    return std::pair(l.ordering, l.name) < std::pair(r.ordering, r.name);
  }));

  clear_events();
  EXPECT_TRUE(ok(get_by_ids({}, *c)).empty());
  EXPECT_EQ(statements_with(""), 0U);

  // Twice in one chunk: once; once in each of two chunks: twice.
  std::vector<Key> twice = {ids[0], ids[0]};
  EXPECT_EQ(ok(get_by_ids(twice, *c)).size(), 1U);
  std::vector<Key> spread(900, ids[1]);
  spread.push_back(ids[0]);
  spread.push_back(ids[1]);
  const auto spread_result = ok(get_by_ids(spread, *c));
  EXPECT_EQ(spread_result.size(), 3U);
  EXPECT_TRUE(ok(get_by_ids(std::vector<Key>{987654321}, *c)).empty());
}

TEST_P(FeatureAttributeTest, NamePrefixSortsFirst) {
  const auto ab = attribute("ab");
  const auto a = attribute("a");
  const auto upper = attribute("B");
  const std::vector<Key> ids = {ab.id, a.id, upper.id};
  EXPECT_EQ(names(ok(get_by_ids(ids, *c))), (std::vector<std::string>{"B", "a", "ab"}));
}

TEST_P(FeatureAttributeTest, OneAttributeByNameAndKind) {
  const auto own = attribute("depth");
  const auto of_kind = attribute("depth", AttributeType::Float, 4);
  attribute("kind-only", AttributeType::Float, 4);
  EXPECT_EQ(ok(get_for_name_and_feature_class("depth", fc, std::nullopt, *c)), own);
  EXPECT_EQ(ok(get_for_name_and_feature_class("depth", fc, 4, *c)), of_kind);
  const auto missing = get_for_name_and_feature_class("kind-only", fc, std::nullopt, *c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Record not found");
  EXPECT_EQ(missing.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
}

TEST_P(FeatureAttributeTest, ByIdIsOptional) {
  const auto a = attribute("a");
  EXPECT_EQ(ok(get_by_id(a.id, *c)), a);
  EXPECT_EQ(ok(get_by_id(a.id + 1000, *c)), std::nullopt);
}

TEST_P(FeatureAttributeTest, ListReadsAttachConstrainedData) {
  const auto plain = attribute("plain");
  const auto constrained = attribute("constrained", AttributeType::Constrained);
  const auto first_table = table(url("postgresql://x/db"), "first");
  const auto second_table = table(url("postgresql://y/db"), "second");
  const auto f1 = field(constrained.id, first_table, "v1", 2, 0);
  const auto f2 = field(constrained.id, second_table, "v2", 8, 2);

  const auto read = ok(get_by_ids(std::vector<Key>{plain.id, constrained.id}, *c));
  ASSERT_EQ(read.size(), 2U);
  EXPECT_FALSE(read[1].constrained_data);
  const auto& data = read[0].constrained_data;
  ASSERT_TRUE(data);
  ASSERT_EQ(data->constrained_fields.size(), 2U);
  // The table is the one of the first field row returned.
  const Key first_returned = data->constrained_fields[0].id;
  EXPECT_TRUE(first_returned == f1 || first_returned == f2);
  EXPECT_EQ(data->constrained_table.id, data->constrained_fields[0].constrained_table);
  for (const auto& f : data->constrained_fields) {
    EXPECT_EQ(f.value_is_nullable, f.id == f2);
    EXPECT_EQ(f.value_datatype, f.id == f1 ? ConstrainedDatatype::Int2 : ConstrainedDatatype::ColorHex);
  }
  EXPECT_EQ(data->constrained_table.key_datatype, ConstrainedDatatype::Int4);
}

TEST_P(FeatureAttributeTest, LoaderFailureIsLoggedOnce) {
  rows->run("INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('bad', 9, $1)",
            {fc.id});
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_attribute=error");
  const auto read = get_for_feature_class(fc, *c, std::nullopt);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "Invalid enum value 9");
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                "ERROR wuv_database::core::feature_attribute: Invalid value for attribute type "
                "found: 9 value=9",
                "ERROR wuv_database::core::feature_attribute:  error=Invalid enum value 9"}));
}

// ---- Constrained data of one attribute -------------------------------------------------------

TEST_P(FeatureAttributeTest, ConstrainedDataOnlyForConstrainedAttributes) {
  const auto text = attribute("text", AttributeType::String);
  const auto t = table(url("postgresql://x/db"));
  field(text.id, t, "v");
  clear_events();
  const auto completed = ok(get_constrained_attribute_data(text, *c));
  EXPECT_EQ(statements_with(""), 0U);
  EXPECT_FALSE(completed.constrained_data);

  const auto bare = attribute("bare", AttributeType::Constrained);
  clear_events();
  EXPECT_FALSE(ok(get_constrained_attribute_data(bare, *c)).constrained_data);
  EXPECT_EQ(statements_with(""), 1U);
}

TEST_P(FeatureAttributeTest, ConstrainedDataWithItsFieldsAndTable) {
  auto attr = attribute("c", AttributeType::Constrained);
  const auto t = table(url("postgresql://x/db"));
  const auto other = table(url("postgresql://y/db"), "other");
  const auto f1 = field(attr.id, t, "v1", 5, 2);
  const auto f2 = field_with_unchecked_datatype(attr.id, other, 13);
  const auto completed = ok(get_constrained_attribute_data(attr, *c));
  ASSERT_TRUE(completed.constrained_data);
  const auto& data = *completed.constrained_data;
  ASSERT_EQ(data.constrained_fields.size(), 2U);
  EXPECT_EQ(data.constrained_table.id, data.constrained_fields[0].constrained_table);
  for (const auto& f : data.constrained_fields) {
    if (f.id == f1) {
      EXPECT_EQ(f.value_datatype, ConstrainedDatatype::Float);
      EXPECT_TRUE(f.value_is_nullable);
    } else {
      EXPECT_EQ(f.id, f2);
      EXPECT_EQ(f.value_datatype, ConstrainedDatatype::Timestamp);
      EXPECT_FALSE(f.value_is_nullable);
    }
  }
  // The result is a copy; the input is left as it was.
  EXPECT_FALSE(attr.constrained_data);
  attr.name = "changed";
  EXPECT_EQ(completed.name, "c");
}

TEST_P(FeatureAttributeTest, ConstrainedDataFailures) {
  const auto attr = attribute("c", AttributeType::Constrained);
  field(attr.id, table(std::nullopt), "v");
  {
    const wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_attribute=error");
    const auto failed = get_constrained_attribute_data(attr, *c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "we have a table if we have fields");
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{"ERROR wuv_database::core::feature_attribute:  "
                                       "error=we have a table if we have fields"});
  }
  for (const std::int16_t code : {0, 14}) {
    const auto other = attribute(fmt::format("bad{}", code), AttributeType::Constrained);
    field_with_unchecked_datatype(other.id, table(url(fmt::format("postgresql://{}/db", code))),
                                  code);
    const auto failed = get_constrained_attribute_data(other, *c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), fmt::format("Invalid enum value {}", code));
  }
}

TEST_P(FeatureAttributeTest, CompletingAListStopsAtTheFirstFailure) {
  const auto good = attribute("good", AttributeType::Constrained);
  const auto bad = attribute("bad", AttributeType::Constrained);
  field(bad.id, table(std::nullopt), "v");
  std::vector<std::pair<FeatureAttribute, int>> list = {{good, 1}, {bad, 2}, {good, 3}};
  const auto failed = with_constrained_data(list, *c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "we have a table if we have fields");
  list.erase(list.begin() + 1);
  const auto completed = ok(with_constrained_data(list, *c));
  ASSERT_EQ(completed.size(), 2U);
  EXPECT_EQ(completed[1].second, 3);
}

// ---- Changes -------------------------------------------------------------------------------------

TEST_P(FeatureAttributeTest, ChangesOfOneRow) {
  auto a = attribute("a", AttributeType::Int, std::nullopt, 1);
  auto b = attribute("b", AttributeType::Int, std::nullopt, 2);
  attribute("b", AttributeType::Int, 7, 3);
  const auto g = rows->geometry(fc.id, "g");
  const auto v = rows->version(g);
  rows->run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
            "VALUES ($1, $2, '{\"Integer\":5}', $3)",
            {a.id, g, v});

  ok(update_type(a, *c, AttributeType::String));
  EXPECT_EQ(a.tpe, AttributeType::Int); // the record stays
  EXPECT_EQ(ok(get_by_id(a.id, *c))->tpe, AttributeType::String);
  EXPECT_EQ(count("feature_attribute_values", "value = '{\"Integer\":5}'"), 1);

  ok(rename(a, *c, "a")); // its own name
  const auto taken = rename(a, *c, "b");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(a.name, "a");
  EXPECT_FALSE(rename(a, *c, ""));
  EXPECT_EQ(a.name, "a");
  ok(rename(b, *c, "renamed"));
  EXPECT_EQ(b.name, "renamed");
  ok(rename(a, *c, "b")); // now free among the own attributes; kind 7 has its own "b"
  EXPECT_EQ(ok(get_by_id(a.id, *c))->name, "b");

  ok(update_ordering(a, *c, 2));
  EXPECT_EQ(ok(get_by_id(a.id, *c))->ordering, 2);
  EXPECT_EQ(ok(get_by_id(b.id, *c))->ordering, 2);
  ok(update_ordering(a, *c, -4));
  EXPECT_EQ(ok(get_by_id(a.id, *c))->ordering, -4);

  FeatureAttribute gone = a;
  gone.id = a.id + 1000;
  ok(update_type(gone, *c, AttributeType::Bool));
  ok(update_ordering(gone, *c, 1));
  ok(rename(gone, *c, "x"));
}

TEST_P(FeatureAttributeTest, DeleteByIdTakesValuesAndHistory) {
  const auto a = attribute("a");
  const auto other = attribute("other");
  const auto g = rows->geometry(fc.id, "g");
  const auto v1 = rows->version(g);
  const auto v2 = rows->version(g);
  for (const auto& [attr, v] : {std::pair{a.id, v1}, std::pair{a.id, v2}, std::pair{other.id, v1}}) {
    rows->run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
              "VALUES ($1, $2, '{}', $3)",
              {attr, g, v});
    rows->run("INSERT INTO feature_attribute_histories (geometry_id, feature_attribute_id, "
              "editing_user_id, value, version) VALUES ($1, $2, $3, '{}', $4)",
              {g, attr, owner, v});
  }
  ok(delete_by_id(*c, a.id));
  EXPECT_EQ(count("feature_attributes"), 1);
  EXPECT_EQ(count("feature_attribute_values"), 1);
  EXPECT_EQ(count("feature_attribute_histories"), 1);
  ok(delete_by_id(*c, a.id));
}

// ---- Deleting with the constrained definition --------------------------------------------------

TEST_P(FeatureAttributeTest, DeleteTakesTheConstrainedDefinitionAndEverythingOfTheAttribute) {
  const auto constrained = attribute("c", AttributeType::Constrained);
  const auto neighbour = attribute("n", AttributeType::Constrained);
  const auto kept = attribute("kept");
  const auto t = table(url("postgresql://x/db"));
  const auto own_field = field(constrained.id, t, "v");
  field(neighbour.id, t, "w");
  rows->run("INSERT INTO constrained_feature_attribute_aliases (constrained_feature_attribute_id, "
            "alias, web_access_level) VALUES ($1, 'V', 0)",
            {own_field});
  rows->run("INSERT INTO feature_attribute_aliases (feature_attribute_id, alias, web_access_level) "
            "VALUES ($1, 'C', 0), ($2, 'K', 0)",
            {constrained.id, kept.id});
  const auto g = rows->geometry(fc.id, "g");
  const auto v = rows->version(g);
  for (const Key id : {constrained.id, kept.id})
    rows->run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
              "VALUES ($1, $2, '{}', $3)",
              {id, g, v});

  auto loaded = ok(get_by_id(constrained.id, *c));
  ASSERT_TRUE(loaded && loaded->constrained_data);
  clear_events();
  ok(delete_attribute(*c, *loaded));
  EXPECT_EQ(transaction_events(),
            (std::vector<std::string>{"TransactionBegin 1", "TransactionCommit 1"}));
  EXPECT_EQ(count("constrained_attribute_table"), 0);
  EXPECT_EQ(count("constrained_attribute_fields"), 0); // the neighbour's field went too
  EXPECT_EQ(count("constrained_feature_attribute_aliases"), 0);
  EXPECT_EQ(count("feature_attributes"), 2);
  EXPECT_EQ(count("feature_attribute_aliases"), 1);
  EXPECT_EQ(count("feature_attribute_values"), 1);

  // An attribute without a definition: one DELETE; an id already gone is no error.
  clear_events();
  ok(delete_attribute(*c, kept));
  EXPECT_EQ(statements_with("DELETE"), 1U);
  ok(delete_attribute(*c, kept));
  EXPECT_EQ(count("feature_attributes"), 1);
}

TEST_P(FeatureAttributeTest, DeleteNeedsAdminOnTheFeatureClass) {
  const auto a = attribute("a");
  const auto writer_id = rows->user("writer");
  const auto admin_id = rows->user("admin-of-class");
  rows->fc_right(fc.id, sv::Null{sv::SqlType::Integer}, writer_id, 4);
  rows->fc_right(fc.id, sv::Null{sv::SqlType::Integer}, admin_id, 8);
  UserLibraryRemote writer;
  writer.id = writer_id;
  writer.access_level = wuv_geometry::enums::AccessLevel::Reader;
  UserLibraryRemote admin = writer;
  admin.id = admin_id;

  const auto refused = delete_attribute_as(writer, fc, *c, a);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().root_as<error::DatabaseError>(), nullptr);
  EXPECT_EQ(count("feature_attributes"), 1);

  FeatureClassDescription protected_fc = fc;
  protected_fc.is_protected = true;
  UserLibraryRemote owner_user = writer;
  owner_user.id = owner;
  EXPECT_FALSE(delete_attribute_as(owner_user, protected_fc, *c, a));
  EXPECT_EQ(count("feature_attributes"), 1);

  FeatureClassDescription other_fc = fc;
  other_fc.id = rows->feature_class(admin_id, "admins-own");
  EXPECT_FALSE(delete_attribute_as(admin, other_fc, *c, a));
  EXPECT_EQ(count("feature_attributes"), 1);

  ok(delete_attribute_as(admin, fc, *c, a));
  EXPECT_EQ(count("feature_attributes"), 0);
}

TEST_P(FeatureAttributeTest, OperationsRunInSpansOfTheModule) {
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_attribute=info");
  auto a = attribute("a");
  ASSERT_TRUE(get_by_id(a.id, *c));
  ASSERT_TRUE(rename(a, *c, "b"));
  std::vector<std::string> spans;
  for (const auto& s : recorder.spans()) spans.push_back(s.target + "::" + s.name);
  EXPECT_EQ(spans, (std::vector<std::string>{
                       "wuv_database::core::feature_attribute::insert_returning",
                       "wuv_database::core::feature_attribute::load_feature_attribute_for",
                       "wuv_database::core::feature_attribute::get_by_ids",
                       "wuv_database::core::feature_attribute::get_by_id",
                       "wuv_database::core::feature_attribute::rename"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureAttributeTest);

} // namespace
} // namespace wuv_database::core::feature_attribute
