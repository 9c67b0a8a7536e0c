// The sub-feature kinds of geometries: the "m_subfeature_kind" values of the parts linked to
// each geometry's newest version, sorted, made distinct and grouped per input geometry.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/core/geometry.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::geometry {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

namespace {

using KindLists = std::vector<std::vector<SubfeatureKindEntry>>;

// Same variant and equal contents; floating-point contents compare numerically, so NaN equals
// nothing.
bool same_value(const AttributeData& a, const AttributeData& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return left == std::get<T>(b);
      },
      a);
}

// Stable order by geometry id; within one id the texts are put into byte order in the places
// that texts hold, the other values keep theirs. (Ordering texts against other values would
// not be a consistent order, which a sort must not be given.)
void sort_entries(std::vector<SubfeatureKindEntry>& entries) {
  std::ranges::stable_sort(entries, {}, &SubfeatureKindEntry::first);
  for (auto group = entries.begin(); group != entries.end();) {
    const auto end = std::find_if(group, entries.end(),
                                  [&](const auto& e) { return e.first != group->first; });
    std::vector<std::size_t> slots;
    std::vector<std::string> texts;
    for (auto it = group; it != end; ++it) {
      if (const auto* text = std::get_if<std::string>(&it->second)) {
        slots.push_back(static_cast<std::size_t>(it - entries.begin()));
        texts.push_back(*text);
      }
    }
    std::ranges::sort(texts); // std::string compares byte-wise
    for (std::size_t i = 0; i < slots.size(); ++i) entries[slots[i]].second = std::move(texts[i]);
    group = end;
  }
}

wuv::Result<KindLists> kinds_of_slice(std::span<const DbGeometry> slice,
                                      DatabaseConnection& connection) {
  std::vector<GeometryId> ids;
  ids.reserve(slice.size());
  for (const DbGeometry& g : slice) ids.push_back(g.geom.id);
  const sv::Statement statement = WUV_TRY(
      sql::render(statements::geometries::subfeature_kind_values(ids), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));

  std::vector<SubfeatureKindEntry> entries;
  entries.reserve(rows.size());
  for (const sv::Row& row : rows) {
    const GeometryId parent = WUV_TRY(sv::int_at(row, 0));
    const std::string stored = WUV_TRY(sv::text_at(row, 1));
    entries.emplace_back(parent, WUV_TRY(feature_attribute_value::read_stored_text(stored)));
  }
  sort_entries(entries);
  const auto duplicates = std::ranges::unique(entries, [](const auto& a, const auto& b) {
    return a.first == b.first && same_value(a.second, b.second);
  });
  entries.erase(duplicates.begin(), duplicates.end());

  // A geometry given twice maps to its last position; the earlier ones stay empty.
  std::unordered_map<GeometryId, std::size_t> position;
  position.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;
  KindLists lists(slice.size());
  for (SubfeatureKindEntry& entry : entries) {
    const auto found = position.find(entry.first);
    if (found != position.end()) lists[found->second].push_back(std::move(entry));
  }
  return lists;
}

} // namespace

wuv::Result<std::vector<std::vector<SubfeatureKindEntry>>> get_subfeature_kinds_for_geometries(
    const std::vector<DbGeometry>& geometries, DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::geometry::get_subfeature_kinds_for_geometries")
          .entered();
  return statements::chunks::load_in_chunks(
      std::span<const DbGeometry>(geometries),
      [&](std::span<const DbGeometry> slice) { return kinds_of_slice(slice, connection); });
}

} // namespace wuv_database::core::geometry
