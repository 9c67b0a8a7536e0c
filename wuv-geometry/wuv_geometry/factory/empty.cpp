#include "wuv_geometry/factory/empty.hpp"

#include <utility>

#include "wuv_geometry/collection.hpp"

namespace wuv_geometry::factory {
namespace {

namespace subdivided = buffered_geometry::subdivided;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

wuv::Result<void> add_part(ReadableSubdividedGeometry& c, PartDescription part) {
  return std::visit(
      Overloaded{
          [&](PointSetPart& p) -> wuv::Result<void> {
            subdivided::push_pointset(c, std::move(p.attributes), std::move(p.properties));
            return {};
          },
          [&](MultiLinePart& p) -> wuv::Result<void> {
            subdivided::push_multiline(c, std::move(p.attributes), std::move(p.properties));
            return {};
          },
          [&](TinPart& p) -> wuv::Result<void> {
            subdivided::push_tin(c, std::move(p.attributes), std::move(p.properties));
            return {};
          },
          [&](TetrahedralPart& p) -> wuv::Result<void> {
            subdivided::push_tetrahedral(c, std::move(p.attributes), std::move(p.properties));
            return {};
          },
          [&](Segy2DPart& p) -> wuv::Result<void> {
            collection::push_segy2d(c, std::move(p.attributes), std::move(p.properties));
            return {};
          },
          [&](ElevationGridPart& p) -> wuv::Result<void> {
            collection::push_elevation_grid(c, std::move(p.attributes), std::move(p.properties),
                                            p.bounds, p.orientation, std::move(p.region_flags),
                                            std::move(p.elevation));
            return {};
          },
          [&](Segy3DPart& p) -> wuv::Result<void> {
            collection::push_segy3d(c, std::move(p.attributes), std::move(p.properties),
                                    p.bounds, p.orientation, std::move(p.region_flags));
            return {};
          },
          [&](VoxetPart& p) -> wuv::Result<void> {
            subdivided::push_voxet(c, std::move(p.attributes), std::move(p.properties),
                                   std::move(p.args));
            return {};
          },
          [&](SGridPart& p) -> wuv::Result<void> {
            WUV_TRY(subdivided::push_sgrid(c, std::move(p.attributes), std::move(p.properties),
                                           std::move(p.args)));
            return {};
          },
      },
      part);
}

} // namespace

RawProperty new_empty_property(properties::PropertyKind kind, std::string_view name) {
  return RawProperty{std::string(name), properties::new_container(kind)};
}

wuv::Result<ReadableSubdividedGeometry> new_empty_collection(
    CollectionHeader header, std::vector<RawPropertyKind> properties,
    std::vector<PartDescription> parts) {
  ReadableSubdividedGeometry collection{
      buffered_geometry::new_common_data(header.name, header.origin, std::move(properties),
                                         std::move(header.attributes), header.temporal_z_axis),
      {}};
  collection.parts.reserve(parts.size());
  for (PartDescription& part : parts) WUV_TRY(add_part(collection, std::move(part)));
  return collection;
}

} // namespace wuv_geometry::factory
