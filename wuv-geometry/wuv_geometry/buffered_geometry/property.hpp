// Operations on whole properties of a buffered geometry, as the export writers, the s-grid to
// solid conversion, the hull-surface extraction and the merge of subdivided parts use them:
// keeping selected entries, copying one entry across, reading one entry, making an empty twin
// and joining the property lists of parts. Every change goes through the copy-on-write holder,
// so a store that another geometry shares is never changed in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::buffered_geometry::property {

inline constexpr std::string_view kLogTarget = "wuv_geometry::buffered_geometry::property";

// One entry read out of a property, owned: the kind's optional value (empty for a missing
// entry), or no value at all (the end state) for an index at or beyond the length.
using TypedValue = std::optional<properties::PropertyValue>;

// Keeps the entries whose flag is set, in order, and drops the rest; name and attachment stay.
// A keep list of another length than the property fails with "Property length and filter
// list mismatch" and changes nothing.
wuv::Result<void> filter(RawPropertyKind& property, const std::vector<bool>& keep);

// Appends entry `index` of `source` to `target` (a missing entry stays missing). Different
// kinds are logged at WARN and fail with PropertyTypeMismatch, leaving the target unchanged.
// An index beyond the source is a programming error (wuv::panic).
wuv::Result<void> copy_value_to_other(const RawProperty& source, RawProperty& target,
                                      std::size_t index);

// The entry at `index`; the end state when index is not below the length.
TypedValue value_at(const RawPropertyKind& property, std::size_t index);
// For callers whose indices lie inside the property: one beyond is a programming error
// (wuv::panic) rather than the end state.
properties::PropertyValue value_at_unchecked(const RawPropertyKind& property, std::size_t index);

// Same name and kind, no entries, held alone. The attachment is the caller's to choose.
RawProperty empty_like(const RawPropertyKind& property);

// The accumulator of merge_properties: the properties merged so far, sorted by name.
struct MergedProperties {
  std::vector<RawPropertyKind> properties;
  bool awaiting_first = true;
};

// Joins the properties of one more part: sorted by name (bytewise, stable), the first part's
// list is taken over; every later part must have the same names in the same number, and the
// same kinds, and its entries are appended to the merged ones. Failures: "Geometry parts
// should have the same number of properties", "Geometry parts should have the same
// properties", or a WARN event and PropertyTypeMismatch. Pairs before a failing one have
// already been appended; the caller abandons the merge then.
wuv::Result<void> merge_properties(MergedProperties& merged, std::vector<RawPropertyKind> part);

} // namespace wuv_geometry::buffered_geometry::property
