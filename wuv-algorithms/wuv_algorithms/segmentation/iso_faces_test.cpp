#include "wuv_algorithms/segmentation/iso_faces.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/attribute_key.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_algorithms::segmentation::iso_faces {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
namespace props = wuv_geometry::properties;
using bg::AttributeEntry;
using props::PropertyValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

PropertyValue I(std::optional<std::int64_t> v) { return PropertyValue(v); }
PropertyValue F64(std::optional<double> v) { return PropertyValue(v); }
PropertyValue F32(std::optional<float> v) { return PropertyValue(v); }
PropertyValue B(std::optional<bool> v) { return PropertyValue(v); }
PropertyValue S(std::optional<std::string> v) { return PropertyValue(std::move(v)); }

// A cell property; all values must be of one kind.
bg::RawPropertyKind property(std::string name, std::vector<PropertyValue> values) {
  props::PropertyContainer data =
      props::new_container(values.empty() ? props::PropertyKind::Float64
                                          : props::kind_of(values.front()));
  for (auto& v : values) EXPECT_TRUE(props::push_value(data, std::move(v)));
  return bg::RawPropertyKind{props::PropertyAttachment::Primitive,
                             bg::RawProperty{std::move(name), std::move(data)}};
}

bg::RawPropertyKind values(std::vector<PropertyValue> v) { return property("por", std::move(v)); }

AttributeEntry text_attribute(std::string key, std::string value) {
  return {wuv_geometry::attribute_key::parse(key), std::move(value)};
}

std::vector<std::uint8_t> be_word(std::uint32_t w) {
  return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}

// nx x ny x nz unit cells with node (i, j, k) at (i, j, k); `words` are node flag words.
BufferedSGrid grid(std::array<std::int64_t, 3> cells, std::vector<bg::RawPropertyKind> properties,
                   std::vector<AttributeEntry> attributes = {},
                   std::optional<std::vector<std::uint32_t>> words = std::nullopt) {
  std::vector<bg::Point> points;
  for (std::int64_t k = 0; k <= cells[2]; ++k)
    for (std::int64_t j = 0; j <= cells[1]; ++j)
      for (std::int64_t i = 0; i <= cells[0]; ++i)
        points.push_back(bg::Point{double(i), double(j), double(k)});
  bg::CommonData metadata;
  metadata.name = "grid";
  metadata.properties = std::move(properties);
  metadata.attributes = std::move(attributes);
  metadata.origin = bg::Point{100, 200, 300};
  metadata.temporal_z_axis = true;
  auto made = bg::new_sgrid(std::move(metadata),
                            bg::GridBound{{0, 0, 0}, {cells[0] + 1, cells[1] + 1, cells[2] + 1}},
                            std::move(points), std::nullopt, words.has_value(),
                            wuv_geometry::s_grids::split_nodes::new_split_nodes(), {}, false);
  EXPECT_TRUE(made) << made.error().full();
  if (words) {
    for (const std::uint32_t w : *words) EXPECT_TRUE(bg::push_node_flag(*made, be_word(w)));
  }
  return std::move(*made);
}

constexpr Rgb kRed{1.0F, 0.0F, 0.0F};
constexpr Rgb kGreen{0.0F, 1.0F, 0.0F};
constexpr Rgb kGrey{0.5F, 0.5F, 0.5F};

SectionColormap segments_10_20() {
  return SectionColormap{"facies", "por*", Segments{{10.0, 20.0}, {kRed, kGreen}}, kGrey, false};
}

SectionColormap sand_clay() {
  Quanta quanta;
  quanta.entries.emplace("1", QuantumEntry{"sand", 0, kRed});
  quanta.entries.emplace("2", QuantumEntry{"clay", 1, kGreen});
  return SectionColormap{"lith", "por*", std::move(quanta), kGrey, true};
}

std::vector<TriangleMesh> meshes_of(const BufferedSGrid& sgrid, const SectionColormap& colormap) {
  auto result = convert_to_property_isofaces(sgrid, colormap);
  if (!result) {
    ADD_FAILURE() << result.error().full();
    return {};
  }
  auto* meshes = std::get_if<std::vector<TriangleMesh>>(&*result);
  if (meshes == nullptr) {
    ADD_FAILURE() << "stopped at the vertex limit";
    return {};
  }
  return std::move(*meshes);
}

std::vector<std::string> names(const std::vector<TriangleMesh>& meshes) {
  std::vector<std::string> out;
  for (const auto& m : meshes) out.push_back(m.metadata.name);
  return out;
}

// "key=ReadableValue" per attribute, in order.
std::vector<std::string> attribute_texts(const TriangleMesh& mesh) {
  std::vector<std::string> out;
  for (const auto& [key, value] : mesh.metadata.attributes)
    out.push_back(
        fmt::format("{}={}", wuv_geometry::attribute_key::key_text(key), wuv::dbg(value)));
  return out;
}

std::string error_of(const BufferedSGrid& sgrid, const SectionColormap& colormap) {
  auto result = convert_to_property_isofaces(sgrid, colormap);
  return result ? "no error" : result.error().display();
}

// ---- Property selection -----------------------------------------------------------------

struct SelectionCase {
  std::string regex;
  std::vector<std::string> properties;
  std::string selected; // empty: no property matches
};

TEST(IsoFaces, SelectsTheFirstPropertyMatchingThePatterns) {
  const SelectionCase cases[] = {
      {"por*;perm?", {"Porosity", "perm12", "porosity", "perm1"}, "porosity"},
      {"por*;perm?", {"Porosity", "perm12", "perm1", "porosity"}, "perm1"},
      {"por*;perm?", {"Porosity", "perm12"}, ""},
      {"a*b", {"abb", "axb"}, "axb"},
      {"*ab", {"aab", "xab"}, "xab"},
      {"*b", {"abab", "ab"}, "ab"},
      {"a*b*c", {"axxbyybzc"}, "axxbyybzc"},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.regex + " " + fmt::format("{}", fmt::join(c.properties, ",")));
    std::vector<bg::RawPropertyKind> properties;
    for (const auto& name : c.properties) properties.push_back(property(name, {F64(5.0)}));
    SectionColormap colormap = segments_10_20();
    colormap.regex = c.regex;
    const BufferedSGrid sgrid = grid({1, 1, 1}, std::move(properties));
    if (c.selected.empty()) {
      EXPECT_EQ(error_of(sgrid, colormap), "No matching property for colormap facies found");
      continue;
    }
    const auto meshes = meshes_of(sgrid, colormap);
    ASSERT_EQ(meshes.size(), 1U);
    EXPECT_THAT(attribute_texts(meshes[0]),
                ::testing::Contains(fmt::format("property name=String(\"{}\")", c.selected)));
  }
}

// ---- Classes of values -------------------------------------------------------------------

struct ClassCase {
  std::string what;
  PropertyValue value;
  std::string mesh;
};

// A single cell: its six outer faces all go to its class mesh, the rest are dropped.
void expect_classes(const SectionColormap& colormap, const std::vector<ClassCase>& cases) {
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meshes = meshes_of(grid({1, 1, 1}, {values({c.value})}), colormap);
    EXPECT_THAT(names(meshes), ElementsAre(c.mesh));
    if (meshes.size() != 1) continue;
    EXPECT_EQ(meshes[0].points->size(), 24U);
    EXPECT_EQ(meshes[0].primitives->size(), 12U);
  }
}

TEST(IsoFaces, SegmentsClassifyByUpperBounds) {
  expect_classes(segments_10_20(),
                 {
                     {"10 is the upper bound of class 0", F64(10.0), "facies/<10"},
                     {"far below", F64(-1e300), "facies/<10"},
                     {"10.5", F64(10.5), "facies/10-20"},
                     {"20 is the upper bound of class 1", F64(20.0), "facies/10-20"},
                     {"20.5 above the last bound", F64(20.5), "facies/no-data"},
                     {"NaN", F64(kNaN), "facies/no-data"},
                     {"infinity", F64(-kInf), "facies/no-data"},
                     {"missing", F64(std::nullopt), "facies/no-data"},
                     {"integer", I(15), "facies/10-20"},
                     {"32-bit float", F32(10.0F), "facies/<10"},
                     {"true is 1", B(true), "facies/<10"},
                     {"text is no number", S("5"), "facies/no-data"},
                 });
}

TEST(IsoFaces, QuantaClassifyByValueText) {
  expect_classes(sand_clay(), {
                                  {"integer 2", I(2), "clay"},
                                  {"integer 3", I(3), "no-data"},
                                  {"float 2.0 reads as 2", F64(2.0), "clay"},
                                  {"32-bit float 1.0", F32(1.0F), "sand"},
                                  {"float 1.5", F64(1.5), "no-data"},
                                  {"text", S("1"), "sand"},
                                  {"bool", B(true), "no-data"},
                                  {"missing", I(std::nullopt), "no-data"},
                              });
}

TEST(IsoFaces, BoundsWithoutColourFallToNoData) {
  SectionColormap colormap = segments_10_20();
  std::get<Segments>(colormap.classes).to_values = {10.0, 20.0, 30.0};
  expect_classes(colormap, {
                               {"class 1 has a colour", F64(15.0), "facies/10-20"},
                               {"class 2 has none", F64(25.0), "facies/no-data"},
                           });
}

TEST(IsoFaces, WithoutBoundsEverythingIsNoData) {
  SectionColormap colormap = segments_10_20();
  colormap.classes = Segments{};
  expect_classes(colormap, {{"any value", F64(1.0), "facies/no-data"}});
}

// ---- Faces ---------------------------------------------------------------------------------

TEST(IsoFaces, OneClassGivesOnlyTheOuterFaces) {
  const auto meshes = meshes_of(grid({2, 2, 1}, {values({F64(15), F64(12), F64(11), F64(19)})}),
                                segments_10_20());
  ASSERT_THAT(names(meshes), ElementsAre("facies/10-20"));
  // 16 outer faces; coplanar faces of one face number share their common points.
  EXPECT_EQ(meshes[0].primitives->size(), 32U);
  EXPECT_EQ(meshes[0].points->size(), 4U * 6U + 2U * 9U);
  EXPECT_EQ(meshes[0].metadata.origin.x, 0.0);
  EXPECT_TRUE(meshes[0].metadata.temporal_z_axis);
  EXPECT_TRUE(meshes[0].metadata.properties.empty());
}

// Triangles whose three points lie on the plane x = 1.
std::size_t triangles_on_x1(const TriangleMesh& mesh) {
  std::size_t n = 0;
  for (const auto& t : *mesh.primitives)
    n += (*mesh.points)[t[0]].x == 1 && (*mesh.points)[t[1]].x == 1 && (*mesh.points)[t[2]].x == 1;
  return n;
}

TEST(IsoFaces, FaceBetweenClassesGoesToBothMeshes) {
  const auto meshes = meshes_of(grid({2, 1, 1}, {values({F64(5), F64(15)})}), segments_10_20());
  ASSERT_THAT(names(meshes), ElementsAre("facies/<10", "facies/10-20"));
  for (const auto& mesh : meshes) {
    EXPECT_EQ(mesh.points->size(), 24U);
    EXPECT_EQ(mesh.primitives->size(), 12U);
    EXPECT_EQ(triangles_on_x1(mesh), 2U);
  }
}

TEST(IsoFaces, FlagMarkedFacesAreAddedEvenInsideAClass) {
  const std::vector<std::uint32_t> words(12, 0x10000000);
  const auto meshes =
      meshes_of(grid({2, 1, 1}, {values({F64(5), F64(6)})}, {}, words), segments_10_20());
  ASSERT_THAT(names(meshes), ElementsAre("facies/<10"));
  EXPECT_EQ(meshes[0].primitives->size(), 24U);
  EXPECT_EQ(triangles_on_x1(meshes[0]), 4U);
}

TEST(IsoFaces, ExcludedCellsAddNothingButCountAsNeighbours) {
  std::vector<std::uint32_t> words(12, 0);
  words[0] = 0x800000; // excludes cell 0
  for (const auto& [second, inner_face] : {std::pair{6.0, 0U}, std::pair{15.0, 2U}}) {
    const auto meshes =
        meshes_of(grid({2, 1, 1}, {values({F64(5), F64(second)})}, {}, words), segments_10_20());
    ASSERT_EQ(meshes.size(), 1U);
    EXPECT_EQ(meshes[0].primitives->size(), 10U + inner_face);
    EXPECT_EQ(triangles_on_x1(meshes[0]), inner_face);
  }
}

// ---- Attributes ----------------------------------------------------------------------------

std::vector<AttributeEntry> stored_attributes(std::string class_json) {
  return {
      text_attribute("owner", "ann"),
      {bg::purpose::Color{}, wuv_geometry::types::Color{1.0F, 0.1F, 0.2F, 0.3F}},
      text_attribute("colormap_facies_attributes", std::move(class_json)),
      text_attribute("colormap_other_attributes", "x"),
      text_attribute("colormap_lith_attributes", "{\"2\":{\"unit\":\"sand\",\"porosity\":0.3,"
                                                 "\"colormap name\":\"own\"}}"),
  };
}

TEST(IsoFaces, SegmentMeshesCarryBoundsColourAndClassAttributes) {
  const auto sgrid = grid({3, 1, 1}, {values({F64(5), F64(15), F64(25)})},
                          stored_attributes("{\"10\":{\"unit\":\"sand\"},\"20\":{\"unit\":\"clay\","
                                            "\"class upper bound\":99,\"Color\":null}}"));
  const auto meshes = meshes_of(sgrid, segments_10_20());
  ASSERT_THAT(names(meshes), ElementsAre("facies/<10", "facies/10-20", "facies/no-data"));
  const std::vector<std::string> base = {"owner=String(\"ann\")",
                                         "colormap name=String(\"facies\")",
                                         "property name=String(\"por\")"};
  auto with = [&base](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_THAT(attribute_texts(meshes[0]),
              ElementsAreArray(with({
                  "unit=String(\"sand\")",
                  "Color=Color(Color { a: 1.0, r: 1.0, g: 0.0, b: 0.0 })",
                  "class upper bound=Float(10.0)",
                  "class lower bound=Float(-inf)",
              })));
  EXPECT_THAT(attribute_texts(meshes[1]),
              ElementsAreArray(with({
                  "unit=String(\"clay\")",
                  "Color=Color(Color { a: 1.0, r: 0.0, g: 1.0, b: 0.0 })",
                  "class upper bound=Float(20.0)",
                  "class lower bound=Float(10.0)",
              })));
  EXPECT_THAT(attribute_texts(meshes[2]),
              ElementsAreArray(with({
                  "Color=Color(Color { a: 1.0, r: 0.5, g: 0.5, b: 0.5 })",
                  "class lower bound=NotSet",
                  "class upper bound=NotSet",
              })));
}

TEST(IsoFaces, SegmentLabelsUseShortNumberTexts) {
  SectionColormap colormap = segments_10_20();
  std::get<Segments>(colormap.classes).to_values = {0.1 + 0.2, 2.5, 1e20};
  std::get<Segments>(colormap.classes).colors = {kRed, kGreen, kRed};
  const auto meshes =
      meshes_of(grid({3, 1, 1}, {values({F64(0.2), F64(1), F64(3)})},
                     {text_attribute("colormap_facies_attributes",
                                     "{\"0.30000000000000004\":{\"k\":1},\"2.5\":{\"k\":2},"
                                     "\"100000000000000000000\":{\"k\":3}}")}),
                colormap);
  ASSERT_THAT(names(meshes),
              ElementsAre("facies/<0.3", "facies/0.3-2.5", "facies/2.5-100000000000000000000"));
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_THAT(attribute_texts(meshes[k]),
                ::testing::Contains(fmt::format("k=Integer({})", k + 1)));
}

TEST(IsoFaces, QuantaMeshesCarryValueLabelColourAndClassAttributes) {
  const auto sgrid = grid({3, 1, 1}, {values({I(1), I(2), I(7)})}, stored_attributes("not json"));
  const auto meshes = meshes_of(sgrid, sand_clay());
  ASSERT_THAT(names(meshes), ElementsAre("sand", "clay", "no-data"));
  EXPECT_THAT(attribute_texts(meshes[0]),
              ElementsAre("owner=String(\"ann\")", "colormap name=String(\"lith\")",
                          "property name=String(\"por\")",
                          "Color=Color(Color { a: 1.0, r: 1.0, g: 0.0, b: 0.0 })",
                          "class value=String(\"1\")", "class label=String(\"sand\")"));
  // Class attributes replace base attributes of the same name and come last.
  EXPECT_THAT(attribute_texts(meshes[1]),
              ElementsAre("owner=String(\"ann\")", "property name=String(\"por\")",
                          "Color=Color(Color { a: 1.0, r: 0.0, g: 1.0, b: 0.0 })",
                          "class value=String(\"2\")", "class label=String(\"clay\")",
                          "colormap name=String(\"own\")", "porosity=Float(0.3)",
                          "unit=String(\"sand\")"));
  // Transparent no-data colour.
  EXPECT_THAT(attribute_texts(meshes[2]),
              ElementsAre("owner=String(\"ann\")", "colormap name=String(\"lith\")",
                          "property name=String(\"por\")",
                          "Color=Color(Color { a: 0.0, r: 0.5, g: 0.5, b: 0.5 })",
                          "class value=NotSet", "class label=NotSet"));
}

TEST(IsoFaces, ClassAttributeTextThatIsNoTextIsIgnored) {
  const AttributeEntry number{bg::purpose::Custom{"colormap_facies_attributes"}, 3.0};
  const auto meshes = meshes_of(grid({1, 1, 1}, {values({F64(5)})}, {number}), segments_10_20());
  ASSERT_EQ(meshes.size(), 1U);
  EXPECT_THAT(attribute_texts(meshes[0]),
              ElementsAre("colormap name=String(\"facies\")", "property name=String(\"por\")",
                          "Color=Color(Color { a: 1.0, r: 1.0, g: 0.0, b: 0.0 })",
                          "class upper bound=Float(10.0)", "class lower bound=Float(-inf)"));
}

// ---- Failures ------------------------------------------------------------------------------

TEST(IsoFaces, RefusesBrokenInput) {
  auto with_json = [](std::string json) {
    return grid({1, 1, 1}, {values({F64(5)})},
                {text_attribute("colormap_facies_attributes", std::move(json))});
  };
  Quanta twice;
  twice.entries.emplace("1", QuantumEntry{"sand", 0, kRed});
  twice.entries.emplace("2", QuantumEntry{"clay", 0, kGreen});
  const SectionColormap duplicate{"lith", "por", std::move(twice), kGrey, false};

  EXPECT_THAT(error_of(with_json("{\"10\":{}} x"), segments_10_20()),
              ::testing::StartsWith("Invalid class attributes of colormap facies: "));
  EXPECT_EQ(error_of(with_json("[]"), segments_10_20()),
            "Invalid class attributes of colormap facies: expected an object, found array");
  EXPECT_EQ(error_of(with_json("{\"10\":3}"), segments_10_20()),
            "Invalid class attributes of colormap facies: class 10 holds number, expected an "
            "object");
  EXPECT_EQ(error_of(with_json("{\"10\":{\"a\":[1]}}"), segments_10_20()),
            "Unsupported JSON -> ObjectAttributeValue conversion: [1]");
  EXPECT_EQ(error_of(grid({2, 1, 1}, {values({F64(5)})}), segments_10_20()),
            "Invalid SGrid: Property por holds 1 values for 2 cells");
  EXPECT_EQ(error_of(grid({1, 1, 1}, {values({F64(5)})}), duplicate),
            "Colormap lith: class positions must number the 2 classes 0 to 1 once each, class 2 "
            "has position 0");
}

// ---- Vertex limit --------------------------------------------------------------------------

TEST(IsoFaces, VertexLimitStartsAboveAMillionNodes) {
  struct Case {
    std::uint64_t nodes;
    std::optional<std::uint64_t> limit;
  };
  // Expected values computed independently from the formula (64-bit s, 32-bit sum).
  const Case cases[] = {
      {0, std::nullopt},
      {1, std::nullopt},
      {999'999, std::nullopt},
      {1'000'000, std::nullopt},
      {1'000'001, 768'942},
      {1'000'050, 500'025},
      {2'000'000, 1'000'000},
      {std::numeric_limits<std::uint64_t>::max(), 9'223'372'036'854'775'808U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    EXPECT_EQ(vertex_limit(c.nodes), c.limit);
  }
}

// 101 x 101 x 99 = 1,009,899 nodes: a limit of 504,949 vertices. A fragmented property passes
// it; the same grid in one class gives only its outer faces and stays far below it.
TEST(IsoFaces, FragmentedLargeGridStopsAtTheVertexLimit) {
  ASSERT_EQ(vertex_limit(101 * 101 * 99), 504'949U);
  const std::array<std::int64_t, 3> cells = {100, 100, 98};
  const std::size_t count = 100 * 100 * 98;
  auto property_of = [count](bool fragmented) {
    std::vector<PropertyValue> v;
    v.reserve(count);
    for (std::size_t c = 0; c < count; ++c)
      v.push_back(F64(fragmented && (c + c / 100 + c / 10000) % 2 == 1 ? 15.0 : 5.0));
    return values(std::move(v));
  };
  const auto fragmented =
      convert_to_property_isofaces(grid(cells, {property_of(true)}), segments_10_20());
  ASSERT_TRUE(fragmented) << fragmented.error().full();
  EXPECT_TRUE(std::holds_alternative<VertexLimitExceeded>(*fragmented));

  const auto meshes = meshes_of(grid(cells, {property_of(false)}), segments_10_20());
  ASSERT_THAT(names(meshes), ElementsAre("facies/<10"));
  EXPECT_EQ(meshes[0].points->size(), 4U * 101 * 99 + 2U * 101 * 101);
}

} // namespace
} // namespace wuv_algorithms::segmentation::iso_faces
