/*
 * Rewrites chromosome names so that each chromosome has one spelling in the output. A name is
 * first reduced to a number from 1 to 26, or 0 when unrecognised, and the output is chosen from
 * that number. For the input's own style, numeric_codes_of scans the names beforehand and yields a
 * bit mask that append_chromosome consults.
 */
#include "output/chromosome_names.h"

#include <cctype>

namespace tesmora_scan {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // toupper is undefined for negative char values, hence the casts.
  for (size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// Splits off a "chr" prefix (any case) and returns the PLINK number of
// what is left: 1-22 for autosomes, 23 X, 24 Y, 25 XY, 26 MT, and 0 for
// anything else.
int plink_number(std::string_view name, std::string_view &prefix, std::string_view &rest) {
  // Both views point into the caller's name, so they are valid only as long as its text is.
  prefix = {};
  rest = name;
  // A bare "chr" is not split, so it stays whole in rest and yields 0.
  if (name.size() > 3 && equal_ignoring_case(name.substr(0, 3), "chr")) {
    prefix = name.substr(0, 3);
    rest = name.substr(3);
  }
  // Takes "7" or "chr12"; "07" and "123" fail here, match no letters below and end as 0.
  if (!rest.empty() && rest.size() <= 2 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
      (rest.size() == 1 || std::isdigit(static_cast<unsigned char>(rest[1]))) && rest[0] != '0') {
    const int number = rest.size() == 1 ? rest[0] - '0' : (rest[0] - '0') * 10 + (rest[1] - '0');
    return number <= 26 ? number : 0;
  }
  if (equal_ignoring_case(rest, "X")) return 23;
  if (equal_ignoring_case(rest, "Y")) return 24;
  if (equal_ignoring_case(rest, "XY")) return 25;
  if (equal_ignoring_case(rest, "M") || equal_ignoring_case(rest, "MT") || equal_ignoring_case(rest, "0M")) return 26;
  return 0;
}

// Right for 0 to 99 only, which covers the codes up to 26.
void append_number(std::string &out, int number) {
  if (number >= 10) out += static_cast<char>('0' + number / 10);
  out += static_cast<char>('0' + number % 10);
}

}  // namespace

bool parse_chromosome_style(const std::string &code, ChromosomeStyle &style) {
  static const struct {
    const char *code;
    ChromosomeStyle style;
  } kCodes[] = {{"26", ChromosomeStyle::k26},       {"M", ChromosomeStyle::kM},
                {"MT", ChromosomeStyle::kMT},       {"0M", ChromosomeStyle::k0M},
                {"chr26", ChromosomeStyle::kChr26}, {"chrM", ChromosomeStyle::kChrM},
                {"chrMT", ChromosomeStyle::kChrMT}};
  // Matched exactly, case included; style is left untouched when nothing matches.
  for (const auto &known : kCodes)
    if (code == known.code) {
      style = known.style;
      return true;
    }
  return false;
}

unsigned numeric_codes_of(const std::vector<std::string> &input_names) {
  unsigned numbers = 0, letters = 0;
  for (const std::string &name : input_names) {
    std::string_view prefix, rest;
    const int number = plink_number(name, prefix, rest);
    // Autosomes and unrecognised names have no bit, and the shift below needs at least 23.
    if (number < 23) continue;
    const bool numeric = std::isdigit(static_cast<unsigned char>(rest[0])) && rest != "0M";
    (numeric ? numbers : letters) |= 1u << (number - 23);
  }
  // A code seen both ways loses its bit: names 23, X and 25 give numbers 101 and letters 001 in
  // binary, so 100 remains and only 25 stays numeric.
  return numbers & ~letters;
}

void append_chromosome(std::string &out, std::string_view name, ChromosomeStyle style, unsigned numeric_codes) {
  std::string_view prefix, rest;
  const int number = plink_number(name, prefix, rest);
  // Must come first: the tests for at most 22 below would write a 0 as "0".
  if (number == 0) {
    out.append(name.data(), name.size());
    return;
  }
  static const char *const kLetters[] = {"X", "Y", "XY"};
  switch (style) {
    case ChromosomeStyle::kInput:
      // The prefix keeps the input's letter case, so "Chr23" without its bit becomes "ChrX".
      out.append(prefix.data(), prefix.size());
      // Testing for 22 first keeps the shift count from going negative.
      if (number <= 22 || (numeric_codes >> (number - 23) & 1u)) append_number(out, number);
      else if (number <= 25) out += kLetters[number - 23];
      else if (equal_ignoring_case(rest, "M")) out.append(rest.data(), rest.size());
      else out += "MT";
      return;
    case ChromosomeStyle::k26:
    case ChromosomeStyle::kChr26:
      if (style == ChromosomeStyle::kChr26) out += "chr";
      append_number(out, number);
      return;
    default:
      break;
  }
  const bool chr = style == ChromosomeStyle::kChrM || style == ChromosomeStyle::kChrMT;
  if (chr) out += "chr";
  if (number <= 22) append_number(out, number);
  else if (number <= 25) out += kLetters[number - 23];
  else out += style == ChromosomeStyle::kM || style == ChromosomeStyle::kChrM ? "M"
              : style == ChromosomeStyle::k0M                                 ? "0M"
                                                                              : "MT";
}

int catalog_chromosome(std::string_view name) {
  std::string_view prefix, rest;
  const int number = plink_number(name, prefix, rest);
  // 25 means XY going in but MT coming out, so it cannot pass through: "chrM" gives 25 and "XY"
  // gives 0.
  if (number <= 24) return number;
  return number == 26 ? 25 : 0;
}

}  // namespace tesmora_scan
