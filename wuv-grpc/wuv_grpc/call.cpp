#include "wuv_grpc/call.hpp"

#include <algorithm>
#include <cctype>

namespace wuv_grpc {
namespace {

std::string lower(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

} // namespace

std::string_view status_code_name(StatusCode code) noexcept {
  static constexpr std::string_view names[] = {
      "Ok",       "Cancelled",         "Unknown",          "InvalidArgument", "DeadlineExceeded",
      "NotFound", "AlreadyExists",     "PermissionDenied", "ResourceExhausted",
      "FailedPrecondition", "Aborted", "OutOfRange",       "Unimplemented",   "Internal",
      "Unavailable", "DataLoss",       "Unauthenticated"};
  const auto index = static_cast<std::size_t>(code);
  return index < std::size(names) ? names[index] : "Unknown";
}

void Metadata::add(std::string name, std::string value) {
  entries_.emplace_back(lower(std::move(name)), std::move(value));
}

void Metadata::set(std::string name, std::string value) {
  name = lower(std::move(name));
  remove(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

void Metadata::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return e.first == name; });
}

std::optional<std::string_view> Metadata::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> Metadata::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : entries_)
    if (n == name) values.emplace_back(v);
  return values;
}

} // namespace wuv_grpc
