// Puts the segments of a line geometry into connected order, so that consumers that walk a
// line (segment writers, outline exports) can rely on consecutive segments sharing a vertex
// wherever the line is connected. Points are untouched; per-segment values move along.
#pragma once

#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

// Reorders (and turns) the segments in place: each connected piece comes as one run, pieces
// in the order they were started (from the last unplaced segment), and inside a run every
// segment starts where the previous one ends. Segments attached behind the run's end or
// before its start keep their direction when they already fit, else are turned. Values of
// Primitive properties follow their segments (swapped in place, and only when the order
// changed, so unchanged meshes share their stores still). Deterministic; O(n^2) worst case.
// REQUIRES: every Primitive property holds one value per segment (wuv::panic otherwise,
// before anything changes).
void chain_segments(geometry::SegmentMesh& mesh);

} // namespace wuv_geometry::buffered_geometry::mesh
