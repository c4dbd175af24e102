// Variant selection by --chr LIST and --region CHR:FROM-TO.
//
// Chromosome names are compared in PLINK's canonical form: a leading "chr" is
// ignored, 23/24/25/26 are X/Y/XY/MT and M is MT, so that "--chr X" selects
// "chrX" and "23" alike.  Ranges in a list (such as 1-4) span the numbered
// chromosomes with X, Y, XY and MT as 23 to 26.
#ifndef TESMORA_SCAN_SELECTION_H
#define TESMORA_SCAN_SELECTION_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace tesmora_scan {

// "chr7" -> "7", "23" -> "X", "chrM" -> "MT".
std::string canonical_chromosome(const std::string &name);

class Selection {
 public:
  // Throw UsageError for a malformed list or region.
  void set_chromosomes(const std::string &list);
  void set_region(const std::string &region);

  bool any() const { return has_chromosomes_ || has_region_; }
  bool has_region() const { return has_region_; }
  const std::string &region_chromosome() const { return region_chromosome_; }
  int64_t region_from() const { return region_from_; }
  int64_t region_to() const { return region_to_; }

  bool chromosome_selected(const std::string &chromosome) const;
  // Whole selection; remembers the last chromosome's verdict, since
  // variants come grouped by chromosome.
  bool selected(const std::string &chromosome, int64_t position);

 private:
  bool has_chromosomes_ = false;
  std::vector<std::string> names_;               // canonical
  std::vector<std::pair<int, int>> code_ranges_;  // inclusive
  bool has_region_ = false;
  std::string region_chromosome_;  // canonical
  int64_t region_from_ = 0, region_to_ = 0;
  std::string last_chromosome_;
  bool last_verdict_ = false;
  bool have_last_ = false;
};

}  // namespace tesmora_scan

#endif
