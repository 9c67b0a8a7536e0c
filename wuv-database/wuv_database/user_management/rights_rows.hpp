// Readers of the rows of the three rights tables (fc_rights, element_rights,
// element_property_rights; columns id, object, group_id, user_id, access_level): the listing
// reader names the holder of each right, the check reader hands the decoded holder columns and
// level to an object rights check unchanged. Both hand the rows out from the last one the
// database returned to the first, and stop at the first row that cannot be read. Pure
// functions over loaded rows; any thread.
#pragma once

#include <optional>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::user_management {

// The text of the failure for a rights row that names neither a user nor a group (the grant
// operations never write one; the schema does not forbid it).
inline constexpr std::string_view kRightsRowWithoutHolder =
    "internal error: entered unreachable code: guaranteed by database constraints";

// One rights row as an object check sees it, without interpretation.
struct RightsCheckRow {
  std::optional<GroupId> group_id;
  std::optional<UserId> user_id;
  AccessLevel access_level = AccessLevel::Reader;
  friend bool operator==(const RightsCheckRow&, const RightsCheckRow&) = default;
};
WUV_TEXT_RECORD(RightsCheckRow, group_id, user_id, access_level)

// The rights of a listing, last returned row first. A row with user_id set is a right of that
// user (its group_id ignored); otherwise of the group in group_id; with neither the listing
// fails with kRightsRowWithoutHolder. An undecodable column (an access level other than 1, 2,
// 4, 8: logged once) fails the listing with its error. No partial list is ever returned.
wuv::Result<std::vector<GrantedRight>> read_granted_rights(
    const std::vector<wuv_database_core::sql_value::Row>& rows);

// The check rows, last returned row first (a statement ordered by level, highest first, thus
// yields the lowest level first). A row naming no holder is handed on as it is.
wuv::Result<std::vector<RightsCheckRow>> read_check_rows(
    const std::vector<wuv_database_core::sql_value::Row>& rows);

} // namespace wuv_database::user_management
