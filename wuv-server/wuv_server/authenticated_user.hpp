// The identity of a call: the server user the authentication layer resolved, the web access
// level when the caller logged in as a web user, and the call's rights-checked flag, which the
// rights checks set and the authentication layer reads after the method has answered. Copies
// share the one flag; the flag is atomic, so any thread may set or read it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_server::authenticated_user {

using wuv_database::records::UserLibraryRemote;
using wuv_database::statements::users::WebAccessLevel;

struct AuthenticatedUser {
  UserLibraryRemote user;
  std::optional<WebAccessLevel> web_access_level; // set for web logins only
  // Never null for a value made by make_authenticated_user.
  std::shared_ptr<std::atomic<bool>> rights_checked;

  // Only ever sets the flag; nothing sets it back.
  void mark_rights_checked() const noexcept {
    if (rights_checked) rights_checked->store(true, std::memory_order_relaxed);
  }
  bool rights_were_checked() const noexcept {
    return rights_checked && rights_checked->load(std::memory_order_relaxed);
  }
};

// A fresh identity with its flag not set.
inline AuthenticatedUser make_authenticated_user(
    UserLibraryRemote user, std::optional<WebAccessLevel> web_access_level = std::nullopt) {
  return AuthenticatedUser{std::move(user), web_access_level,
                           std::make_shared<std::atomic<bool>>(false)};
}

// `AuthenticatedUser { user: …, web_access_level: …, rights_checked: true }`; the user's
// password hash is masked by the user record's own text.
inline void write_readable(wuv::text::Formatter& f, const AuthenticatedUser& caller) {
  wuv::text::RecordText(f, "AuthenticatedUser")
      .field("user", caller.user)
      .field("web_access_level", caller.web_access_level)
      .field("rights_checked", caller.rights_were_checked())
      .finish();
}

} // namespace wuv_server::authenticated_user
