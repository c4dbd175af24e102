/*
 * Decides which variants a scan keeps, from a chromosome list and a region; where both are given,
 * a variant must satisfy both. The setters parse the text into canonical names, ranges of
 * chromosome codes and one inclusive span of positions. Names from the options and from the
 * variants pass through the same canonical form, so "chr1", "01" and "1" match. The setters must
 * run before the first call of selected, which remembers its last chromosome verdict and isn't
 * reset by them.
 */
#include "selection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "scan_common.h"
#include "text_fields.h"

namespace tesmora_scan {

namespace {

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_digits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// 1..26 for numbered and sex chromosomes, 0 for any other name.
int chromosome_code(const std::string &canonical) {
  // The length limit keeps atoi within int. Numbers above 26 keep their value, so "30" gives 30,
  // but four digits or more give 0.
  if (all_digits(canonical) && canonical.size() <= 3) return std::atoi(canonical.c_str());
  if (canonical == "X") return 23;
  if (canonical == "Y") return 24;
  if (canonical == "XY") return 25;
  if (canonical == "MT") return 26;
  return 0;
}

// A region's ends are positions of 1 or more.
bool parse_region_end(const std::string &text, int64_t &out) { return parse_position(text, out) && out >= 1; }

}  // namespace

// Drops a "chr" prefix in any case, unless nothing follows it, and leading zeros: "chr01" becomes
// "1", "Chr23" becomes "X" and "m" becomes "MT". Other names keep their own case.
std::string canonical_chromosome(const std::string &name) {
  std::string text = name;
  if (text.size() > 3 && upper(text.substr(0, 3)) == "CHR") text.erase(0, 3);
  const std::string up = upper(text);
  if (up == "X" || up == "Y" || up == "XY" || up == "MT") return up;
  if (up == "M") return "MT";
  if (all_digits(text)) {
    // Keeps at least one digit, so "000" becomes "0" and not an empty name.
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    text.erase(0, first);
    if (text == "23") return "X";
    if (text == "24") return "Y";
    if (text == "25") return "XY";
    if (text == "26") return "MT";
  }
  return text;
}

void Selection::set_chromosomes(const std::string &list) {
  has_chromosomes_ = true;
  size_t start = 0;
  // With <= a trailing comma yields one more, empty item: "1," is refused, as is an empty list.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) throw UsageError("--chr: empty item in '" + list + "'");
    const size_t dash = item.find('-');
    if (dash != std::string::npos) {
      const int low = chromosome_code(canonical_chromosome(item.substr(0, dash)));
      const int high = chromosome_code(canonical_chromosome(item.substr(dash + 1)));
      // "X-MT" becomes the range 23 to 26. If either end has no code, as in "HLA-A", the hyphen is
      // taken as part of a name.
      if (low > 0 && high > 0) {
        if (low > high) throw UsageError("--chr: range '" + item + "' runs backwards");
        code_ranges_.emplace_back(low, high);
        continue;
      }
    }
    names_.push_back(canonical_chromosome(item));
  }
}

void Selection::set_region(const std::string &region) {
  // Searching from the last colon lets the chromosome name hold colons and hyphens itself.
  const size_t colon = region.rfind(':');
  const size_t dash = colon == std::string::npos ? std::string::npos : region.find('-', colon);
  int64_t from = 0, to = 0;
  if (colon == 0 || colon == std::string::npos || dash == std::string::npos ||
      !parse_region_end(region.substr(colon + 1, dash - colon - 1), from) ||
      !parse_region_end(region.substr(dash + 1), to))
    throw UsageError("--region: expected CHR:FROM-TO with 1-based positions, got '" + region + "'");
  if (from > to) throw UsageError("--region: '" + region + "' ends before it starts");
  has_region_ = true;
  region_chromosome_ = canonical_chromosome(region.substr(0, colon));
  region_from_ = from;
  region_to_ = to;
}

bool Selection::chromosome_selected(const std::string &chromosome) const {
  const std::string canonical = canonical_chromosome(chromosome);
  if (has_region_ && canonical != region_chromosome_) return false;
  if (!has_chromosomes_) return true;
  if (std::find(names_.begin(), names_.end(), canonical) != names_.end()) return true;
  // Names without a code give 0, which no range contains, since both ends are above 0.
  const int code = chromosome_code(canonical);
  for (const auto &range : code_ranges_)
    if (code >= range.first && code <= range.second) return true;
  return false;
}

bool Selection::selected(const std::string &chromosome, int64_t position) {
  if (!any()) return true;
  // Compares the raw spelling, so a run of variants on one chromosome is canonicalised and looked
  // up once.
  if (!have_last_ || chromosome != last_chromosome_) {
    last_chromosome_ = chromosome;
    last_verdict_ = chromosome_selected(chromosome);
    have_last_ = true;
  }
  if (!last_verdict_) return false;
  return !has_region_ || (position >= region_from_ && position <= region_to_);
}

}  // namespace tesmora_scan
