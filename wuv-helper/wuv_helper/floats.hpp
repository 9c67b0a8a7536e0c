// Tolerant float comparisons shared by every geometric predicate (box containment, axis
// alignment, parallel edges, touching intervals), so that rounding noise never flips an
// answer, plus a short label for doubles. Pure functions; callable from any thread.
#pragma once

#include <string>

namespace wuv_helper::floats {

// Absolute, not relative: 10000 machine epsilons (exactly 625 * 2^-48). Above 2^14 two
// distinct doubles are always further apart than this, so comparisons there are exact.
inline constexpr double kTolerance = 2.220446049250313e-12;
static_assert(kTolerance == 625.0 / 281474976710656.0);

// a >= b within the tolerance: (a - b) + kTolerance > 0, strictly. NaN gives false.
bool approx_ge(double a, double b) noexcept;

// |a - b| < kTolerance; false for NaN and for two equal infinities (their difference is NaN).
bool approx_eq(double a, double b) noexcept;

// The shortest round-trip digits without exponent ("3", "-0", "inf", "NaN"), the form the
// trace events print numbers in.
std::string to_plain_string(double x);

// The shorter of the plain form and the form with one fractional digit ("3" for 3.0,
// "0.3" for 0.1 + 0.2, "2.5" for 2.5); ties go to the one-digit form.
std::string to_short_string(double x);

} // namespace wuv_helper::floats
