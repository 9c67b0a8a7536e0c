// Cuts one property of a grid down to a smaller index box: the voxet update keeps, for every
// property, the values of the cells that lie inside the new bound. Values are read in the
// grid's flat cell order (first index fastest) and kept in that order. Pure function on
// values; any thread.
#pragma once

#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"

namespace wuv_geometry::grids::property_crop {

using buffered_geometry::RawPropertyKind;
using grid_bounds::GridBound;

// The entries of `source` whose cells, numbered over `source_bound` from its lower corner,
// lie inside `target` (lower inclusive, upper exclusive), in source order, missing ones still
// missing; same attachment, kind and name, in a new store held by the result alone. Entries
// beyond the source bound's cell count are ignored; a zero extent on any axis gives none.
// Never fails: extents are walked with counters, so no product of them can overflow.
RawPropertyKind crop_property_to_grid_bound(const RawPropertyKind& source, const GridBound& target,
                                            const GridBound& source_bound);

} // namespace wuv_geometry::grids::property_crop
