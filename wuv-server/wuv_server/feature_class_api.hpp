// The database closures of the feature class methods that change a class in place (protect,
// deprotect, retag), of the attribute lookup by class, owner and attribute name, and of the
// web model reset's start (the readable feature classes linked into a user's model tree).
// Each runs inside the method's database closure on the connection it is given, checks the
// caller's rights before it changes or reads anything and sets the call's rights-checked
// flag. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/authenticated_user.hpp"

namespace wuv_server::feature_class_api {

inline constexpr std::string_view kLogTarget = "wuv_server::feature_class_api";

using authenticated_user::AuthenticatedUser;
using wuv_database::records::FeatureClassDescription;
using wuv_database::records::UserLibraryRemote;
using wuv_database::statements::users::WebAccessLevel;
using wuv_database_core::connection::DatabaseConnection;

// The fields of the method requests the closures read; their texts are what the rights step
// logs as the call's body.
struct ProtectFeatureClassRequest {
  std::int64_t feature_class_id = 0;
};
WUV_TEXT_RECORD(ProtectFeatureClassRequest, feature_class_id)
struct DeprotectFeatureClassRequest {
  std::int64_t feature_class_id = 0;
};
WUV_TEXT_RECORD(DeprotectFeatureClassRequest, feature_class_id)
struct ChangeFeatureClassTagRequest {
  std::int64_t feature_class_id = 0;
  std::vector<std::int32_t> new_tags; // tag codes in order, repeats kept
};
WUV_TEXT_RECORD(ChangeFeatureClassTagRequest, feature_class_id, new_tags)
struct ResolveFeatureAttributeByNameRequest {
  std::string feature_class_name;
  std::string owner_name;
  std::string attribute_name;
};
WUV_TEXT_RECORD(ResolveFeatureAttributeByNameRequest, feature_class_name, owner_name,
                attribute_name)
struct ModelResetRequest {
  std::optional<std::string> username; // none: the calling user
};
WUV_TEXT_RECORD(ModelResetRequest, username)

// Loads the class (FeatureClassNotFound "Feature class not found" for an unknown id), asserts
// the caller's Admin right on it (PermissionDenied with the refusal's text) and protects it.
wuv::Result<void> protect_feature_class(const ProtectFeatureClassRequest& request,
                                        const AuthenticatedUser& caller,
                                        DatabaseConnection& connection);

// The method's entry check: the caller's own level must be Admin.
wuv::Result<void> assert_deprotect_rights(const DeprotectFeatureClassRequest& request,
                                          const AuthenticatedUser& caller);
// The closure after that check: loads the class (not-found as above) and clears its flag.
wuv::Result<void> deprotect_feature_class(const DeprotectFeatureClassRequest& request,
                                          DatabaseConnection& connection);

// Loads the class, asserts the caller's Admin right on it, converts the codes (3
// TexturedGeometry, 5 SHPCollection; any other code is refused with InvalidArgument "Invalid
// feature class tag {code}" before anything changes) and writes the tags.
wuv::Result<void> change_feature_class_tag(const ChangeFeatureClassTagRequest& request,
                                           const AuthenticatedUser& caller,
                                           DatabaseConnection& connection);

// The class by its name and owner's name (the lookup's failure unchanged), the caller's Read
// right on it, then the first of its attributes whose name is exactly the requested one;
// AttributeNotFound "Feature Attribute with name {name} not found" when none is.
wuv::Result<wuv_database::core::feature_attribute::FeatureAttribute>
resolve_feature_attribute_by_name(const ResolveFeatureAttributeByNameRequest& request,
                                  const AuthenticatedUser& caller, DatabaseConnection& connection);

// Where a web model reset starts: the user whose tree is rebuilt, that user's web access level
// and the readable feature classes linked into the tree.
struct ModelResetStart {
  UserLibraryRemote user;
  WebAccessLevel web_access_level = WebAccessLevel::Public;
  std::vector<FeatureClassDescription> feature_classes;
};

// A named user other than the caller needs the caller's Admin level, the caller's own tree
// Read; an unknown name fails with InvalidLogin "Invalid login". The web level is the caller's
// own for an unnamed reset of a web login, else the stored one of the user, else Public. A
// failed listing carries the message "Error getting features classes".
wuv::Result<ModelResetStart> model_reset_start(const ModelResetRequest& request,
                                               const AuthenticatedUser& caller,
                                               DatabaseConnection& connection);

} // namespace wuv_server::feature_class_api
