// Readers of rights rows for the listings and for the object checks.
#include "wuv_database/user_management/rights_rows.hpp"

#include <ranges>
#include <string>

#include "wuv_database/statements/users.hpp"

namespace wuv_database::user_management {

namespace sv = wuv_database_core::sql_value;

wuv::Result<std::vector<GrantedRight>> read_granted_rights(const std::vector<sv::Row>& rows) {
  std::vector<GrantedRight> rights;
  rights.reserve(rows.size());
  for (const sv::Row& row : rows | std::views::reverse) {
    const statements::users::RightsRow read = WUV_TRY(statements::users::read_rights_row(row));
    if (read.user_id) {
      rights.push_back(GrantedRight{grantee::User{*read.user_id}, read.access_level});
    } else if (read.group_id) {
      rights.push_back(GrantedRight{grantee::Group{*read.group_id}, read.access_level});
    } else {
      // The grants always name one holder; a row without one was written by hand.
      return std::unexpected(wuv::Report::message(std::string(kRightsRowWithoutHolder)));
    }
  }
  return rights;
}

wuv::Result<std::vector<RightsCheckRow>> read_check_rows(const std::vector<sv::Row>& rows) {
  std::vector<RightsCheckRow> checked;
  checked.reserve(rows.size());
  for (const sv::Row& row : rows | std::views::reverse) {
    const statements::users::RightsRow read = WUV_TRY(statements::users::read_rights_row(row));
    checked.push_back(RightsCheckRow{read.group_id, read.user_id, read.access_level});
  }
  return checked;
}

} // namespace wuv_database::user_management
