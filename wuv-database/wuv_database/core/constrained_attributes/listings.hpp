// The second step of the attribute-value listings of filters and feature classes: behind the
// stored values, the values that each stored key selects in its constrained table, with the
// colour assembled from colour columns. Runs in the listing's task after its metadata
// connection has been handed back; one external read per keyed row, one after another.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "wuv/report.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"

namespace wuv_database::core::constrained_attributes {

// One entry per row first (its stored value, or NotSet without one; not from a constraint), in
// row order. Then, for every row with a stored value whose attribute is constrained, grouped by
// definition (groups in order of first use, rows in row order): the row's looked-up columns
// other than colour columns, in field order, then the assembled colour if the definition has
// colour columns, all marked as from a constraint. A NotSet key reads nothing and yields
// absent values. A stored Color or TimeStamp is no key and fails the whole listing, as does
// any failed lookup or colour.
asio::awaitable<wuv::Result<std::vector<feature_attribute_value::ResolvedValue>>>
append_constrained_values(std::vector<feature_attribute_value::LoadedValueRow> rows,
                          feature_attribute_value::KeyLookup lookup);

} // namespace wuv_database::core::constrained_attributes
