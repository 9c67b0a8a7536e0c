// Users, groups and rights of the server: everything of wuv_database::user_management in one
// include. The parts live in user_management/: records (levels, group, new user, granted
// right), checks (method and object rights checks, mapped groups), lookups (users and groups
// by name and id, deleting and blocking), password (hashing, verification, changes) and
// rights (granting, listing, revoking).
#pragma once

#include "wuv_database/user_management/checks.hpp"
#include "wuv_database/user_management/lookups.hpp"
#include "wuv_database/user_management/password.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database/user_management/rights.hpp"
