// The readable texts of the geometry model's records as logs, spans and error reports show
// them: primitives, passes, colours, grid records, stores, split nodes and sent metadata.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/custom_transform.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/primitives.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_geometry/types.hpp"

namespace {

using wuv::text::to_readable;
using wuv_geometry::custom_transform::CustomTransform;
using wuv_geometry::custom_transform::CustomTransformPass;
using wuv_geometry::enums::AccessLevel;
using wuv_geometry::grids::GridOrientation;
using wuv_geometry::passes::PassManager;
using wuv_geometry::primitives::Axis;
using wuv_geometry::primitives::Triangle;
using wuv_geometry::properties::BufferedPropertyValues;
using wuv_geometry::s_grids::node_flags::BufferedNodeFlags;
using wuv_geometry::s_grids::split_nodes::FullSplitNode;
using wuv_geometry::types::Color;
using wuv_geometry::types::TypedAttributeValue;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

const std::string kIdentityTransformFields =
    "origin: Point { x: 0.0, y: 0.0, z: 0.0 }, translate: Vec3 { u: 0.0, v: 0.0, w: 0.0 }, "
    "scale: Vec3 { u: 1.0, v: 1.0, w: 1.0 }, x_axis_swap: X, y_axis_swap: Y, z_axis_swap: Z, "
    "matrix: [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, "
    "0.0, 1.0]]";

template <class T>
BufferedPropertyValues<T> store(std::initializer_list<std::optional<T>> values) {
  BufferedPropertyValues<T> s;
  for (const auto& v : values) s.push(v);
  return s;
}

CustomTransform swapped_transform() {
  CustomTransform t;
  t.origin = {1, 2, 3};
  t.scale = {2, 1, 0.5};
  t.x_axis_swap = Axis::Y;
  t.y_axis_swap = Axis::X;
  t.matrix = wuv_geometry::custom_transform::parameter_matrix(t);
  return t;
}

// The metadata tuple of a sent feature: name, origin, attributes, temporal z axis.
using SentMetadata =
    std::tuple<std::string, Point, std::vector<std::pair<std::string, TypedAttributeValue>>, bool>;

TEST(GeometryModelTextsTest, PlainTextsShowEveryField) {
  PassManager moved;
  moved.batch_point_pass = std::make_shared<CustomTransformPass>(CustomTransform{});
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"triangle", to_readable(Triangle{{0, 1, 2}}), "Triangle { vertices: [0, 1, 2] }"},
      {"triangle with the largest index", to_readable(Triangle{{UINT64_MAX, 0, 7}}),
       "Triangle { vertices: [18446744073709551615, 0, 7] }"},
      {"default pass manager", to_readable(PassManager{}),
       "PassManager { batch_point_pass: EmptyPass, single_point_pass: EmptyPass }"},
      {"pass manager with a custom transform", to_readable(moved),
       "PassManager { batch_point_pass: CustomTransform { " + kIdentityTransformFields +
           " }, single_point_pass: EmptyPass }"},
      {"colour", to_readable(Color{1.0F, 0.5F, 0.25F, 0.0F}),
       "Color { a: 1.0, r: 0.5, g: 0.25, b: 0.0 }"},
      {"colour with 32-bit shortest digits", to_readable(Color{0.1F, 0.2F, 0.3F, 1.0F}),
       "Color { a: 0.1, r: 0.2, g: 0.3, b: 1.0 }"},
      {"grid orientation",
       to_readable(GridOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, -0.5}}),
       "GridOrientation { u_direction: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v_direction: Vec3 { u: "
       "0.0, v: 2.0, w: 0.0 }, w_direction: Vec3 { u: 0.0, v: 0.0, w: -0.5 } }"},
      {"identity custom transform", to_readable(CustomTransform{}),
       "CustomTransform { " + kIdentityTransformFields + " }"},
      {"custom transform with swapped axes", to_readable(swapped_transform()),
       "CustomTransform { origin: Point { x: 1.0, y: 2.0, z: 3.0 }, translate: Vec3 { u: 0.0, "
       "v: 0.0, w: 0.0 }, scale: Vec3 { u: 2.0, v: 1.0, w: 0.5 }, x_axis_swap: Y, y_axis_swap: "
       "X, z_axis_swap: Z, matrix: [[0.0, 1.0, 0.0, 0.0], [2.0, 0.0, 0.0, -1.0], [0.0, 0.0, "
       "0.5, 1.5], [0.0, 0.0, 0.0, 1.0]] }"},
      {"integer store with a missing value",
       to_readable(store<std::int64_t>({1, std::nullopt, -3})),
       "BufferedPropertyValues { values: [1, 0, -3], missing: [false, true, false] }"},
      {"float32 store", to_readable(store<float>({0.1F})),
       "BufferedPropertyValues { values: [0.1], missing: [false] }"},
      {"empty float64 store", to_readable(BufferedPropertyValues<double>{}),
       "BufferedPropertyValues { values: [], missing: [] }"},
      {"node flags",
       to_readable(BufferedNodeFlags{2, wuv::Cow<std::vector<std::uint8_t>>({0, 8, 255, 0})}),
       "BufferedNodeFlags { flag_esize: 2, flag_data: [0, 8, 255, 0] }"},
      {"split node, destination as a bare point",
       to_readable(FullSplitNode{12, {1.5, -2, 3}, {true, false, false, false, false, false,
                                                    false, true}}),
       "FullSplitNode { vertex_index: 12, destination: Point3 [1.5, -2.0, 3.0], shifted_cells: "
       "[true, false, false, false, false, false, false, true] }"},
      {"access level by name", to_readable(AccessLevel::Modeler), "Modeler"},
      {"sent metadata", to_readable(SentMetadata{"Horizon A", {}, {}, false}),
       "(\"Horizon A\", Point { x: 0.0, y: 0.0, z: 0.0 }, [], false)"},
      {"sent metadata with an attribute",
       to_readable(SentMetadata{"Fault", {1, 2, 3}, {{"depth", TypedAttributeValue{2.5}}}, true}),
       "(\"Fault\", Point { x: 1.0, y: 2.0, z: 3.0 }, [(\"depth\", Float(2.5))], true)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(GeometryModelTextsTest, AlternateFormsNestOneLevelPerRecord) {
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"pass manager", to_readable(PassManager{}, true),
       "PassManager {\n"
       "    batch_point_pass: EmptyPass,\n"
       "    single_point_pass: EmptyPass,\n"
       "}"},
      {"grid orientation", to_readable(GridOrientation{{1, 0, 0}, {}, {}}, true),
       "GridOrientation {\n"
       "    u_direction: Vec3 {\n"
       "        u: 1.0,\n"
       "        v: 0.0,\n"
       "        w: 0.0,\n"
       "    },\n"
       "    v_direction: Vec3 {\n"
       "        u: 0.0,\n"
       "        v: 0.0,\n"
       "        w: 0.0,\n"
       "    },\n"
       "    w_direction: Vec3 {\n"
       "        u: 0.0,\n"
       "        v: 0.0,\n"
       "        w: 0.0,\n"
       "    },\n"
       "}"},
      {"integer store", to_readable(store<std::int64_t>({std::nullopt}), true),
       "BufferedPropertyValues {\n"
       "    values: [\n"
       "        0,\n"
       "    ],\n"
       "    missing: [\n"
       "        true,\n"
       "    ],\n"
       "}"},
      {"split node", to_readable(FullSplitNode{1, {0, 0, 1}, {}}, true),
       "FullSplitNode {\n"
       "    vertex_index: 1,\n"
       "    destination: Point3 [\n"
       "        0.0,\n"
       "        0.0,\n"
       "        1.0,\n"
       "    ],\n"
       "    shifted_cells: [\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "        false,\n"
       "    ],\n"
       "}"},
      {"sent metadata", to_readable(SentMetadata{"H", {}, {}, true}, true),
       "(\n"
       "    \"H\",\n"
       "    Point {\n"
       "        x: 0.0,\n"
       "        y: 0.0,\n"
       "        z: 0.0,\n"
       "    },\n"
       "    [],\n"
       "    true,\n"
       ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

} // namespace
