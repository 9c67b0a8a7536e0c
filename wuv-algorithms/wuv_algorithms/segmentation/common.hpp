// The cell-face walk that turns an s-grid into triangle meshes: every face of every included
// cell is offered to a matcher, which names the output meshes the face belongs to; the face
// is added to each as up to two triangles whose vertices are shared inside a mesh between
// faces of the same face number. Runs on the caller's thread; the s-grid is only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/buffered_geometry/s_grid.hpp"

namespace wuv_algorithms::segmentation::common {

inline constexpr std::string_view kLogTarget = "wuv_algorithms::segmentation::common";

using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::Point;
using wuv_geometry::buffered_geometry::geometry::TriangleMesh;

// Node flag bits the face walk reads.
inline constexpr std::uint32_t kFaceMarkBits[3] = {0x1000, 0x2000, 0x4000};     // per normal axis
inline constexpr std::uint32_t kSurfaceBits[3] = {0x8000, 0x10000, 0x20000}; // per normal axis
inline constexpr std::uint32_t kAllAxesSurfaceBit = 0x10000000;

// The cell a face belongs to: offsets from the grid's lower bound and the flat cell index.
struct Cell {
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  std::uint64_t k = 0;
  std::uint64_t index = 0;
};

// Face 0 low i, 1 high i, 2 low j, 3 high j, 4 low k, 5 high k.
struct FaceQuery {
  const BufferedSGrid* sgrid = nullptr;
  const wuv_geometry::buffered_geometry::s_grid::CellGrid* grid = nullptr;
  Cell cell;
  std::uint8_t face = 0;
  bool flag_marked = false;
};

// Output indices a face is added to, in order; up to two without allocating.
using MatchAnswer = boost::container::small_vector<std::size_t, 2>;

// Caller-supplied decision per face. An index beyond the output list is a programming error.
class Matcher {
public:
  virtual ~Matcher() = default;
  virtual MatchAnswer match(const FaceQuery& query) = 0;
};

// Vertex identity inside one output mesh: the face number and the exact coordinates (NaN
// never equals anything, so NaN corners never share).
struct VertexKey {
  std::uint8_t face = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const VertexKey& a, const VertexKey& b) noexcept {
    return a.face == b.face && a.x == b.x && a.y == b.y && a.z == b.z;
  }
};
struct VertexKeyHash {
  std::size_t operator()(const VertexKey& key) const noexcept;
};

// Vertex key -> point index of one output mesh. Open addressing with linear probing: a grid
// makes millions of vertices, and a node-based map spends its time in cache misses and
// allocations. Keys with a NaN coordinate are never stored (they could never be found).
class VertexMap {
public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The index stored under `key`, or null.
  const std::uint64_t* find(const VertexKey& key) const noexcept;
  // Stores `index` under `key`, which must not be present. Ignores NaN keys.
  void insert(const VertexKey& key, std::uint64_t index);

private:
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  struct Slot {
    VertexKey key;
    std::uint64_t index = kFree;
  };
  void grow();

  std::vector<Slot> slots_; // a power of two long, at most half full
  std::size_t size_ = 0;
};

struct OutputMesh {
  TriangleMesh mesh;
  VertexMap vertices;
};

// A cap on the vertices created in all output meshes together.
struct VertexLimit {
  std::uint64_t limit = 0;
  std::uint64_t created = 0;
};

// The walk stopped because more vertices than the limit were created.
struct VertexLimitExceeded {
  friend bool operator==(const VertexLimitExceeded&, const VertexLimitExceeded&) = default;
};

// Walks the included cells in cell order and their faces 0 to 5, asks the matcher, and adds
// each face to the meshes it names. An error report for a malformed s-grid
// (checked_cell_grid); VertexLimitExceeded, dropping the meshes, once the limit is passed.
wuv::Result<std::variant<std::vector<OutputMesh>, VertexLimitExceeded>>
convert_to_mesh_with_matcher(const BufferedSGrid& sgrid, std::vector<OutputMesh> outputs,
                             Matcher& matcher, std::optional<VertexLimit> limit);

// Appends a point to a shared point list (copying the list first when it is shared) and
// returns its index and the index of its x in a flat coordinate list (index * 3).
std::pair<std::uint64_t, std::uint64_t> push_shared(wuv::Cow<std::vector<Point>>& points,
                                                    const Point& point);

} // namespace wuv_algorithms::segmentation::common
