// The sixty tables of the metadata schema in their final layout, as data: column names, stored
// types, nullability and defaults exactly as stored, and every key, index, check and foreign
// key under its constraint name. Listed in creation order: a table comes after every table its
// foreign keys name (a self-reference excepted).
#pragma once

#include <vector>

#include "wuv_database/schema/model.hpp"

namespace wuv_database::schema {

// Built once; the reference stays valid for the life of the program. Thread-safe.
const std::vector<TableSpec>& metadata_tables();

} // namespace wuv_database::schema
