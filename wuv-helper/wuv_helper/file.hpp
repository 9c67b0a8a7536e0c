// Names of stored objects: turns an arbitrary text into one component of an
// object or file name made only of ASCII letters, digits and "+-.@[]_".
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace wuv_helper::file {

// The result of sanitising: the input itself when every character was
// allowed (no copy), else a new text. A borrowed result points into the input.
class SanitizedName {
public:
  explicit SanitizedName(std::string_view borrowed) noexcept : value_(borrowed) {}
  explicit SanitizedName(std::string owned) noexcept : value_(std::move(owned)) {}

  bool is_borrowed() const noexcept { return std::holds_alternative<std::string_view>(value_); }
  std::string_view view() const noexcept {
    return is_borrowed() ? std::get<std::string_view>(value_) : std::string_view(std::get<std::string>(value_));
  }
  std::string into_string() && {
    return is_borrowed() ? std::string(std::get<std::string_view>(value_))
                         : std::move(std::get<std::string>(value_));
  }

private:
  std::variant<std::string_view, std::string> value_;
};

// Every Unicode character outside A-Z, a-z, 0-9 and "+-.@[]_" becomes one "_",
// whatever its encoded length; a byte that does not start a well-formed UTF-8
// sequence counts as one character. "." and ".." come back unchanged: a
// caller joining components into a path must refuse them itself.
SanitizedName sanitize_file_name(std::string_view name);

} // namespace wuv_helper::file
