#include "wuv_database/core/feature_attribute_value.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::feature_attribute_value {
namespace {

namespace sv = wuv_database_core::sql_value;

FeatureAttribute attribute_of(AttributeType type, std::string name = "depth", Key id = 12) {
  FeatureAttribute a;
  a.id = id;
  a.name = std::move(name);
  a.tpe = type;
  a.feature_class = 99;
  return a;
}

wuv::Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) { return {seconds, nanos}; }

// ---- Stored form and diagnostic text ----------------------------------------------------------

struct FormCase {
  AttributeData value;
  std::string diagnostic;
  std::string stored;
};

TEST(AttributeDataForm, DiagnosticAndStoredTextOfEveryKind) {
  const std::vector<FormCase> cases = {
      {NotSet{}, "NotSet", "\"NotSet\""},
      {std::int64_t{-12}, "Integer(-12)", "{\"Integer\":-12}"},
      {2.5, "Float(2.5)", "{\"Float\":2.5}"},
      {3.0, "Float(3.0)", "{\"Float\":3.0}"},
      {1e16, "Float(1e16)", "{\"Float\":1e16}"},
      {std::string("a\"b\\c\n"), "String(\"a\\\"b\\\\c\\n\")", "{\"String\":\"a\\\"b\\\\c\\n\"}"},
      {std::string(""), "String(\"\")", "{\"String\":\"\"}"},
      {true, "Bool(true)", "{\"Bool\":true}"},
      {Color{1.0F, 0.5F, 0.0F, 0.25F}, "Color(Color { a: 1.0, r: 0.5, g: 0.0, b: 0.25 })",
       "{\"Color\":{\"a\":1.0,\"r\":0.5,\"g\":0.0,\"b\":0.25}}"},
      {at(1), "TimeStamp(1970-01-01T00:00:01Z)",
       "{\"TimeStamp\":{\"milliseconds_since_unix_epoch\":1000}}"},
      {at(-1, 999'000'000), "TimeStamp(1969-12-31T23:59:59.999Z)",
       "{\"TimeStamp\":{\"milliseconds_since_unix_epoch\":-1}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostic_text(c.value), c.diagnostic);
    EXPECT_EQ(stored_text(c.value), c.stored) << c.diagnostic;
    const auto read = read_stored_text(c.stored);
    ASSERT_TRUE(read) << c.stored << ": " << read.error().display();
    EXPECT_EQ(*read, c.value) << c.stored;
  }
}

TEST(AttributeDataForm, TimeBelowTheMillisecondIsDroppedWhenStored) {
  const AttributeData value = at(0, 1'500'000);  // 00:00:00.0015
  EXPECT_EQ(stored_text(value), "{\"TimeStamp\":{\"milliseconds_since_unix_epoch\":1}}");
  const auto read = read_stored_text(stored_text(value));
  ASSERT_TRUE(read);
  EXPECT_EQ(diagnostic_text(*read), "TimeStamp(1970-01-01T00:00:00.001Z)");
}

TEST(AttributeDataForm, NonFiniteFloatsAreStoredAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(diagnostic_text(nan), "Float(NaN)");
  EXPECT_EQ(stored_text(nan), "{\"Float\":null}");
  EXPECT_EQ(stored_text(Color{std::numeric_limits<float>::infinity(), 0, 0, 0}),
            "{\"Color\":{\"a\":null,\"r\":0.0,\"g\":0.0,\"b\":0.0}}");
}

TEST(AttributeDataForm, TextsOfNoStoredFormDoNotDecode) {
  for (const std::string text :
       {"", "5", "\"Integer\"", "{\"Integer\":1.5}", "{\"Integer\":1,\"Float\":2.0}",
        "{\"Number\":1}", "{\"TimeStamp\":{\"milliseconds_since_unix_epoch\":9223372036854775807}}",
        "{\"String\":\"a\"} x"}) {
    EXPECT_FALSE(read_stored_text(text)) << text;
  }
}

TEST(AttributeDataForm, NewValueRecordPrintsItsFieldsInOrder) {
  EXPECT_EQ(wuv::text::to_readable(NewFeatureAttributeValue{12, 34, std::string("x"), 56}),
            "NewFeatureAttributeValue { feature_attribute: 12, geometry: 34, value: String(\"x\"), "
            "version: 56 }");
}

// ---- Checking received values ------------------------------------------------------------------

TEST(ParseValueForType, TimestampTextsAreReadAsUtc) {
  struct Case {
    std::string text;
    wuv::Timestamp expected;
  };
  for (const auto& c : std::vector<Case>{{"01.01.1970 00:00:01", at(1)},
                                         {"31.12.1969 23:59:59", at(-1)},
                                         {"05.03.2024 14:07:00", at(1709647620)},
                                         {"5.3.2024 14:07:00", at(1709647620)},
                                         {"29.02.2024 23:59:59", at(1709251199)}}) {
    const auto parsed =
        parse_value_for_type(attribute_of(AttributeType::TimeStamp), 34, AttributeData{c.text}, 56);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, (NewFeatureAttributeValue{12, 34, c.expected, 56})) << c.text;
  }
  const auto epoch = parse_value_for_type(attribute_of(AttributeType::TimeStamp), 1,
                                          AttributeData{std::string("31.12.1969 23:59:59")}, 2);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(stored_text(epoch->value), "{\"TimeStamp\":{\"milliseconds_since_unix_epoch\":-1000}}");
}

TEST(ParseValueForType, TimestampTextsThatDoNotMatchFail) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"2024-03-05 14:07:00", "The timestamp text holds an unexpected character"},
      {"05.03.2024 14:07", "The timestamp text ends too early"},
      {"05.03.2024 14:07:00.5", "The timestamp text goes on after the seconds"},
      {"05.03.2024 14:07:00 ", "The timestamp text goes on after the seconds"},
      {"31.02.2024 10:00:00", "The date of the timestamp text does not exist"},
      {"29.02.2023 10:00:00", "The date of the timestamp text does not exist"},
      {"05.13.2024 10:00:00", "A field of the timestamp text is out of range"},
      {"05.03.2024 24:00:00", "A field of the timestamp text is out of range"},
      {"05.03.2024 10:00:60", "A field of the timestamp text is out of range"},
      {"", "The timestamp text ends too early"},
      {"05.03.999999999 10:00:00", "Failed to parse timestamp"},
  };
  for (const auto& c : cases) {
    const auto parsed =
        parse_value_for_type(attribute_of(AttributeType::TimeStamp), 1, AttributeData{c.text}, 2);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().display(), c.message) << c.text;
  }
}

TEST(ParseValueForType, KindsAreCheckedAgainstTheAttributeType) {
  const std::vector<AttributeType> types = {AttributeType::Int,      AttributeType::Float,
                                            AttributeType::String,   AttributeType::Bool,
                                            AttributeType::Color,    AttributeType::Constrained,
                                            AttributeType::TimeStamp};
  // Per kind (NotSet, Integer, Float, String, Bool, Color, TimeStamp): the accepting types.
  const std::vector<std::pair<AttributeData, std::vector<AttributeType>>> kinds = {
      {NotSet{}, types},
      {std::int64_t{3}, {AttributeType::Int, AttributeType::Constrained}},
      {2.5, {AttributeType::Float, AttributeType::Constrained}},
      {std::string("12"), {AttributeType::String, AttributeType::Constrained}},
      {false, {AttributeType::Bool}},
      {Color{1, 0, 0, 0}, {AttributeType::Color}},
      {at(5), {AttributeType::TimeStamp}},
  };
  for (const auto& [value, accepting] : kinds) {
    for (const AttributeType type : types) {
      if (type == AttributeType::TimeStamp && std::holds_alternative<std::string>(value)) continue;
      const bool accepted = std::find(accepting.begin(), accepting.end(), type) != accepting.end();
      const auto parsed = parse_value_for_type(attribute_of(type, "depth"), 34, value, 56);
      EXPECT_EQ(parsed.has_value(), accepted)
          << diagnostic_text(value) << " for " << wuv::text::to_readable(type);
      if (parsed) {
        EXPECT_EQ(*parsed, (NewFeatureAttributeValue{12, 34, value, 56}));
      } else {
        const auto* mismatch = std::get_if<error::AttributeTypeMismatch>(
            parsed.error().root_as<error::DatabaseError>());
        ASSERT_NE(mismatch, nullptr);
        EXPECT_EQ(mismatch->attribute, "depth");
        EXPECT_EQ(mismatch->expected, feature_attribute::type_name(type));
        EXPECT_EQ(mismatch->got, diagnostic_text(value));
      }
    }
  }
}

TEST(ParseValueForType, MismatchMessagesNameAttributeValueAndType) {
  const auto integer = parse_value_for_type(attribute_of(AttributeType::Float, "depth"), 1,
                                            AttributeData{std::int64_t{3}}, 2);
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error().display(),
            "Mismatch in attribute types for depth: Got Integer(3), expected Float");
  const auto text = parse_value_for_type(attribute_of(AttributeType::Int, "count"), 1,
                                         AttributeData{std::string("12")}, 2);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(),
            "Mismatch in attribute types for count: Got String(\"12\"), expected Int");
}

TEST(ParseValueForType, EmptyTextIsAValueForTextAttributesOnly) {
  for (const AttributeType type : {AttributeType::String, AttributeType::Constrained}) {
    const auto parsed =
        parse_value_for_type(attribute_of(type), 1, AttributeData{std::string()}, 2);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(stored_text(parsed->value), "{\"String\":\"\"}");
  }
  EXPECT_FALSE(parse_value_for_type(attribute_of(AttributeType::TimeStamp), 1,
                                    AttributeData{std::string()}, 2));
}

// ---- Writes ------------------------------------------------------------------------------------

class AttributeValueWrites : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    connection_.emplace(migrated_connection());
    rows_.emplace(*connection_, postgres());
    user_.id = rows_->user("editor");
    user_.username = "editor";
    fc_ = rows_->feature_class(user_.id, "fc");
    geometry_ = rows_->geometry(fc_, "first name");
    other_geometry_ = rows_->geometry(fc_, "taken");
    version_ = rows_->version(geometry_);
    newer_version_ = rows_->version(geometry_);
    depth_ = attribute("depth", 1);
    oname_ = attribute("oname", 2);
  }
  void TearDown() override {
    rows_.reset();
    connection_.reset();
    MigratedBackendTest::TearDown();
  }

  Key attribute(const std::string& name, std::int16_t type) {
    return rows_->insert(
        "INSERT INTO feature_attributes (name, property_type, feature_class, "
        "ordering) VALUES ($1, $2, $3, 0)",
        {name, type, fc_});
  }

  std::vector<sv::Row> query(std::string sql, std::vector<sv::SqlValue> values = {}) {
    if (!postgres())
      for (char& ch : sql)
        if (ch == '$') ch = '?';
    sv::Statement s{std::move(sql), {}, false};
    for (auto& v : values) s.binds.push_back({std::move(v)});
    auto loaded = connection_->load(s);
    if (!loaded) throw std::runtime_error(loaded.error().display());
    return *loaded;
  }

  // feature_attribute, geometry, value, version of every value row, in key order.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (const auto& row : query("SELECT feature_attribute, geometry, value, version FROM "
                                 "feature_attribute_values ORDER BY feature_attribute, geometry, "
                                 "version"))
      out.push_back(std::to_string(*sv::int_at(row, 0)) + "/" +
                    std::to_string(*sv::int_at(row, 1)) + "/" + *sv::text_at(row, 2) + "/" +
                    std::to_string(*sv::int_at(row, 3)));
    return out;
  }
  std::string value_row(Key attribute, Key geometry, const std::string& json, Key version) {
    return std::to_string(attribute) + "/" + std::to_string(geometry) + "/" + json + "/" +
           std::to_string(version);
  }
  // geometry_id, feature_attribute_id, editing_user_id, value, version of every history row.
  std::vector<std::string> history() {
    std::vector<std::string> out;
    for (const auto& row :
         query("SELECT geometry_id, feature_attribute_id, editing_user_id, value, "
               "version FROM feature_attribute_histories ORDER BY id"))
      out.push_back(std::to_string(*sv::int_at(row, 0)) + "/" +
                    std::to_string(*sv::int_at(row, 1)) + "/" +
                    std::to_string(*sv::int_at(row, 2)) + "/" + *sv::text_at(row, 3) + "/" +
                    std::to_string(*sv::int_at(row, 4)));
    return out;
  }
  std::string history_row(Key geometry, Key attribute, const std::string& json, Key version) {
    return std::to_string(geometry) + "/" + std::to_string(attribute) + "/" +
           std::to_string(user_.id) + "/" + json + "/" + std::to_string(version);
  }
  std::string geometry_name(Key id) {
    return *sv::text_at(query("SELECT name FROM geometries WHERE id = $1", {id}).at(0), 0);
  }

  NewFeatureAttributeValue record(Key attribute, AttributeData value, Key version = 0) {
    return {attribute, geometry_, std::move(value), version == 0 ? version_ : version};
  }

  std::optional<DatabaseConnection> connection_;
  std::optional<helper::test_rows::TestRows> rows_;
  UserLibraryRemote user_;
  Key fc_ = 0, geometry_ = 0, other_geometry_ = 0, version_ = 0, newer_version_ = 0;
  Key depth_ = 0, oname_ = 0;
};

TEST_P(AttributeValueWrites, FirstWriteInsertsLaterWritesUpdateAndEveryWriteAddsHistory) {
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(insert_or_update(record(depth_, 1.5), user_, *connection_));
  EXPECT_EQ(values(),
            (std::vector<std::string>{value_row(depth_, geometry_, "{\"Float\":1.5}", version_)}));
  EXPECT_EQ(
      history(),
      (std::vector<std::string>{history_row(geometry_, depth_, "{\"Float\":1.5}", version_)}));

  ASSERT_TRUE(insert_or_update(record(depth_, 2.5), user_, *connection_));
  ASSERT_TRUE(insert_or_update(record(depth_, 2.5), user_, *connection_));
  EXPECT_EQ(values(),
            (std::vector<std::string>{value_row(depth_, geometry_, "{\"Float\":2.5}", version_)}));
  EXPECT_EQ(history(), (std::vector<std::string>{
                           history_row(geometry_, depth_, "{\"Float\":1.5}", version_),
                           history_row(geometry_, depth_, "{\"Float\":2.5}", version_),
                           history_row(geometry_, depth_, "{\"Float\":2.5}", version_)}));

  // A newer version gets a row of its own; the older one stays.
  ASSERT_TRUE(insert_or_update(record(depth_, NotSet{}, newer_version_), user_, *connection_));
  EXPECT_EQ(values(),
            (std::vector<std::string>{value_row(depth_, geometry_, "{\"Float\":2.5}", version_),
                                      value_row(depth_, geometry_, "\"NotSet\"", newer_version_)}));

  // The edit time is the server's clock at the write.
  const auto times = query("SELECT edit_time FROM feature_attribute_histories ORDER BY id");
  ASSERT_EQ(times.size(), 4u);
  const auto first = sv::timestamp_at(times[0], 0);
  ASSERT_TRUE(first) << first.error().display();
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(first->seconds, seconds(before));
  EXPECT_LE(first->seconds, seconds(after));
}

TEST_P(AttributeValueWrites, UnknownEditingUserLeavesTheStoredValueAsItWas) {
  ASSERT_TRUE(insert_or_update(record(depth_, 1.5), user_, *connection_));
  UserLibraryRemote stranger = user_;
  stranger.id = user_.id + 1000;
  EXPECT_FALSE(insert_or_update(record(depth_, 9.5), stranger, *connection_));
  EXPECT_FALSE(insert_or_update(record(oname_, std::string("x")), stranger, *connection_));
  EXPECT_EQ(values(),
            (std::vector<std::string>{value_row(depth_, geometry_, "{\"Float\":1.5}", version_)}));
  EXPECT_EQ(history().size(), 1u);
}

TEST_P(AttributeValueWrites, StoredTextOfNoValueFormCannotBeOverwritten) {
  rows_->run(
      "INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
      "VALUES ($1, $2, $3, $4)",
      {depth_, geometry_, std::string("{\"Number\":1}"), version_});
  EXPECT_FALSE(insert_or_update(record(depth_, 1.5), user_, *connection_));
  EXPECT_TRUE(history().empty());
}

TEST_P(AttributeValueWrites, ListIsWrittenAllOrNothingInOrder) {
  ASSERT_TRUE(insert_or_update_vec({}, user_, *connection_));
  EXPECT_TRUE(values().empty());

  // The same key twice: the later value stays, both writes are in the history.
  ASSERT_TRUE(insert_or_update_vec(
      {record(depth_, 1.0), record(oname_, std::string("a")), record(depth_, 2.0)}, user_,
      *connection_));
  EXPECT_EQ(values(), (std::vector<std::string>{
                          value_row(depth_, geometry_, "{\"Float\":2.0}", version_),
                          value_row(oname_, geometry_, "{\"String\":\"a\"}", version_)}));
  EXPECT_EQ(history().size(), 3u);

  // The third record names a version that does not exist: nothing of the list remains.
  const auto before_values = values();
  ASSERT_FALSE(insert_or_update_vec(
      {record(depth_, 5.0), record(oname_, std::string("b")),
       record(depth_, 6.0, newer_version_ + 1000), record(oname_, std::string("c"))},
      user_, *connection_));
  EXPECT_EQ(values(), before_values);
  EXPECT_EQ(history().size(), 3u);
}

TEST_P(AttributeValueWrites, TextValueRenamesTheGeometryWithItsNameAttribute) {
  ASSERT_TRUE(update_string_value(record(oname_, std::string("renamed")), user_, *connection_));
  EXPECT_EQ(geometry_name(geometry_), "renamed");
  EXPECT_EQ(values(), (std::vector<std::string>{
                          value_row(oname_, geometry_, "{\"String\":\"renamed\"}", version_)}));
  EXPECT_EQ(history(), (std::vector<std::string>{
                           history_row(geometry_, oname_, "{\"String\":\"renamed\"}", version_)}));
}

TEST_P(AttributeValueWrites, TextValueWriteChangesNothingWhenAnyPartFails) {
  const auto record_of = [&](AttributeData value, Key geometry) {
    return NewFeatureAttributeValue{oname_, geometry, std::move(value), version_};
  };
  const auto not_text =
      update_string_value(record_of(std::int64_t{5}, geometry_), user_, *connection_);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().display(),
            "Mismatch in attribute types for NewFeatureAttributeValue { feature_attribute: " +
                std::to_string(oname_) + ", geometry: " + std::to_string(geometry_) +
                ", value: Integer(5), version: " + std::to_string(version_) +
                " }: Got Something else, expected String");
  // A name another geometry of the class has, an empty name (stored as NULL), no geometry.
  EXPECT_FALSE(
      update_string_value(record_of(std::string("taken"), geometry_), user_, *connection_));
  EXPECT_FALSE(update_string_value(record_of(std::string(), geometry_), user_, *connection_));
  EXPECT_FALSE(update_string_value(record_of(std::string("ghost"), other_geometry_ + 1000), user_,
                                   *connection_));
  // The value write fails after the rename: the rename is undone with it.
  UserLibraryRemote stranger = user_;
  stranger.id = user_.id + 1000;
  EXPECT_FALSE(
      update_string_value(record_of(std::string("new"), geometry_), stranger, *connection_));
  EXPECT_EQ(geometry_name(geometry_), "first name");
  EXPECT_TRUE(values().empty());
  EXPECT_TRUE(history().empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(AttributeValueWrites);

}  // namespace
}  // namespace wuv_database::core::feature_attribute_value
