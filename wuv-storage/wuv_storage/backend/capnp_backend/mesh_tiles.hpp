// Mesh tiles: one tile of a line set, triangulated surface or tetrahedral mesh stored as its
// vertex coordinates, its primitives as lists of vertex numbers, the primitive kind and an
// optional list of 64-bit values the caller attaches. Writer and reader block; call them from
// a blocking worker. The iterators of a loaded tile are for one consumer thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"

namespace wuv_storage::backend::capnp_backend {

// The kind of the primitives of a tile, as callers name it. The tile stores another code
// (primitive_kind_code).
enum class PrimitiveKind : std::uint8_t { LineSegment = 0, Triangle = 1, Tetrahedron = 2 };
WUV_TEXT_ENUM(PrimitiveKind, LineSegment, Triangle, Tetrahedron)

// The code stored in a tile: triangles 0, line segments 1, tetrahedra 2.
std::uint16_t primitive_kind_code(PrimitiveKind kind) noexcept;

// One primitive: up to four vertex numbers, `count` of them in use.
struct PrimitiveIndices {
  std::array<std::uint64_t, 4> indices{};
  std::uint16_t count = 0;
  friend bool operator==(const PrimitiveIndices&, const PrimitiveIndices&) = default;
};
WUV_TEXT_RECORD(PrimitiveIndices, indices, count)
using PrimitiveStream = ItemStream<PrimitiveIndices>;

// The primitives of a loaded tile, read from the decoded message as they are taken (the
// iterator keeps the message alive). A primitive that cannot be read, has more than four
// vertex numbers or names a vertex the tile does not have comes out as an error item; the
// iteration goes on with the next one.
class PrimitiveIterator {
public:
  struct State; // the decoded tile and the list being walked
  PrimitiveIterator() noexcept;
  explicit PrimitiveIterator(std::unique_ptr<State> state) noexcept;
  PrimitiveIterator(PrimitiveIterator&&) noexcept;
  PrimitiveIterator& operator=(PrimitiveIterator&&) noexcept;
  ~PrimitiveIterator();

  // The next primitive, or nothing at the end of the list.
  std::optional<wuv::Result<PrimitiveIndices>> next();
  // No promise: lower bound 0, no upper bound.
  SizeHint size_hint() const noexcept { return {}; }
  // Takes up to n primitives and drops them; returns how many of the n were left over.
  std::size_t advance_by(std::size_t n);
  // advance_by(n), then next().
  std::optional<wuv::Result<PrimitiveIndices>> nth(std::size_t n);

private:
  std::unique_ptr<State> state_;
};

// Everything a mesh tile holds, ready to consume.
struct MeshTile {
  PointIterator vertices;
  PrimitiveIterator primitives;
  std::optional<std::vector<std::uint64_t>> ids; // nothing when the tile was stored without
};

// Writes one mesh tile under "{directory}/mesh*.bin": the vertices after the single pass (per
// vertex) and the batch pass (once), the primitives unchanged and `ids` when given (an empty
// list stays an empty list). A null vertex stream, then a null primitive stream, fails with
// NoStream before anything is pulled; a failing item or pass stores nothing. Refuses a
// kind byte that names no kind, primitives with more than four vertex numbers and lists
// longer than a tile can hold.
wuv::Result<WriteResult> store_primitive_based(const Context& ctx, std::string directory,
                                               std::unique_ptr<PointStream> vertices,
                                               PrimitiveKind kind,
                                               std::unique_ptr<PrimitiveStream> primitives,
                                               const wuv_geometry::passes::PassManager& passes,
                                               std::optional<std::vector<std::uint64_t>> ids);

// Reads one mesh tile: checks the row's storage kind before any read, then the tile's
// content (the schema version is not checked for mesh tiles), runs the batch pass over the
// vertices and hands them out with the single pass applied per vertex.
wuv::Result<MeshTile> load_primitive_based(
    const Context& ctx, const wuv_database::versioning::geometry_tile::GeometryTile& tile,
    const wuv_geometry::passes::PassManager& passes);

} // namespace wuv_storage::backend::capnp_backend
