#include "wuv/text.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace wuv::text_test {
namespace {

using text::Options;
using text::to_readable;

struct Point2 {
  double x = 0;
  double y = 0;
};
WUV_TEXT_NAMED_LIST(Point2, x, y)

struct Segment2 {
  Point2 origin;
  Point2 destination;
};
WUV_TEXT_RECORD(Segment2, origin, destination)

struct Inner {
  int value = 0;
};
WUV_TEXT_RECORD(Inner, value)

struct Middle {
  Inner inner;
};
WUV_TEXT_RECORD(Middle, inner)

struct Outer {
  Middle middle;
};
WUV_TEXT_RECORD(Outer, middle)

struct Empty {};
WUV_TEXT_RECORD(Empty)

struct Holder {
  std::vector<int> items;
  std::map<std::string, int> names;
  std::string label;
};
WUV_TEXT_RECORD(Holder, items, names, label)

struct Existing {
  int value = 0;
};
WUV_TEXT_TUPLE(Existing, value)

enum class PolygonType { Outer, Inner };
WUV_TEXT_ENUM(PolygonType, Outer, Inner)

enum class Small : char { A = 'a' };
WUV_TEXT_ENUM(Small, A)

// A text that ends in a line feed, as a hand-written text may.
struct EndsInLineFeed {};
void write_readable(text::Formatter& f, const EndsInLineFeed&) { f.write("x\n"); }

struct Wrapped {
  EndsInLineFeed first;
  int second = 2;
};
WUV_TEXT_RECORD(Wrapped, first, second)

struct WrappedTwice {
  Wrapped wrapped;
};
WUV_TEXT_RECORD(WrappedTwice, wrapped)

// Tagged union: each alternative prints under its own name.
struct Contained {};
WUV_TEXT_RECORD(Contained)
struct Moved {
  Point2 to;
  std::optional<std::string> note;
};
WUV_TEXT_RECORD(Moved, to, note)
using Change = std::variant<Contained, Existing, Moved>;

// An interface prints through the object behind it.
struct Shape {
  virtual ~Shape() = default;
  virtual void write_readable(text::Formatter& f) const = 0;
};
struct Circle final : Shape {
  double radius = 1.5;
  void write_readable(text::Formatter& f) const override {
    text::RecordText(f, "Circle").field("radius", radius).finish();
  }
};

struct Wide {
  int f01 = 1, f02 = 2, f03 = 3, f04 = 4, f05 = 5, f06 = 6, f07 = 7, f08 = 8, f09 = 9, f10 = 10;
  int f11 = 11, f12 = 12, f13 = 13, f14 = 14, f15 = 15, f16 = 16, f17 = 17, f18 = 18, f19 = 19;
  int f20 = 20, f21 = 21, f22 = 22, f23 = 23, f24 = 24, f25 = 25, f26 = 26, f27 = 27, f28 = 28;
  int f29 = 29, f30 = 30;
};
WUV_TEXT_RECORD(Wide, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15,
                f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30)

struct FixedName {
  char code[4];
};
WUV_TEXT_RECORD(FixedName, code)

template <class F>
std::string float_text(F value, Options options = {}) {
  fmt::memory_buffer out;
  text::write_float(out, value, options);
  return fmt::to_string(out);
}

Options with_precision(int precision) {
  Options options;
  options.precision = precision;
  return options;
}

Options with_sign() {
  Options options;
  options.sign = true;
  return options;
}

struct TextCase {
  std::string actual;
  std::string expected;
};

void expect_table(const std::vector<TextCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

TEST(ReadableText, FloatsFollowTheFloatRule) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  expect_table({
      {float_text(1e16), "1e16"},
      {float_text(9999999999999998.0), "9999999999999998.0"},
      {float_text(1e15), "1000000000000000.0"},
      {float_text(0.0001), "0.0001"},
      {float_text(1e-5), "1e-5"},
      {float_text(2.5e-5), "2.5e-5"},
      {float_text(-2e-7), "-2e-7"},
      {float_text(1.0), "1.0"},
      {float_text(-2.5), "-2.5"},
      {float_text(0.0), "0.0"},
      {float_text(-0.0), "-0.0"},
      {float_text(0.1), "0.1"},
      {float_text(123456.789), "123456.789"},
      {float_text(1.5e300), "1.5e300"},
      {float_text(5e-324), "5e-324"},
      {float_text(std::numeric_limits<double>::max()), "1.7976931348623157e308"},
      {float_text(nan), "NaN"},
      {float_text(-nan), "NaN"},
      {float_text(inf), "inf"},
      {float_text(-inf), "-inf"},
      {float_text(0.1f), "0.1"},
      {float_text(1e16f), "1e16"},
      {float_text(16777216.0f), "16777216.0"},
      {float_text(-0.0f), "-0.0"},
      {float_text(std::numeric_limits<float>::max()), "3.4028235e38"},
      {float_text(0.125, with_precision(2)), "0.12"},
      {float_text(2.5, with_precision(2)), "2.50"},
      {float_text(2.5, with_precision(0)), "2"},
      {float_text(1e16, with_precision(1)), "10000000000000000.0"},
      {float_text(-0.0, with_precision(3)), "-0.000"},
      {float_text(0.1f, with_precision(9)), "0.100000001"},
      {float_text(nan, with_precision(2)), "NaN"},
      {float_text(1.0, with_sign()), "+1.0"},
      {float_text(0.0, with_sign()), "+0.0"},
      {float_text(-1.0, with_sign()), "-1.0"},
      {float_text(inf, with_sign()), "+inf"},
      {float_text(nan, with_sign()), "NaN"},
  });
}

TEST(ReadableText, LargePrecisionWritesEveryDigit) {
  const std::string text = float_text(std::numeric_limits<double>::max(), with_precision(400));
  ASSERT_EQ(text.size(), 309u + 1u + 400u);
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  EXPECT_EQ(text.substr(309), "." + std::string(400, '0'));
}

// Whatever the layout, the digits must read back to the same value.
TEST(ReadableText, FloatTextsReadBackExactly) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;

    float single;
    const auto single_bits = static_cast<std::uint32_t>(bits);
    std::memcpy(&single, &single_bits, sizeof single);
    if (!std::isfinite(single)) continue;
    const std::string single_text = float_text(single);
    const float single_back = std::strtof(single_text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&single_back, &single, sizeof single), 0) << single_text;
  }
}

TEST(ReadableText, StringsAreQuotedAndEscaped) {
  expect_table({
      {to_readable(std::string("a\"b\\c\n")), R"("a\"b\\c\n")"},
      {to_readable(std::string("a\"b\\c\n"), true), R"("a\"b\\c\n")"},
      {to_readable(std::string("e\u0301")), R"("e\u{301}")"},
      {to_readable(std::string("\u00a0")), R"("\u{a0}")"},
      {to_readable(std::string("\U0001F600")), "\"\U0001F600\""},
      {to_readable(std::string("caf\u00e9 \u4e00\uac00\U00020000")), "\"caf\u00e9 \u4e00\uac00\U00020000\""},
      {to_readable(std::string("a\0b", 3)), R"("a\0b")"},
      {to_readable(std::string("\x7f")), R"("\u{7f}")"},
      {to_readable(std::string("\x01\x1b")), R"("\u{1}\u{1b}")"},
      {to_readable(std::string("\r\t")), R"("\r\t")"},
      {to_readable(std::string("it's")), R"("it's")"},
      {to_readable(std::string("a\u200db")), R"("a\u{200d}b")"},
      {to_readable(std::string("\u2028\u3000 ")), R"("\u{2028}\u{3000} ")"},
      {to_readable(std::string("\ue000")), R"("\u{e000}")"},
      {to_readable(std::string("\u0378")), R"("\u{378}")"},
      {to_readable(std::string("\U0010FFFF")), R"("\u{10ffff}")"},
      {to_readable(std::string("\ufe0f")), R"("\u{fe0f}")"},
      {to_readable(std::string("")), R"("")"},
      {to_readable(std::string_view("view")), R"("view")"},
      {to_readable("literal"), R"("literal")"},
  });
}

// Ill-formed UTF-8 shows its bytes; the text never reads past the end.
TEST(ReadableText, InvalidUtf8PrintsEachBadByte) {
  expect_table({
      {to_readable(std::string("\xff")), R"("\xff")"},
      {to_readable(std::string("a\xc3")), R"("a\xc3")"},
      {to_readable(std::string("\xe2\x82" "A")), R"("\xe2\x82A")"},
      {to_readable(std::string("\xc0\xaf")), R"("\xc0\xaf")"},
      {to_readable(std::string("\xed\xa0\x80")), R"("\xed\xa0\x80")"},
      {to_readable(std::string("\xf4\x90\x80\x80")), R"("\xf4\x90\x80\x80")"},
      {to_readable(std::string("\x80\xc3\xa9")), "\"\\x80\u00e9\""},
  });
}

// Whatever the bytes, a string's text stays on one line and holds no raw control character.
TEST(ReadableText, ArbitraryBytesGiveOneCleanLine) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    const std::string text = to_readable(bytes, true);
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.front(), '"');
    ASSERT_EQ(text.back(), '"');
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      ASSERT_TRUE(b >= 0x20 && b != 0x7f) << text;
    }
  }
}

TEST(ReadableText, PrintableTableBoundaries) {
  struct Case {
    char32_t c;
    bool printable;
  };
  const Case cases[] = {
      {U' ', true},       {U'~', true},        {0x1f, false},      {0x7f, false},
      {0x9f, false},      {0xa0, false},       {0xa1, true},       {0x2ff, true},
      {0x300, false},     {0x36f, false},      {0x370, true},      {0xad, false},
      {0x3400, true},     {0x4dbf, true},      {0xd800, false},    {0xdfff, false},
      {0xe000, false},    {0xf8ff, false},     {0xf900, true},     {0x1f600, true},
      {0xe0001, false},   {0x10ffff, false},   {0x110000, false},  {0xffffffff, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::is_printable(c.c), c.printable) << std::hex << static_cast<std::uint32_t>(c.c);
}

TEST(ReadableText, OptionalsKeepEveryLayer) {
  const std::optional<std::optional<int>> some_none = std::optional<int>();
  const std::vector<std::optional<int>> list = {1, std::nullopt};
  expect_table({
      {to_readable(some_none), "Some(None)"},
      {to_readable(std::optional<int>()), "None"},
      {to_readable(list), "[Some(1), None]"},
      {to_readable(std::optional<int>(1), true), "Some(\n    1,\n)"},
      {to_readable(list, true), "[\n    Some(\n        1,\n    ),\n    None,\n]"},
  });
}

TEST(ReadableText, SegmentPrintsInBothForms) {
  const Segment2 segment{{0.0, 1.0}, {2.0, 3.0}};
  EXPECT_EQ(to_readable(segment),
            "Segment2 { origin: Point2 [0.0, 1.0], destination: Point2 [2.0, 3.0] }");
  EXPECT_EQ(to_readable(segment, true),
            "Segment2 {\n"
            "    origin: Point2 [\n"
            "        0.0,\n"
            "        1.0,\n"
            "    ],\n"
            "    destination: Point2 [\n"
            "        2.0,\n"
            "        3.0,\n"
            "    ],\n"
            "}");
  EXPECT_EQ(fmt::format("{}", dbg(segment)), to_readable(segment));
  EXPECT_EQ(fmt::format("{:#}", dbg(segment)), to_readable(segment, true));
}

TEST(ReadableText, NestedRecordsIndentFourSpacesPerLevel) {
  EXPECT_EQ(to_readable(Outer{}), "Outer { middle: Middle { inner: Inner { value: 0 } } }");
  EXPECT_EQ(to_readable(Outer{{{7}}}, true),
            "Outer {\n"
            "    middle: Middle {\n"
            "        inner: Inner {\n"
            "            value: 7,\n"
            "        },\n"
            "    },\n"
            "}");
}

TEST(ReadableText, FieldEndingInLineFeedLeavesNextFieldAligned) {
  EXPECT_EQ(to_readable(WrappedTwice{}, true),
            "WrappedTwice {\n"
            "    wrapped: Wrapped {\n"
            "        first: x\n"
            "        ,\n"
            "        second: 2,\n"
            "    },\n"
            "}");
}

TEST(ReadableText, EmptyContainersStayOnOneLine) {
  EXPECT_EQ(to_readable(Holder{}), R"(Holder { items: [], names: {}, label: "" })");
  EXPECT_EQ(to_readable(Holder{}, true),
            "Holder {\n"
            "    items: [],\n"
            "    names: {},\n"
            "    label: \"\",\n"
            "}");
  const Holder full{{1, 2}, {{"b", 2}, {"a", 1}}, "line\nbreak"};
  EXPECT_EQ(to_readable(full), R"(Holder { items: [1, 2], names: {"a": 1, "b": 2}, label: "line\nbreak" })");
  EXPECT_EQ(to_readable(full, true),
            "Holder {\n"
            "    items: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    names: {\n"
            "        \"a\": 1,\n"
            "        \"b\": 2,\n"
            "    },\n"
            "    label: \"line\\nbreak\",\n"
            "}");
}

TEST(ReadableText, UnitsTuplesAndEnums) {
  expect_table({
      {to_readable(Empty{}), "Empty"},
      {to_readable(Empty{}, true), "Empty"},
      {to_readable(Existing{42}), "Existing(42)"},
      {to_readable(Existing{42}, true), "Existing(\n    42,\n)"},
      {to_readable(PolygonType::Inner), "Inner"},
      {to_readable(static_cast<PolygonType>(7)), "7"},
      {to_readable(static_cast<PolygonType>(-3)), "-3"},
      {to_readable(Small::A), "A"},
      {to_readable(static_cast<Small>('b')), "98"},
      {to_readable(std::tuple<>()), "()"},
      {to_readable(std::tuple<int, std::string, bool>(1, "a", true)), R"((1, "a", true))"},
      {to_readable(std::pair<Existing, PolygonType>({1}, PolygonType::Outer)), "(Existing(1), Outer)"},
      {to_readable(std::pair<int, bool>(1, false), true), "(\n    1,\n    false,\n)"},
  });
}

TEST(ReadableText, VariantPrintsTheActiveAlternative) {
  expect_table({
      {to_readable(Change(Contained{})), "Contained"},
      {to_readable(Change(Existing{3})), "Existing(3)"},
      {to_readable(Change(Moved{{1.0, 2.0}, "far"})), R"(Moved { to: Point2 [1.0, 2.0], note: Some("far") })"},
      {to_readable(std::vector<Change>{Contained{}, Existing{1}}), "[Contained, Existing(1)]"},
  });
}

TEST(ReadableText, ListsAndMapsNestInTheAlternateForm) {
  const std::vector<std::vector<int>> lists = {{1, 2}, {}};
  const std::map<std::string, Inner> map = {{"k", Inner{1}}};
  const std::unordered_map<int, std::string> hashed = {{5, "five"}};
  const std::array<int, 3> array = {1, 2, 3};
  const int c_array[] = {4, 5};
  const std::vector<bool> bits = {true, false};
  expect_table({
      {to_readable(lists), "[[1, 2], []]"},
      {to_readable(lists, true), "[\n    [\n        1,\n        2,\n    ],\n    [],\n]"},
      {to_readable(map), R"({"k": Inner { value: 1 }})"},
      {to_readable(map, true), "{\n    \"k\": Inner {\n        value: 1,\n    },\n}"},
      {to_readable(std::map<int, int>()), "{}"},
      {to_readable(std::map<int, int>(), true), "{}"},
      {to_readable(hashed), R"({5: "five"})"},
      {to_readable(array), "[1, 2, 3]"},
      {to_readable(std::span<const int>(c_array)), "[4, 5]"},
      {to_readable(c_array), "[4, 5]"},
      {to_readable(bits), "[true, false]"},
      {to_readable(std::vector<std::string>{"a", "b"}, true), "[\n    \"a\",\n    \"b\",\n]"},
  });
}

TEST(ReadableText, HandlesPrintWhatTheyLeadTo) {
  const auto shared = std::make_shared<Inner>(Inner{5});
  const int number = 9;
  const std::shared_ptr<const Shape> shape = std::make_shared<Circle>();
  const char* null_text = nullptr;
  expect_table({
      {to_readable(shared), "Inner { value: 5 }"},
      {to_readable(std::shared_ptr<Inner>()), "None"},
      {to_readable(std::make_unique<Existing>(Existing{2})), "Existing(2)"},
      {to_readable(std::unique_ptr<int>()), "None"},
      {to_readable(std::cref(number)), "9"},
      {to_readable(shape), "Circle { radius: 1.5 }"},
      {to_readable(null_text), "None"},
      {to_readable(FixedName{{'a', 'b', 'c', 'd'}}), R"(FixedName { code: "abcd" })"},
      {to_readable(FixedName{{'a', '\0', 'c', 'd'}}), R"(FixedName { code: "a" })"},
  });
}

TEST(ReadableText, IntegersFollowTheRequestedBase) {
  const std::int8_t minus_one = -1;
  expect_table({
      {fmt::format("{}", dbg(minus_one)), "-1"},
      {fmt::format("{:x}", dbg(minus_one)), "ff"},
      {fmt::format("{:#x}", dbg(minus_one)), "0xff"},
      {fmt::format("{:X}", dbg(std::uint8_t{255})), "FF"},
      {fmt::format("{:#X}", dbg(std::uint8_t{255})), "0xFF"},
      {fmt::format("{:x}", dbg(std::int16_t{-2})), "fffe"},
      {fmt::format("{:x}", dbg(0)), "0"},
      {fmt::format("{:x}", dbg(std::numeric_limits<std::int64_t>::min())), "8000000000000000"},
      {fmt::format("{}", dbg(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808"},
      {fmt::format("{}", dbg(std::numeric_limits<std::int8_t>::min())), "-128"},
      {fmt::format("{}", dbg(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615"},
      {fmt::format("{:+}", dbg(5)), "+5"},
      {fmt::format("{:x}", dbg(Inner{255})), "Inner { value: ff }"},
      {fmt::format("{:#x}", dbg(Inner{255})), "Inner {\n    value: 0xff,\n}"},
      {fmt::format("{:.2}", dbg(0.125)), "0.12"},
      {fmt::format("{:+.1}", dbg(std::vector<double>{1.0, -1.0})), "[+1.0, -1.0]"},
      {fmt::format("{} {}", dbg(true), dbg(false)), "true false"},
  });
}

TEST(ReadableText, RejectsUnknownFormatSpecs) {
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:q}"), dbg(1)), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:10}"), dbg(1)), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:.}"), dbg(1.0)), fmt::format_error);
}

TEST(ReadableText, RecordMacroTakesManyFields) {
  std::string expected = "Wide { ";
  for (int i = 1; i <= 30; ++i) expected += fmt::format("{}f{:02}: {}", i == 1 ? "" : ", ", i, i);
  expected += " }";
  EXPECT_EQ(to_readable(Wide{}), expected);
}

TEST(ReadableText, IndentationAppliesToEveryLineOfNestedText) {
  fmt::memory_buffer out;
  Options alternate;
  alternate.alternate = true;
  text::Formatter f(out, alternate);
  f.write("a\n");
  {
    text::IndentWriter level1(f);
    f.write("b\n\nc");
    f.write("d\n");
    text::IndentWriter level2(f);
    f.write("e\n");
  }
  f.write("f");
  EXPECT_EQ(fmt::to_string(out), "a\n    b\n    \n    cd\n        e\nf");
}

} // namespace
} // namespace wuv::text_test
