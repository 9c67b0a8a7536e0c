#include "wuv_geometry/geometry_impl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "wuv_geometry/collection.hpp"

namespace wuv_geometry::geometry_impl {
namespace {

namespace geometry = buffered_geometry::geometry;
using buffered_geometry::BufferedVoxet;
using buffered_geometry::GridBound;
using buffered_geometry::GridOrientation;
using buffered_geometry::Point;
using geometry::GeometryKind;

TEST(GeometryBuffering, VoxetPassesThroughUnchanged) {
  BufferedVoxet voxet = buffered_geometry::new_voxet(
      "v", Point{1, 2, 3}, GridBound{{0, 0, 0}, {2, 2, 2}},
      GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}, true, std::nullopt,
      buffered_geometry::ElevationStore(properties::Float64Store{}));
  auto result = buffer(geometry::make_geometry<GeometryKind::Voxet>(voxet));
  ASSERT_TRUE(result);
  const BufferedVoxet* out = geometry::payload_if<GeometryKind::Voxet>(*result);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(out->metadata)), fmt::format("{}", wuv::dbg(voxet.metadata)));
  EXPECT_EQ(out->bounds, voxet.bounds);
  EXPECT_EQ(out->orientation, voxet.orientation);
  EXPECT_TRUE(out->elevation);
  EXPECT_FALSE(out->region_flags);
}

TEST(GeometryBuffering, NestedCollectionKeepsKindsOrderAndSharedBuffers) {
  geometry::ReadableSubdividedGeometry inner{
      buffered_geometry::new_common_data("inner", Point{}, {}, {}, false), {}};
  geometry::SegmentMesh& section = collection::push_segy2d(inner, {});
  geometry::push_point(section, Point{1, 1, 1});
  const auto points = section.points; // a second holder of the point list

  geometry::ReadableSubdividedGeometry outer{
      buffered_geometry::new_common_data("outer", Point{}, {}, {}, false), {}};
  outer.parts.push_back(geometry::make_geometry<GeometryKind::Profile>(std::move(inner)));
  buffered_geometry::subdivided::push_pointset(outer, {});

  auto result = buffer(geometry::make_geometry<GeometryKind::SubdividedGeometry>(std::move(outer)));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->kind(), GeometryKind::SubdividedGeometry);
  const auto* parts = geometry::as_collection(*result);
  ASSERT_EQ(parts->parts.size(), 2u);
  EXPECT_EQ(parts->metadata.name, "outer");
  ASSERT_EQ(parts->parts[0].kind(), GeometryKind::Profile);
  EXPECT_EQ(parts->parts[1].kind(), GeometryKind::PointSet);
  const auto* nested = geometry::as_collection(parts->parts[0]);
  ASSERT_EQ(nested->parts.size(), 1u);
  const auto* segy = geometry::payload_if<GeometryKind::Segy2D>(nested->parts[0]);
  ASSERT_NE(segy, nullptr);
  EXPECT_TRUE(same_store(segy->points, points));
}

// Eleven alternatives of one type: only the index can tell the kind.
using NumberForm = std::variant<int, int, int, int, int, int, int, int, int, int, int>;

TEST(VisitByKind, TellsKindsApartByIndexNotByType) {
  const auto kind_and_value = [](auto kind, int value) {
    return std::pair(static_cast<GeometryKind>(kind), value);
  };
  EXPECT_EQ(visit_by_kind(NumberForm(std::in_place_index<0>, 5), kind_and_value),
            std::pair(GeometryKind::PointSet, 5));
  EXPECT_EQ(visit_by_kind(NumberForm(std::in_place_index<6>, 7), kind_and_value),
            std::pair(GeometryKind::ElevationGrid, 7));
  EXPECT_EQ(visit_by_kind(NumberForm(std::in_place_index<10>, 9), kind_and_value),
            std::pair(GeometryKind::SubdividedGeometry, 9));

  // The payload comes as the form is handed over: an lvalue form can be changed in place.
  NumberForm form(std::in_place_index<3>, 1);
  visit_by_kind(form, [](auto, int& value) { value = 4; });
  EXPECT_EQ(std::get<3>(form), 4);
}

// Stands in for a receiver of an upload: what buffering it would give, or its failure.
struct FakeReceiver {
  std::string name;
  bool fails = false;
};
using ReceiverForm =
    std::variant<FakeReceiver, FakeReceiver, FakeReceiver, FakeReceiver, FakeReceiver,
                 FakeReceiver, FakeReceiver, FakeReceiver, FakeReceiver, FakeReceiver,
                 FakeReceiver>;

template <GeometryKind K>
wuv::Result<geometry::PayloadOf<K>> buffer_receiver(KindConstant<K>, FakeReceiver receiver) {
  if (receiver.fails)
    return std::unexpected(wuv::Report::message("upload of " + receiver.name + " broke off"));
  geometry::PayloadOf<K> payload{};
  payload.metadata.name = receiver.name;
  return payload;
}

template <std::size_t I>
ReceiverForm received(std::string name, bool fails = false) {
  return ReceiverForm(std::in_place_index<I>, FakeReceiver{std::move(name), fails});
}

const auto kBufferReceiver = [](auto kind, FakeReceiver receiver) {
  return buffer_receiver(kind, std::move(receiver));
};

TEST(BufferForm, KeepsTheKindOfPayloadsThatShareAType) {
  struct Case {
    ReceiverForm form;
    GeometryKind kind;
  };
  const Case cases[] = {
      {received<7>("line"), GeometryKind::Segy2D},
      {received<2>("wells"), GeometryKind::MultiLine},
      {received<6>("surface"), GeometryKind::ElevationGrid},
      {received<8>("cube"), GeometryKind::Segy3D},
      {received<10>("model"), GeometryKind::SubdividedGeometry},
  };
  for (const Case& c : cases) {
    const std::string name =
        visit_by_kind(c.form, [](auto, const FakeReceiver& r) { return r.name; });
    auto result = buffer_form(c.form, kBufferReceiver);
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->kind(), c.kind) << name;
    EXPECT_EQ(visit_by_kind(result->payload, [](auto, const auto& p) { return p.metadata.name; }),
              name);
  }
}

TEST(BufferForm, AFailingStepIsTheResult) {
  auto result = buffer_form(received<5>("grid", true), kBufferReceiver);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "upload of grid broke off");
}

} // namespace
} // namespace wuv_geometry::geometry_impl
