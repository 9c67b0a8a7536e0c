#include "wuv_geometry/buffered_geometry/property_access.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::buffered_geometry::geometry {
namespace {

using properties::PropertyAttachment;
using properties::PropertyKind;

RawPropertyKind property(std::string name) {
  return RawPropertyKind{PropertyAttachment::Vertex,
                         RawProperty{std::move(name), properties::new_container(PropertyKind::Float64)}};
}

CommonData common(std::vector<RawPropertyKind> props) {
  return new_common_data("g", Point{0, 0, 0}, std::move(props), {}, false);
}

BufferedGeometryData voxet(std::vector<RawPropertyKind> props) {
  BufferedVoxet payload{};
  payload.metadata = common(std::move(props));
  return make_geometry<GeometryKind::Voxet>(std::move(payload));
}

BufferedGeometryData point_set(std::vector<RawPropertyKind> props) {
  return make_geometry<GeometryKind::PointSet>({common(std::move(props)), {}});
}

BufferedGeometryData wrapping(GeometryKind kind, std::vector<BufferedGeometryData> parts) {
  // The wrapping's own list is never consulted.
  ReadableSubdividedGeometry payload{common({property("own")}), std::move(parts)};
  if (kind == GeometryKind::Profile) return make_geometry<GeometryKind::Profile>(std::move(payload));
  return make_geometry<GeometryKind::SubdividedGeometry>(std::move(payload));
}

// The names every accessor reaches, which must agree.
struct Reached {
  std::vector<std::string> by_iter;
  std::size_t remaining_at_start = 0;
  std::size_t count = 0;
  std::vector<std::string> by_mut;
};

Reached reach(BufferedGeometryData& g) {
  Reached r;
  PropertyIter it = properties_iter(g);
  r.remaining_at_start = it.remaining();
  while (const RawPropertyKind* p = it.next()) r.by_iter.push_back(p->property.name);
  EXPECT_EQ(it.remaining(), 0U);
  EXPECT_EQ(it.next(), nullptr);
  r.count = property_count(g);
  for (const RawPropertyKind& p : get_properties_mut(g)) r.by_mut.push_back(p.property.name);
  return r;
}

TEST(PropertyAccess, EveryAccessorAnswersForTheFirstDirectGeometry) {
  struct Case {
    std::string name;
    BufferedGeometryData geometry;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"direct kind without properties", point_set({}), {}});
  cases.push_back({"direct kind", point_set({property("a"), property("b")}), {"a", "b"}});
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(point_set({}));
    parts.push_back(point_set({property("later")}));
    cases.push_back({"first part without properties",
                     wrapping(GeometryKind::SubdividedGeometry, std::move(parts)), {}});
  }
  {
    std::vector<BufferedGeometryData> inner;
    inner.push_back(voxet({property("x"), property("y"), property("z")}));
    inner.push_back(point_set({property("other")}));
    std::vector<BufferedGeometryData> outer;
    outer.push_back(wrapping(GeometryKind::SubdividedGeometry, std::move(inner)));
    cases.push_back({"nested wrappings down to a voxet",
                     wrapping(GeometryKind::Profile, std::move(outer)), {"x", "y", "z"}});
  }
  cases.push_back({"profile without parts", wrapping(GeometryKind::Profile, {}), {}});
  cases.push_back({"subdivided without parts", wrapping(GeometryKind::SubdividedGeometry, {}), {}});
  {
    std::vector<BufferedGeometryData> outer;
    outer.push_back(wrapping(GeometryKind::Profile, {}));
    outer.push_back(point_set({property("never")}));
    cases.push_back({"empty first wrapping ends the walk",
                     wrapping(GeometryKind::SubdividedGeometry, std::move(outer)), {}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reached r = reach(c.geometry);
    EXPECT_EQ(r.by_iter, c.expected);
    EXPECT_EQ(r.remaining_at_start, c.expected.size());
    EXPECT_EQ(r.count, c.expected.size());
    EXPECT_EQ(r.by_mut, c.expected);
  }
}

TEST(PropertyAccess, ValuesSetThroughTheWrappingAreSeenByTheOtherAccessors) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(point_set({property("depth")}));
  parts.push_back(point_set({property("second")}));
  BufferedGeometryData g = wrapping(GeometryKind::Profile, std::move(parts));

  std::span<RawPropertyKind> list = get_properties_mut(g);
  ASSERT_EQ(list.size(), 1U);
  ASSERT_TRUE(properties::push_value(list[0].property.data, std::optional<double>(2.5)));

  const std::span<const RawPropertyKind> seen = get_properties(g);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(properties::get_value_at(seen[0].property.data, 0),
            properties::PropertyValue(std::optional<double>(2.5)));
  PropertyIter it = properties_iter(g);
  const RawPropertyKind* first = it.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(properties::len(first->property.data), 1U);
  // The second part is untouched.
  const auto* profile = as_collection(g);
  EXPECT_EQ(properties::len(metadata(profile->parts[1]).properties[0].property.data), 0U);
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::geometry
