// Elevation tiles: the elevations of one tile of a grid geometry (one optional 64-bit float
// per value position), stored as a property tile of 64-bit floats under the kind word
// "elevations" and indexed in elevation_tiles. Plain C++ types only. All functions block;
// any thread.
#pragma once

#include <functional>
#include <string>

#include "wuv/report.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_storage::backend::capnp_backend {

// One item per value position in stored order; items are never failures for these layouts.
using ElevationIter = TileValueIter<double>;

// Called once; returns the tile's value stream, or an empty function when there is none.
using ElevationStreamSource = std::function<ValueStream<double>()>;

// Stores the values as "{directory}/elevations[_n].bin". Fails with NoStream when the view has
// no `get`, with an error when there are more values than a tile can hold, or with the
// object writer's failure.
wuv::Result<WriteResult> store_elevation(const Context& context, std::string directory,
                                         const ValuesView<double>& values);

// The same from a stream source: NoStream when the source gives no stream; the stream's first
// failure ends the write with nothing written.
wuv::Result<WriteResult> store_elevation_stream(const Context& context, std::string directory,
                                                ElevationStreamSource source);

// Reads the row's object and returns its elevations. Fails with InvalidBackend (object not
// read), the object store's or decoder's failure, SchemaVersionMismatch, FileCorrupted (not a
// property tile; logged at ERROR), the decoder's failure for an unknown or undecodable layout,
// or "Elevation tile should be an f64 property" for a property tile of another value type.
wuv::Result<ElevationIter> load_elevation(
    const Context& context, const wuv_database::versioning::geometry_tile::ElevationTile& tile);

} // namespace wuv_storage::backend::capnp_backend
