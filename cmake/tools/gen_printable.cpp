// Build-time generator of the printable-character table of the readable-text
// printer (wuv-helper/wuv/text.cpp): reads the Unicode character database and
// writes a C++ source with the sorted code-point ranges that a text escapes.
//
// Usage: gen_printable <UnicodeData.txt> <DerivedCoreProperties.txt> <output.cpp>
//
// Non-printable: general categories Cc, Cf, Zl, Zp, Zs (except U+0020), Cs, Co,
// unassigned code points (Cn), and every Grapheme_Extend code point.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kCodePointCount = 0x110000;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parse_hex(std::string_view s, std::uint32_t& out) {
  s = trim(s);
  if (s.empty() || s.size() > 6) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  if (v >= kCodePointCount) return false;
  out = v;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

bool is_non_printable_category(std::string_view gc) {
  return gc == "Cc" || gc == "Cf" || gc == "Zl" || gc == "Zp" || gc == "Zs" || gc == "Cs" ||
         gc == "Co";
}

int fail(const std::string& message) {
  std::cerr << "gen_printable: " << message << '\n';
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: gen_printable <UnicodeData.txt> <DerivedCoreProperties.txt> <output.cpp>");

  // Code points absent from UnicodeData.txt are unassigned, hence non-printable.
  std::vector<bool> printable(kCodePointCount, false);

  std::ifstream data(argv[1]);
  if (!data) return fail(std::string("cannot open ") + argv[1]);
  std::size_t assigned_lines = 0;
  std::uint32_t range_first = 0;
  bool in_range = false;
  std::string line;
  while (std::getline(data, line)) {
    if (trim(line).empty()) continue;
    const auto fields = split(line, ';');
    std::uint32_t cp;
    if (fields.size() < 3 || !parse_hex(fields[0], cp)) return fail("bad line in UnicodeData: " + line);
    const std::string_view name = fields[1];
    const std::string_view gc = trim(fields[2]);
    const bool mark = !is_non_printable_category(gc) || cp == 0x20;
    // Large blocks appear as a "<..., First>" line followed by a "<..., Last>" line.
    if (name.ends_with(", First>")) {
      range_first = cp;
      in_range = true;
      continue;
    }
    std::uint32_t first = cp;
    if (name.ends_with(", Last>")) {
      if (!in_range || range_first > cp) return fail("unpaired range end: " + line);
      first = range_first;
      in_range = false;
    }
    for (std::uint32_t c = first; c <= cp; ++c) printable[c] = mark;
    ++assigned_lines;
  }
  if (in_range) return fail("range without end in UnicodeData");
  // A truncated file would silently escape most of Unicode; refuse it instead.
  if (assigned_lines < 30000) return fail("UnicodeData.txt looks truncated");

  std::ifstream props(argv[2]);
  if (!props) return fail(std::string("cannot open ") + argv[2]);
  std::size_t extend_lines = 0;
  while (std::getline(props, line)) {
    std::string_view content = line;
    if (const auto hash = content.find('#'); hash != std::string_view::npos) content = content.substr(0, hash);
    if (trim(content).empty()) continue;
    const auto fields = split(content, ';');
    if (fields.size() < 2 || trim(fields[1]) != "Grapheme_Extend") continue;
    const std::string_view span = trim(fields[0]);
    std::uint32_t first, last;
    if (const auto dots = span.find(".."); dots != std::string_view::npos) {
      if (!parse_hex(span.substr(0, dots), first) || !parse_hex(span.substr(dots + 2), last) || first > last)
        return fail("bad range in DerivedCoreProperties: " + line);
    } else if (parse_hex(span, first)) {
      last = first;
    } else {
      return fail("bad line in DerivedCoreProperties: " + line);
    }
    for (std::uint32_t c = first; c <= last; ++c) printable[c] = false;
    ++extend_lines;
  }
  if (extend_lines < 100) return fail("no Grapheme_Extend entries found");

  std::ostringstream out;
  out << "// Generated at build time by gen_printable from the Unicode character database. Do not edit.\n"
         "#include <cstddef>\n#include <cstdint>\n\n"
         "namespace wuv::text::detail {\n\n"
         "extern const std::uint32_t non_printable_ranges[][2];\n"
         "extern const std::size_t non_printable_range_count;\n\n"
         "// Sorted, disjoint, inclusive ranges of the code points that a text escapes.\n"
         "const std::uint32_t non_printable_ranges[][2] = {\n";
  std::size_t count = 0;
  for (std::uint32_t c = 0; c < kCodePointCount;) {
    if (printable[c]) {
      ++c;
      continue;
    }
    std::uint32_t end = c;
    while (end + 1 < kCodePointCount && !printable[end + 1]) ++end;
    char entry[40];
    std::snprintf(entry, sizeof entry, "    {0x%X, 0x%X},\n", c, end);
    out << entry;
    ++count;
    c = end + 1;
  }
  out << "};\n\nconst std::size_t non_printable_range_count = " << count << ";\n\n"
      << "} // namespace wuv::text::detail\n";

  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  if (!file) return fail(std::string("cannot write ") + argv[3]);
  file << out.str();
  file.close();
  if (!file) return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
