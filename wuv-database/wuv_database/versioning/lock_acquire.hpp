// Granting an edit lock on an area of a main geometry: one transaction that reads the newest
// version, serialises against every other acquisition (exclusive lock of `locks`; on SQLite
// the writer lock its write transactions take at their start), refuses areas that overlap an
// open lock, applies the rules of the geometry's kind (voxet boxes snapped to the grid,
// s-grids whole only, polygon sets checked for self-intersection), stores the area's boxes
// and the lock row with a fresh secret. Checks no rights: callers do. Blocking; any thread
// that holds the connection.
#pragma once

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/versioning/lock.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_database::versioning::lock {

// The new open lock of `user` (the caller's own record; its id becomes the owner) on the
// geometry. Refusals: GeometryHasNoVersion, the
// overlap check's refusals, "Wrong type of lock area: …" for kinds the geometry does not
// accept, "The lock polygon is self intersecting and not valid.", and the failures of the
// voxet snapping. A failure leaves no row behind (neither the lock nor its boxes).
wuv::Result<Lock> acquire_lock(const records::DbGeometry& geometry,
                               const records::UserLibraryRemote& user,
                               const LockArea& requested, DatabaseConnection& connection);

// `box` snapped outward to the cells of the voxet's grid and clamped to the grid. Fails with
// GeometryNotFound when the voxet has no grid record, and with "Load would have crashed
// otherwise" when nothing of the box lies inside the grid.
wuv::Result<BoundingBox> load_grid_bound(const BoundingBox& box,
                                         const records::DbGeometry& voxet,
                                         DatabaseConnection& connection);

} // namespace wuv_database::versioning::lock
