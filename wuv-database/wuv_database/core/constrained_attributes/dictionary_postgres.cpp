// Value kinds of PostgreSQL column types, as information_schema.columns names them. The exact
// numeric type follows its declared precision and scale; the other names map one to one.
// Fixed-length character, dates, times with a zone and every other type have no kind.
#include "wuv_database/core/constrained_attributes/dictionary.hpp"

#include <string_view>

namespace wuv_database::core::constrained_attributes::dictionary {

std::optional<ConstrainedDatatype> postgres_datatype(
    const statements::constrained::ColumnDescription& row) {
  using T = ConstrainedDatatype;
  if (!row.data_type) return std::nullopt;
  const std::string_view type = *row.data_type;
  if (type == "character varying" || type == "text") return T::Text;
  if (type == "smallint") return T::Int2;
  if (type == "integer") return T::Int4;
  if (type == "bigint") return T::Int8;
  if (type == "numeric") return exact_number_datatype(row.data_precision, row.data_scale);
  if (type == "real") return T::Float;
  if (type == "double precision") return T::Double;
  if (type == "boolean") return T::Bool;
  if (type == "timestamp without time zone") return T::Timestamp;
  return std::nullopt;
}

} // namespace wuv_database::core::constrained_attributes::dictionary
