// Variant selection by --chr LIST and --region LIST.
//
// Chromosome names are compared in PLINK's canonical form: a leading "chr" is
// ignored, 23/24/25/26 are X/Y/XY/MT and M is MT, so that "--chr X" selects
// "chrX" and "23" alike.  Ranges in a list (such as 1-4) span the numbered
// chromosomes with X, Y, XY and MT as 23 to 26.
//
// A region list takes bcftools' forms, separated by commas: CHR (the whole
// chromosome), CHR:POS, CHR:FROM-TO and CHR:FROM- (to the end), 1-based and
// inclusive.  Numbers may group their digits with commas (1:1,000,000-2,000,000):
// a comma followed by exactly three digits and then the end, '-' or another
// comma is part of the number.  Overlapping and adjacent regions are merged.
//
// The selection itself is what the command line says, read-only once parsed;
// which of its items selected a variant is kept apart, in SelectionMatches,
// so that an item no variant matches can be reported.  The const methods
// may be called from several threads at once.
#ifndef TESMORA_SCAN_SELECTION_H
#define TESMORA_SCAN_SELECTION_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tesmora_scan {

// "chr7" -> "7", "23" -> "X", "chrM" -> "MT".
std::string canonical_chromosome(const std::string &name);

// A region, 1-based and inclusive; `to` is kRegionEnd for "to the end".
struct Region {
  std::string chromosome;  // canonical
  int64_t from = 1, to = 0;
};
constexpr int64_t kRegionEnd = INT64_MAX;

// Parses a --region list into merged regions, sorted by chromosome and
// start.  Throws UsageError naming the bad item.
std::vector<Region> parse_region_list(const std::string &list);

// "1:100-300", "X:5-", "2".
std::string region_text(const Region &region);

class SelectionMatches;

class Selection {
 public:
  // Throw UsageError for a malformed list.  Each may be given more than once;
  // the lists add up.
  void set_chromosomes(const std::string &list);
  void add_regions(const std::string &list);

  bool any() const { return has_chromosomes_ || !regions_.empty(); }
  bool has_regions() const { return !regions_.empty(); }
  const std::vector<Region> &regions() const { return regions_; }
  // The --chr items and then the regions, each an item that may select.
  size_t items() const { return chromosome_items_.size() + regions_.size(); }

  bool chromosome_selected(const std::string &chromosome) const;
  // The whole selection, for one variant.  Marks in `matches`, unless null,
  // the items that select it.
  bool selected(const std::string &chromosome, int64_t position, SelectionMatches *matches = nullptr) const;
  // Whether a region (not the --chr items) holds the position.
  bool in_regions(const std::string &chromosome, int64_t position) const {
    return region_index(canonical_chromosome(chromosome), position) >= 0;
  }

  // The --chr items and --region regions that `matches` has not marked, as
  // "--chr 30" or "--region 1:100-300".
  std::vector<std::string> unmatched(const SelectionMatches &matches) const;

 private:
  int chromosome_item(const std::string &canonical) const;  // -1: none
  int region_index(const std::string &canonical, int64_t position) const;  // -1: none

  bool has_chromosomes_ = false;
  // --chr items as given, and what each selects: a canonical name or a
  // range of chromosome codes.
  struct ChromosomeItem {
    std::string text;
    std::string name;  // canonical; empty for a range
    int low = 0, high = 0;
  };
  std::vector<ChromosomeItem> chromosome_items_;
  std::vector<Region> regions_;
};

// Which items of a selection have selected a variant: marked as the input
// is read (from several threads at once), read by the summary.
class SelectionMatches {
 public:
  SelectionMatches() = default;
  explicit SelectionMatches(const Selection &selection);
  void mark(size_t item) {
    std::atomic<bool> &flag = flags_[item];
    if (!flag.load(std::memory_order_relaxed)) flag.store(true, std::memory_order_relaxed);
  }
  bool marked(size_t item) const { return item < size_ && flags_[item].load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<std::atomic<bool>[]> flags_;
  size_t size_ = 0;
};

// The selection as a reader applies it: the command line's, with the matches
// it marks.  Made without a selection, it selects everything.
class SelectionFilter {
 public:
  SelectionFilter() = default;
  SelectionFilter(const Selection *selection, SelectionMatches *matches) : selection_(selection), matches_(matches) {}

  bool any() const { return selection_ != nullptr && selection_->any(); }
  bool has_regions() const { return selection_ != nullptr && selection_->has_regions(); }
  const std::vector<Region> &regions() const;
  bool chromosome_selected(const std::string &chromosome) const {
    return selection_ == nullptr || selection_->chromosome_selected(chromosome);
  }
  bool selected(const std::string &chromosome, int64_t position) const {
    return selection_ == nullptr || selection_->selected(chromosome, position, matches_);
  }
  bool in_regions(const std::string &chromosome, int64_t position) const {
    return selection_ == nullptr || selection_->in_regions(chromosome, position);
  }

 private:
  const Selection *selection_ = nullptr;
  SelectionMatches *matches_ = nullptr;
};

}  // namespace tesmora_scan

#endif
