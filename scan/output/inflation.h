// The genomic inflation factor λ: the median of the P values' 1-d.f.
// chi-square quantiles, divided by 0.4549364 (the median of that
// distribution), as printed with three decimals.
//
// The P values are counted in 100,000 bins, bin k holding the P values
// whose λ prints as k/1000 (so λ from 0 to 99.9995), each bin keeping its
// largest and smallest P.  The bin of the median is then exact, and so is
// its printed λ: either the middle value (or both middle values) sits at
// the edge of its bin and is known exactly, or it lies inside a bin whose
// every value prints alike.  P values beyond the last bin (λ of 100 and
// more, P below about 1.5e-11) are kept as they are: only a scan where most
// variants are that strong stores many.
//
// Memory: the first 65,536 P values are kept as they are (8 bytes each, at
// most 512 KiB, less than the bins such a number of spread values touch),
// and λ comes from them through the same bins, built when it is asked for;
// past them the bins are allocated 128 at a time (3 KiB) as P values reach
// them, at most 2.4 MB.  The bins' edges are one table for the process.
// A smaller exact form cannot exist for every order of P values: values
// still to come can move the median into any bin, so each bin's count is
// needed to the end.
//
// A scan of many traits holds one of these a trait, so it can spill: given
// a file and a share of values, the values are kept as they are up to the
// share and then appended to the file a share at a time, and λ is computed
// by reading the file back through the bins, which are freed after.  The
// result is the same as without spilling.
#ifndef TESMORA_SCAN_INFLATION_H
#define TESMORA_SCAN_INFLATION_H

#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tesmora_scan {

// The x with P(X > x) = p for X chi-square with 1 degree of freedom; 0 for
// p >= 1, infinity for p <= 0.
double chi_square_1df_upper_quantile(double p);

constexpr double kChiSquare1dfMedian = 0.4549364;

class InflationFactor {
 public:
  InflationFactor() = default;
  // A NaN (a variant without a P) is not counted.
  void add(double p);
  int64_t count() const { return count_; }
  // λ to three decimals ("1.003"), or "NA" when no P was added.
  std::string text() const;
  // λ, exact when the middle values are known exactly, otherwise the
  // middle bin's printed value; NaN when empty.
  double value() const;
  // Bytes held, for the memory figures.
  size_t bytes() const;
  // From now on, keep at most `share` values (at least 1) in memory and
  // append the rest to `path` (created or emptied by the first append, 8
  // bytes a value, native order), which the caller removes.  Before any add.
  void spill_to(const std::string &path, size_t share);
  bool spilled() const { return spilled_; }

 private:
  static constexpr size_t kBins = 100000;
  static constexpr size_t kStride = 128;
  static constexpr size_t kBlocks = (kBins + kStride - 1) / kStride;
  static constexpr size_t kKeptValues = 65536;
  struct Block {
    int64_t counts[kStride] = {};
    double largest[kStride], smallest[kStride];
  };

  void add_to_bins(double p);
  double value_from_bins() const;
  // The P value of rank `rank` (0: the largest), if it is known exactly,
  // and its bin (kBins for the values kept as they are).
  bool value_of_rank(int64_t rank, double &p, size_t &bin) const;

  // Appends kept_ to the spill file; throws ScanError when it cannot.
  void spill_kept();
  double value_from_spill() const;

  std::vector<double> kept_;  // the first P values, until the bins take over
  std::string spill_path_;    // empty: no spilling
  size_t spill_share_ = 0;
  bool spilled_ = false;      // the file holds values
  mutable bool spill_done_ = false;  // value_from_spill's result below
  mutable double spill_value_ = 0;
  bool binned_ = false;
  std::vector<std::unique_ptr<Block>> blocks_;
  mutable std::vector<double> beyond_;  // P values past the last bin
  int64_t count_ = 0;
};

}  // namespace tesmora_scan

#endif
