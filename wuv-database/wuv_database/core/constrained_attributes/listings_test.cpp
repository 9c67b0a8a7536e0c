#include "wuv_database/core/constrained_attributes/listings.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "wuv_database/core/constrained_attributes.hpp"

namespace wuv_database::core::constrained_attributes {
namespace {

using namespace std::chrono_literals;
using feature_attribute_value::AttributeData;
using feature_attribute_value::FeatureAttribute;
using feature_attribute_value::KeyLookup;
using feature_attribute_value::LoadedValueRow;
using feature_attribute_value::ResolvedValue;
using T = ConstrainedDatatype;

template <class R>
R run(asio::awaitable<R> task) {
  asio::io_context io;
  std::optional<R> out;
  auto body = [](asio::awaitable<R> t, std::optional<R>& o) -> asio::awaitable<void> {
    o.emplace(co_await std::move(t));
  };
  asio::co_spawn(io, body(std::move(task), out), asio::detached);
  for (int i = 0; i < 1'000 && !out; ++i) {
    io.restart();
    io.run_one_for(5ms);
  }
  if (!out) throw std::runtime_error("the call did not finish");
  return std::move(*out);
}

ConstrainedAttributeField field(Key id, std::string column, ConstrainedDatatype type) {
  ConstrainedAttributeField f;
  f.id = id;
  f.feature_attribute_id = 1;
  f.constrained_table = 7;
  f.value_column_name = std::move(column);
  f.value_datatype = type;
  return f;
}

FeatureAttribute attribute(Key id, std::string name, Key table = 0,
                           std::vector<ConstrainedAttributeField> fields = {}) {
  FeatureAttribute a;
  a.id = id;
  a.name = std::move(name);
  if (table != 0) {
    a.constrained_data = ConstrainedData{};
    a.constrained_data->constrained_table.id = table;
    a.constrained_data->constrained_fields = std::move(fields);
  }
  return a;
}

// Answers each key with the values of `rows` (by table id and key text) and records the calls.
struct FakeTables {
  std::map<std::pair<Key, std::string>, std::vector<std::optional<ConstrainedValue>>> rows;
  std::vector<std::string> calls;

  static asio::awaitable<wuv::Result<std::vector<FieldValue>>> answer(
      wuv::Result<std::vector<FieldValue>> result) {
    co_return result;
  }

  KeyLookup lookup() {
    return [this](const ConstrainedData& data, std::optional<ConstrainedValue> key) {
      const std::string key_text = key ? value_to_text(*key) : "none";
      calls.push_back(std::to_string(data.constrained_table.id) + ":" + key_text);
      std::vector<FieldValue> out;
      if (!key) {
        for (const auto& f : data.constrained_fields) out.emplace_back(f, std::nullopt);
        return answer(out);
      }
      const auto found = rows.find({data.constrained_table.id, key_text});
      if (found == rows.end()) return answer(std::unexpected(wuv::Report::message("Record not found")));
      for (std::size_t i = 0; i < data.constrained_fields.size(); ++i)
        out.emplace_back(data.constrained_fields[i], found->second.at(i));
      return answer(out);
    };
  }
};

// "row:name=value" per entry, "*" marking loaded values.
std::vector<std::string> texts(const std::vector<ResolvedValue>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(std::to_string(e.row) + ":" + e.attribute.name + "=" +
                  wuv::text::to_readable(e.value) + (e.from_constraint ? "*" : ""));
  return out;
}

TEST(AppendConstrainedValues, StoredValuesFirstThenEachRowsColumnsAndColour) {
  const std::vector<ConstrainedAttributeField> rock_fields{field(1, "name", T::Text),
                                                           field(2, "density", T::Double)};
  const std::vector<ConstrainedAttributeField> soil_fields{
      field(3, "red", T::ColorRed), field(4, "label", T::Text), field(5, "alpha", T::ColorAlpha)};
  FakeTables tables;
  tables.rows[{7, "1"}] = {String{"granite"}, Float{2.75}};
  tables.rows[{7, "2"}] = {String{"basalt"}, std::nullopt};
  tables.rows[{9, "clay"}] = {Integer{255}, String{"Clay"}, Float{0.5}};

  const std::vector<LoadedValueRow> rows{
      {attribute(10, "plain"), AttributeData{std::string("x")}},
      {attribute(11, "rock", 7, rock_fields), AttributeData{std::int64_t{1}}},
      {attribute(12, "soil", 9, soil_fields), AttributeData{std::string("clay")}},
      // No stored value: listed once, nothing looked up.
      {attribute(11, "rock", 7, rock_fields), std::nullopt},
      {attribute(11, "rock", 7, rock_fields), AttributeData{std::int64_t{2}}},
      // NotSet: looked up without a key, giving absent values.
      {attribute(12, "soil", 9, soil_fields), AttributeData{wuv_geometry::types::NotSet{}}},
  };
  const auto listed = run(append_constrained_values(rows, tables.lookup()));
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(texts(*listed),
            (std::vector<std::string>{
                "0:plain=String(\"x\")", "1:rock=Integer(1)", "2:soil=String(\"clay\")",
                "3:rock=NotSet", "4:rock=Integer(2)", "5:soil=NotSet",
                // Groups in order of first use, rows in row order, fields in field order.
                "1:rock=String(\"granite\")*", "1:rock=Float(2.75)*",
                "4:rock=String(\"basalt\")*", "4:rock=NotSet*",
                "2:soil=String(\"Clay\")*",
                "2:soil=Color(Color { a: 0.5, r: 1.0, g: 0.8, b: 0.8 })*",
                "5:soil=NotSet*",
                "5:soil=Color(Color { a: 1.0, r: 0.8, g: 0.8, b: 0.8 })*"}));
  EXPECT_EQ(tables.calls, (std::vector<std::string>{"7:1", "7:2", "9:clay", "9:none"}));
}

TEST(AppendConstrainedValues, AnyFailureFailsTheWholeListing) {
  const std::vector<ConstrainedAttributeField> fields{field(1, "name", T::Text)};
  struct Case {
    std::string name;
    AttributeData stored;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"colour key", Color{1.0F, 1.0F, 0.0F, 0.0F},
       "Invalid key for a constrained attribute: Color(Color { a: 1.0, r: 1.0, g: 0.0, b: 0.0 })"},
      {"time stamp key", wuv::Timestamp{60, 0},
       "Invalid key for a constrained attribute: TimeStamp(1970-01-01T00:01:00Z)"},
      {"key without a row", std::int64_t{3}, "Record not found"},
  };
  for (const Case& c : cases) {
    FakeTables tables;
    tables.rows[{7, "1"}] = {String{"granite"}};
    const auto listed =
        run(append_constrained_values({{attribute(11, "rock", 7, fields), AttributeData{std::int64_t{1}}},
                                       {attribute(11, "rock", 7, fields), c.stored}},
                                      tables.lookup()));
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().display(), c.failure) << c.name;
  }

  // Unreadable hex text in a colour column.
  FakeTables tables;
  tables.rows[{7, "1"}] = {String{"#12345"}};
  const auto bad_colour = run(append_constrained_values(
      {{attribute(11, "rock", 7, {field(1, "hex", T::ColorHex)}), AttributeData{std::int64_t{1}}}},
      tables.lookup()));
  ASSERT_FALSE(bad_colour);
  EXPECT_EQ(bad_colour.error().display(), "Invalid hex code: #12345");
}

} // namespace
} // namespace wuv_database::core::constrained_attributes
