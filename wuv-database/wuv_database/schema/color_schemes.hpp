// The colour schemes every metadata database starts with: fourteen continuous ramps over the
// positions 0.0 to 1.0 with their stops, and the SQL that seeds them with fixed ids. Constant
// data and pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::schema::color_schemes {

using wuv_database_core::sql_value::Dialect;

// The `scheme_type` column: where a scheme's entries live.
enum class SchemeType : std::int16_t {
  Continuous = 0, // stops in color_scheme_segments
  Discrete = 1,   // colours in color_scheme_quanta
};

// One row of color_scheme_segments without its keys. Components are fractions of full
// intensity, kept as the 32-bit floats the columns store.
struct Stop {
  double to_value = 0.0;
  float red = 0.0F;
  float green = 0.0F;
  float blue = 0.0F;
};

struct Scheme {
  std::int64_t id = 0;
  std::string_view name;
  SchemeType type = SchemeType::Continuous;
  // The stops take the ids first_segment_id, first_segment_id + 1, ... in order.
  std::int64_t first_segment_id = 0;
  std::span<const Stop> stops;
};

// The default schemes in insertion order, ids 1 to 14, segment ids 1 to 571.
std::span<const Scheme> default_schemes();

// What the identities hand out next once the defaults are seeded (color_scheme_quanta stays at 1).
inline constexpr std::int64_t kNextSchemeId = 15;
inline constexpr std::int64_t kNextSegmentId = 572;

// INSERTs of the schemes and their stops with explicit ids, then the statements that move the
// identities of color_schemes and color_scheme_segments past them. `dialect` must be Sqlite or
// Postgres (panic otherwise). Run once, on empty colour-scheme tables.
std::vector<std::string> seed_statements(Dialect dialect);

} // namespace wuv_database::schema::color_schemes
