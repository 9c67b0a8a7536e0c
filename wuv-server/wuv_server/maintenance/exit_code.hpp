// The one place where an error report that ends the program becomes its exit
// code, chosen by the kind of error the report carries.
#pragma once

#include <cstdio>

#include "wuv/report.hpp"

namespace wuv_server::maintenance {

// Writes "Exiting maintenance mode with error: " and the report's full form to
// `err`, and returns the exit code of the report's error kind (database errors
// 205 to 234 by kind; storage errors 8; 99 for kinds without a code of their
// own). Never 0 or 1.
int exit_code_for_error(const wuv::Report& report, std::FILE* err = stderr);

} // namespace wuv_server::maintenance
