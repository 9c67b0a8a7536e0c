#include "wuv_algorithms/segmentation/common.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"

namespace wuv_algorithms::segmentation::common {
namespace {

namespace s_grid = wuv_geometry::buffered_geometry::s_grid;

// Corners P0..P3 of faces 0..5; the order fixes the triangles (P0, P2, P1) and (P0, P3, P2).
constexpr std::array<std::array<unsigned, 4>, 6> kFaceCorners{{
    {0, 2, 6, 4}, // low i
    {1, 5, 7, 3}, // high i
    {0, 1, 5, 4}, // low j
    {2, 6, 7, 3}, // high j
    {0, 1, 3, 2}, // low k
    {4, 6, 7, 5}, // high k
}};

bool same_point(const Point& a, const Point& b) noexcept {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

std::uint64_t vertex_of(std::uint8_t face, const Point& point, OutputMesh& out,
                        VertexLimit* limit) {
  const VertexKey key{face, point.x, point.y, point.z};
  if (const std::uint64_t* found = out.vertices.find(key)) return *found;
  const std::uint64_t index = push_shared(out.mesh.points, point).first;
  out.vertices.insert(key, index);
  if (limit != nullptr) ++limit->created;
  return index;
}

// Up to two triangles of the quad; degenerate ones are left out, and new vertices are made
// in the order P0, P1, P2, P3 (skipping the corners only a left-out triangle uses).
void add_face(std::uint8_t face, OutputMesh& out, const std::array<Point, 4>& p,
              VertexLimit* limit) {
  if (same_point(p[0], p[2])) return;
  const bool first = !(same_point(p[0], p[1]) || same_point(p[1], p[2]));
  const bool second = !(same_point(p[0], p[3]) || same_point(p[2], p[3]));
  if (!first && !second) return;
  const std::uint64_t v0 = vertex_of(face, p[0], out, limit);
  const std::uint64_t v1 = first ? vertex_of(face, p[1], out, limit) : 0;
  const std::uint64_t v2 = vertex_of(face, p[2], out, limit);
  const std::uint64_t v3 = second ? vertex_of(face, p[3], out, limit) : 0;
  if (first) wuv_geometry::buffered_geometry::geometry::push_primitive(out.mesh, {v0, v2, v1});
  if (second) wuv_geometry::buffered_geometry::geometry::push_primitive(out.mesh, {v0, v3, v2});
}

// splitmix64's finaliser: coordinates of grid nodes differ mostly in their high bits.
std::uint64_t mix(std::uint64_t h, std::uint64_t value) noexcept {
  h ^= value;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

std::uint64_t coordinate_bits(double v) noexcept {
  // -0.0 == 0.0, so both must hash alike.
  return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
}

} // namespace

std::size_t VertexKeyHash::operator()(const VertexKey& key) const noexcept {
  std::uint64_t h = key.face;
  h = mix(h, coordinate_bits(key.x));
  h = mix(h, coordinate_bits(key.y));
  h = mix(h, coordinate_bits(key.z));
  return static_cast<std::size_t>(h);
}

const std::uint64_t* VertexMap::find(const VertexKey& key) const noexcept {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = VertexKeyHash{}(key)&mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index == kFree) return nullptr;
    if (slot.key == key) return &slot.index;
  }
}

void VertexMap::insert(const VertexKey& key, std::uint64_t index) {
  if (std::isnan(key.x) || std::isnan(key.y) || std::isnan(key.z)) return;
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = VertexKeyHash{}(key)&mask;
  while (slots_[at].index != kFree) at = (at + 1) & mask;
  slots_[at] = Slot{key, index};
  ++size_;
}

void VertexMap::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index == kFree) continue;
    std::size_t at = VertexKeyHash{}(slot.key) & mask;
    while (slots_[at].index != kFree) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::pair<std::uint64_t, std::uint64_t> push_shared(wuv::Cow<std::vector<Point>>& points,
                                                    const Point& point) {
  std::vector<Point>& list = points.make_mut();
  list.push_back(point);
  const std::uint64_t index = list.size() - 1;
  return {index, index * 3};
}

wuv::Result<std::variant<std::vector<OutputMesh>, VertexLimitExceeded>>
convert_to_mesh_with_matcher(const BufferedSGrid& sgrid, std::vector<OutputMesh> outputs,
                             Matcher& matcher, std::optional<VertexLimit> limit) {
  auto span = WUV_INFO_SPAN("convert_to_mesh_with_matcher").entered();
  // The checked grid guarantees a point and (with flags) a flag word for every corner node.
  const s_grid::CellGrid grid = WUV_TRY(s_grid::checked_cell_grid(sgrid));
  const std::vector<std::uint8_t> excluded = s_grid::excluded_cell_mask(sgrid);
  const std::vector<std::uint32_t> words =
      sgrid.flags ? wuv_geometry::s_grids::node_flags::be_words_to_native(*sgrid.flags->flag_data)
                  : std::vector<std::uint32_t>{};
  const auto word = [&](std::uint64_t node) -> std::uint32_t {
    return node < words.size() ? words[node] : 0;
  };
  const std::vector<Point>& points = *sgrid.points;
  const bool has_split_nodes = !sgrid.split_nodes.lookup->empty();
  VertexLimit* counter = limit ? &*limit : nullptr;

  FaceQuery query{&sgrid, &grid, {}, 0, false};
  std::uint64_t c = 0;
  for (std::uint64_t k = 0; k < grid.cells[2]; ++k)
    for (std::uint64_t j = 0; j < grid.cells[1]; ++j)
      for (std::uint64_t i = 0; i < grid.cells[0]; ++i, ++c) {
        if (c >= excluded.size()) wuv::panic("we only look at included vertices");
        if (excluded[c] != 0) continue;
        std::array<std::uint64_t, 8> nodes{};
        for (unsigned l = 0; l < 8; ++l) nodes[l] = s_grid::corner_node(grid, i, j, k, l);
        query.cell = Cell{i, j, k, c};
        for (std::uint8_t face = 0; face < 6; ++face) {
          const auto& corners = kFaceCorners[face];
          const unsigned axis = face / 2;
          const std::uint32_t surface = kSurfaceBits[axis] | kAllAxesSurfaceBit;
          bool marked = (word(nodes[corners[0]]) & kFaceMarkBits[axis]) != 0;
          if (!marked) {
            marked = true;
            for (unsigned corner : corners) marked = marked && (word(nodes[corner]) & surface) != 0;
          }
          query.face = face;
          query.flag_marked = marked;
          const MatchAnswer answer = matcher.match(query);
          if (answer.empty()) continue;

          std::array<Point, 4> quad{};
          for (std::size_t n = 0; n < 4; ++n) {
            const unsigned corner = corners[n];
            const wuv_geometry::s_grids::split_nodes::FullSplitNode* split =
                has_split_nodes ? wuv_geometry::s_grids::split_nodes::split_node_for_corner(
                                      sgrid.split_nodes, nodes[corner], corner)
                                : nullptr;
            if (split == nullptr && nodes[corner] >= points.size())
              wuv::panic("we only look at included vertices");
            quad[n] = split != nullptr ? split->destination : points[nodes[corner]];
          }
          for (std::size_t output : answer) {
            if (output >= outputs.size())
              wuv::panic("the matcher names an output mesh that does not exist");
            add_face(face, outputs[output], quad, counter);
            if (counter != nullptr && counter->created > counter->limit)
              return VertexLimitExceeded{};
          }
        }
      }
  return outputs;
}

} // namespace wuv_algorithms::segmentation::common
