#include "wuv_geometry/attribute_key.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace wuv_geometry::attribute_key {

namespace {

namespace purpose = buffered_geometry::purpose;
namespace segy = buffered_geometry::segy_setting;

constexpr std::string_view kExtraHeaderPrefix = "m_extended_header_";
constexpr std::string_view kAdditionalDownload = "m_additional_download";
constexpr std::string_view kReplaceDownload = "m_replace_download";

// The keys that name one kind without data, in one table for both directions.
const std::array<std::pair<std::string_view, AttributeKey>, 17>& fixed_keys() {
  static const std::array<std::pair<std::string_view, AttributeKey>, 17> table{{
      {"Color", purpose::Color{}},
      {"m_coc", purpose::ConstrainedColor{}},
      {"m_gid", purpose::Id{}},
      {"oname", purpose::Oname{}},
      {"m_captured_version", purpose::CapturedVersion{}},
      {"m_subfeature_kind", purpose::SubfeatureKind{}},
      {"m_subfeature_image_metadata", purpose::SubfeatureImageMetadata{}},
      {"m_sample_interval", purpose::Segy{segy::SampleInterval{}}},
      {"m_trace_max_length", purpose::Segy{segy::MaxTraceLength{}}},
      {"m_text_header", purpose::Segy{segy::TextHeader{}}},
      {"m_binary_header", purpose::Segy{segy::BinaryHeader{}}},
      {"m_volume_label", purpose::Segy{segy::VolumeLabel{}}},
      {"m_segy_settings", purpose::Segy{segy::SegySettings{}}},
      {"shapestyle", purpose::ShapeStyle{}},
      {"shapetype", purpose::ShapeType{}},
      {"m_relative_surface_section_height", purpose::RelativeSurfaceSectionHeight{}},
      {"m_do_not_use_web_pop_tiling_limit_for_testing_do_not_use", purpose::WebPopTilingLimit{}},
  }};
  return table;
}

// An optional plus sign, then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt; // checked per digit, so no overflow
  }
  return static_cast<std::uint16_t>(value);
}

} // namespace

AttributeKey split_key_suffix(std::string_view key, std::string_view prefix, bool replace) {
  if (!key.starts_with(prefix)) return purpose::Custom{std::string(key)};
  const std::string_view rest = key.substr(prefix.size());
  if (rest.empty()) return purpose::AdditionalDownload{replace, std::nullopt};
  if (rest.front() != '_') return purpose::Custom{std::string(key)};
  return purpose::AdditionalDownload{replace, std::string(rest.substr(1))};
}

AttributeKey parse(std::string_view key) {
  if (key.starts_with(kExtraHeaderPrefix)) {
    if (const auto n = parse_u16(key.substr(kExtraHeaderPrefix.size())))
      return purpose::Segy{segy::ExtraTextHeader{*n}};
    return purpose::Custom{std::string(key)};
  }
  for (const auto& [text, value] : fixed_keys()) {
    if (key == text) return value;
  }
  if (key.starts_with(kAdditionalDownload)) return split_key_suffix(key, kAdditionalDownload, false);
  if (key.starts_with(kReplaceDownload)) return split_key_suffix(key, kReplaceDownload, true);
  return purpose::Custom{std::string(key)};
}

void write_key_text(fmt::memory_buffer& out, const AttributeKey& key) {
  if (const auto* custom = std::get_if<purpose::Custom>(&key)) {
    out.append(std::string_view(custom->name));
    return;
  }
  if (const auto* download = std::get_if<purpose::AdditionalDownload>(&key)) {
    out.append(download->replace ? kReplaceDownload : kAdditionalDownload);
    if (download->suffix) {
      out.push_back('_');
      out.append(std::string_view(*download->suffix));
    }
    return;
  }
  if (const auto* segy_key = std::get_if<purpose::Segy>(&key)) {
    if (const auto* extra = std::get_if<segy::ExtraTextHeader>(&segy_key->setting)) {
      out.append(kExtraHeaderPrefix);
      fmt::format_to(std::back_inserter(out), "{}", extra->number);
      return;
    }
  }
  for (const auto& [text, value] : fixed_keys()) {
    if (key == value) {
      out.append(text);
      return;
    }
  }
}

std::string key_text(const AttributeKey& key) {
  fmt::memory_buffer out;
  write_key_text(out, key);
  return fmt::to_string(out);
}

} // namespace wuv_geometry::attribute_key
