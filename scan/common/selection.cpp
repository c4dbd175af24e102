/*
 * Parses the --chr and --region lists and decides, variant by variant, whether the input's
 * chromosome and position pass them. Names from the command line and from the input both go
 * through canonical_chromosome, so they compare as plain strings. Regions are kept sorted and
 * disjoint, which lets a lookup examine a single candidate. A variant must pass both lists when
 * both are given. Match flags are numbered with the --chr items first and the regions after, so a
 * SelectionMatches has to be made once both lists are complete: its size is fixed then, and adding
 * regions can renumber them.
 */
#include "common/selection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/scan_common.h"
#include "common/text_fields.h"

namespace tesmora_scan {

namespace {

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_digits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1..26 for numbered and sex chromosomes, 0 for any other name.
int chromosome_code(const std::string &canonical) {
  // A number of up to three digits is its own code, so "30" gives 30 and a range such as 28-30
  // works; the length limit keeps atoi within int.
  if (all_digits(canonical) && canonical.size() <= 3) return std::atoi(canonical.c_str());
  if (canonical == "X") return 23;
  if (canonical == "Y") return 24;
  if (canonical == "XY") return 25;
  if (canonical == "MT") return 26;
  return 0;
}

// Reads a position at text[i], with digits grouped by commas allowed; i is
// left after it.  False when there is no number or it is out of range.
bool read_position(const std::string &text, size_t &i, int64_t &out) {
  const size_t start = i;
  size_t digits = 0;
  out = 0;
  while (i < text.size()) {
    if (is_digit(text[i])) {
      // Checked before the digit is added, so an overlong number is refused rather than
      // accumulated. Leading zeros count as digits.
      if (++digits > kMaxPositionDigits) return false;
      out = out * 10 + (text[i] - '0');
      ++i;
    } else if (text[i] == ',' && i > start && i + 3 < text.size() &&
               is_digit(text[i + 1]) && is_digit(text[i + 2]) && is_digit(text[i + 3]) &&
               (i + 4 == text.size() || text[i + 4] == '-' || text[i + 4] == ',')) {
      // In "1:5,100" the comma joins 5100. In "1:5,100:7" a ':' follows the three digits, so the
      // comma ends the item and 100 is the next chromosome.
      ++i;  // a thousands separator
    } else {
      break;
    }
  }
  return i > start;
}

// Chromosomes sort as text ("10" before "2"); the merging and searches need only that a
// chromosome's regions stand together, ordered by start.
bool region_less(const Region &a, const Region &b) {
  if (a.chromosome != b.chromosome) return a.chromosome < b.chromosome;
  return a.from < b.from;
}

}  // namespace

std::string canonical_chromosome(const std::string &name) {
  std::string text = name;
  // A bare "chr" has nothing after the prefix and is kept as a name.
  if (text.size() > 3 && upper(text.substr(0, 3)) == "CHR") text.erase(0, 3);
  const std::string up = upper(text);
  if (up == "X" || up == "Y" || up == "XY" || up == "MT") return up;
  // plink's --output-chr 0M writes MT as 0M, and the rows name it MT.
  if (up == "M" || up == "0M") return "MT";
  if (all_digits(text)) {
    // Drops leading zeros but keeps the last digit: "007" becomes "7". For "00" the search finds
    // nothing and the minimum picks index 1, leaving "0".
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    text.erase(0, first);
    if (text == "23") return "X";
    if (text == "24") return "Y";
    if (text == "25") return "XY";
    if (text == "26") return "MT";
  }
  return text;
}

// Reads one item per turn of the loop, with i moving along the list. The regions come back in the
// order given, neither sorted nor merged; add_regions does both.
std::vector<Region> parse_region_list(const std::string &list) {
  std::vector<Region> regions;
  size_t i = 0;
  for (;;) {
    const size_t item_start = i;
    const auto bad = [&](const std::string &why) -> UsageError {
      // For the last item no comma is found, and substr cuts the resulting oversized length at the
      // end of the list.
      size_t item_end = list.find(',', item_start);
      return UsageError("--region: '" + list.substr(item_start, item_end - item_start) + "' " + why +
                        " (expected CHR, CHR:POS, CHR:FROM-TO or CHR:FROM-, separated by commas)");
    };
    size_t name_end = i;
    while (name_end < list.size() && list[name_end] != ':' && list[name_end] != ',') ++name_end;
    Region region;
    const std::string name = list.substr(i, name_end - i);
    if (name.empty()) throw bad("names no chromosome");
    const size_t dash = name.find('-');
    // Without this test "1-4" would be taken as the name of a single chromosome. A dash between
    // other text, as in "HLA-A", remains part of the name.
    if (dash != std::string::npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1)))
      throw bad("reads as a range of chromosomes; --chr takes those (--region 1:FROM-TO for positions)");
    region.chromosome = canonical_chromosome(name);
    i = name_end;
    if (i < list.size() && list[i] == ':') {
      ++i;
      if (!read_position(list, i, region.from) || region.from < 1) throw bad("has no 1-based start position");
      if (i < list.size() && list[i] == '-') {
        ++i;
        // Nothing after the dash, as in "X:5-", means to the end of the chromosome.
        if (i == list.size() || list[i] == ',') {
          region.to = kRegionEnd;
        } else if (!read_position(list, i, region.to)) {
          throw bad("has no end position after '-'");
        }
      } else {
        region.to = region.from;
      }
      if (i < list.size() && list[i] != ',') throw bad("has unexpected text after the positions");
      if (region.to < region.from) throw bad("ends before it starts");
    } else {
      region.from = 1;
      region.to = kRegionEnd;
    }
    regions.push_back(region);
    if (i == list.size()) break;
    ++i;  // the comma
    // A trailing comma is caught here, since the loop would otherwise start an item with no text.
    if (i == list.size()) throw UsageError("--region: empty item at the end of '" + list + "'");
  }
  return regions;
}

std::string region_text(const Region &region) {
  // A region from 1 to the end is written as the bare name, so "2:1-" reads "2"; a single position
  // "1:5" reads "1:5-5".
  if (region.from == 1 && region.to == kRegionEnd) return region.chromosome;
  std::string text = region.chromosome + ":" + std::to_string(region.from) + "-";
  if (region.to != kRegionEnd) text += std::to_string(region.to);
  return text;
}

void Selection::set_chromosomes(const std::string &list) {
  has_chromosomes_ = true;
  size_t start = 0;
  // With <= rather than <, an empty list or a trailing comma still yields one last, empty item,
  // which is then refused.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) throw UsageError("--chr: empty item in '" + list + "'");
    ChromosomeItem entry;
    entry.text = item;
    const size_t dash = item.find('-');
    if (dash != std::string::npos) {
      const int low = chromosome_code(canonical_chromosome(item.substr(0, dash)));
      const int high = chromosome_code(canonical_chromosome(item.substr(dash + 1)));
      // Only when both ends have a code is the item a range: "22-X" gives 22 to 23. Otherwise the
      // whole item, dash included, is kept as a name.
      if (low > 0 && high > 0) {
        if (low > high) throw UsageError("--chr: range '" + item + "' runs backwards");
        entry.low = low;
        entry.high = high;
        chromosome_items_.push_back(entry);
        continue;
      }
    }
    entry.name = canonical_chromosome(item);
    chromosome_items_.push_back(entry);
  }
}

void Selection::add_regions(const std::string &list) {
  // Works on a copy, so a malformed list throws before regions_ is changed.
  std::vector<Region> all = regions_;
  for (const Region &region : parse_region_list(list)) all.push_back(region);
  std::sort(all.begin(), all.end(), region_less);
  regions_.clear();
  for (const Region &region : all) {
    // After sorting, a region can only join the last one kept. 1:100-200 and 1:201-300 touch and
    // become 1:100-300, while 1:202-300 would stay apart. The kRegionEnd test comes first because
    // adding 1 to INT64_MAX would overflow.
    if (!regions_.empty() && regions_.back().chromosome == region.chromosome &&
        (regions_.back().to == kRegionEnd || region.from <= regions_.back().to + 1)) {
      // The maximum matters for a nested region: 1:200-300 after 1:100-500 must not shorten it to
      // 300.
      regions_.back().to = std::max(regions_.back().to, region.to);
    } else {
      regions_.push_back(region);
    }
  }
}

SelectionMatches::SelectionMatches(const Selection &selection)
    : flags_(new std::atomic<bool>[selection.items()]), size_(selection.items()) {
  // Before C++20 a new array of atomics starts with indeterminate values, so each flag is cleared
  // explicitly.
  for (size_t k = 0; k < size_; ++k) flags_[k].store(false, std::memory_order_relaxed);
}

const std::vector<Region> &SelectionFilter::regions() const {
  // Gives callers a reference that stays valid when there is no selection.
  static const std::vector<Region> none;
  return selection_ != nullptr ? selection_->regions() : none;
}

int Selection::chromosome_item(const std::string &canonical) const {
  const int code = chromosome_code(canonical);
  for (size_t k = 0; k < chromosome_items_.size(); ++k) {
    const ChromosomeItem &item = chromosome_items_[k];
    // An empty name marks a range. Ranges start at 1 or above, so a name without a code (0) falls
    // in none of them. The first matching item is returned.
    if (item.name.empty() ? code >= item.low && code <= item.high : item.name == canonical)
      return static_cast<int>(k);
  }
  return -1;
}

int Selection::region_index(const std::string &canonical, int64_t position) const {
  // The last region starting at or before the position, on this chromosome.
  Region probe;
  probe.chromosome = canonical;
  probe.from = position;
  // Finds the first region starting after the position; the one before it is the only candidate,
  // as regions do not overlap. With 1:100-200 and 1:300-400, position 250 leads back to 1:100-200
  // and fails on its end.
  auto after = std::upper_bound(regions_.begin(), regions_.end(), probe, region_less);
  if (after == regions_.begin()) return -1;
  const Region &region = *(after - 1);
  // The candidate may belong to the chromosome sorted before this one.
  if (region.chromosome != canonical || position > region.to) return -1;
  return static_cast<int>(after - 1 - regions_.begin());
}

bool Selection::chromosome_selected(const std::string &chromosome) const {
  const std::string canonical = canonical_chromosome(chromosome);
  if (has_chromosomes_ && chromosome_item(canonical) < 0) return false;
  if (regions_.empty()) return true;
  Region probe;
  probe.chromosome = canonical;
  // Regions start at 1 or later, so 0 sorts before all of this chromosome's regions and the search
  // lands on its first, if it has one.
  probe.from = 0;
  auto first = std::lower_bound(regions_.begin(), regions_.end(), probe, region_less);
  return first != regions_.end() && first->chromosome == canonical;
}

bool Selection::selected(const std::string &chromosome, int64_t position, SelectionMatches *matches) const {
  if (!any()) return true;
  const std::string canonical = canonical_chromosome(chromosome);
  int item = -1, region = -1;
  // Both lists are tested before anything is marked, so a variant that fails the regions does not
  // count as a match for its --chr item.
  if (has_chromosomes_ && (item = chromosome_item(canonical)) < 0) return false;
  if (!regions_.empty() && (region = region_index(canonical, position)) < 0) return false;
  if (matches == nullptr) return true;
  if (item >= 0) matches->mark(static_cast<size_t>(item));
  // Region flags follow the --chr flags: with two --chr items, region 0 is flag 2.
  if (region >= 0) matches->mark(chromosome_items_.size() + static_cast<size_t>(region));
  return true;
}

// Uses the same flag numbering as selected(), so `matches` must have been made from this selection
// as it now stands. Regions are named as merged, which may differ from what was typed.
std::vector<std::string> Selection::unmatched(const SelectionMatches &matches) const {
  std::vector<std::string> items;
  for (size_t k = 0; k < chromosome_items_.size(); ++k)
    if (!matches.marked(k)) items.push_back("--chr " + chromosome_items_[k].text);
  for (size_t k = 0; k < regions_.size(); ++k)
    if (!matches.marked(chromosome_items_.size() + k)) items.push_back("--region " + region_text(regions_[k]));
  return items;
}

}  // namespace tesmora_scan
