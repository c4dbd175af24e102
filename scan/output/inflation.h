// The genomic inflation factor λ: the median of the P values' 1-d.f.
// chi-square quantiles, divided by 0.4549364 (the median of that
// distribution), as printed with three decimals.
//
// Memory stays fixed whatever the number of variants (at most 3.2 MB).
// The P values are counted in 100,000 bins, bin k holding the P values whose λ prints as
// k/1000 (so λ from 0 to 99.9995), each bin keeping its largest and smallest
// P.  The bin of the median is then exact, and so is its printed λ: either
// the middle value (or both middle values) sits at the edge of its bin and
// is known exactly, or it lies inside a bin whose every value prints alike.
// P values beyond the last bin (λ of 100 and more, P below about 1.5e-11)
// are kept as they are: only a scan where most variants are that strong
// stores many.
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
  InflationFactor();
  // A NaN (a variant without a P) is not counted.
  void add(double p);
  int64_t count() const { return count_; }
  // λ to three decimals ("1.003"), or "NA" when no P was added.
  std::string text() const;
  // λ, exact when the middle values are known exactly, otherwise the
  // middle bin's printed value; NaN when empty.
  double value() const;

 private:
  // The P value of rank `rank` (0: the largest), if it is known exactly,
  // and its bin (kBins for the values kept as they are).
  bool value_of_rank(int64_t rank, double &p, size_t &bin) const;

  size_t bin_of(double p);

  static constexpr size_t kBins = 100000;
  static constexpr size_t kStride = 128;
  // Allocated untouched, so that only the bins in use take memory: the
  // counts come zeroed from calloc, a bin's largest and smallest P are set
  // by its first P, an edge when its block is first searched.
  struct FreeMemory {
    void operator()(void *memory) const { std::free(memory); }
  };
  std::unique_ptr<int64_t, FreeMemory> counts_;
  std::unique_ptr<double[]> largest_, smallest_;
  std::unique_ptr<double[]> edges_;  // edge k: the P of λ = (k + 0.5) / 1000
  std::vector<char> block_ready_;    // whether a block of kStride edges is computed
  std::vector<double> coarse_edges_;  // every kStride-th edge
  mutable std::vector<double> beyond_;  // P values past the last bin
  int64_t count_ = 0;
};

}  // namespace tesmora_scan

#endif
