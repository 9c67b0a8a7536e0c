#include "wuv_algorithms/segmentation.hpp"

#include <vector>

#include "wuv/trace.hpp"
#include "wuv_algorithms/segmentation/common.hpp"

namespace wuv_algorithms::segmentation {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
using bg::geometry::BufferedGeometryData;
using bg::geometry::GeometryKind;
using common::FaceQuery;
using common::MatchAnswer;

class MarkedFaces final : public common::Matcher {
public:
  MatchAnswer match(const FaceQuery& query) override {
    return query.flag_marked ? MatchAnswer{0} : MatchAnswer{};
  }
};

class LowestLowKFacePerColumn final : public common::Matcher {
public:
  MatchAnswer match(const FaceQuery& query) override {
    if (query.face != 4 || !query.flag_marked) return {};
    // Columns are fewer than nodes, and the walk only runs for an s-grid holding a point per
    // node, so this mask is never larger than the s-grid's own points.
    if (taken_.empty()) taken_.assign(query.grid->cells[0] * query.grid->cells[1], false);
    const std::uint64_t column = query.cell.i + query.grid->cells[0] * query.cell.j;
    if (taken_[column]) return {};
    taken_[column] = true;
    return MatchAnswer{0};
  }

private:
  std::vector<bool> taken_; // per column i + cells_i * j
};

wuv::Result<BufferedGeometryData> single_tin(const bg::BufferedSGrid& sgrid,
                                             common::Matcher& matcher) {
  const bg::CommonData& meta = sgrid.metadata;
  std::vector<common::OutputMesh> outputs;
  outputs.push_back(common::OutputMesh{
      bg::geometry::new_mesh<3>(meta.name, meta.origin, {}, meta.attributes, meta.temporal_z_axis),
      {}});
  auto walked =
      WUV_TRY(common::convert_to_mesh_with_matcher(sgrid, std::move(outputs), matcher, {}));
  auto* meshes = std::get_if<std::vector<common::OutputMesh>>(&walked);
  if (meshes == nullptr || meshes->size() != 1) wuv::panic("We do not break the conversion");
  return bg::geometry::make_geometry<GeometryKind::Tin>(std::move(meshes->front().mesh));
}

} // namespace

wuv::Result<BufferedGeometryData> convert_to_mesh(const bg::BufferedSGrid& sgrid) {
  auto span = WUV_INFO_SPAN("convert_to_mesh").entered();
  MarkedFaces matcher;
  return single_tin(sgrid, matcher);
}

wuv::Result<BufferedGeometryData> convert_to_hull_mesh(const bg::BufferedSGrid& sgrid) {
  auto span = WUV_INFO_SPAN("convert_to_mesh").entered();
  LowestLowKFacePerColumn matcher;
  return single_tin(sgrid, matcher);
}

} // namespace wuv_algorithms::segmentation
