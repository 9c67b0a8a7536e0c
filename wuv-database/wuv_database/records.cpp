#include "wuv_database/records.hpp"

namespace wuv_database::records {

void write_readable(wuv::text::Formatter& f, const UserLibraryRemote& user) {
  // The hash is a credential: texts end up in logs, so the field shows a fixed placeholder.
  wuv::text::RecordText(f, "UserLibraryRemote")
      .field("id", user.id)
      .field("username", user.username)
      .field("password", std::string_view("xxx"))
      .field("access_level", user.access_level)
      .finish();
}

} // namespace wuv_database::records
