#include "output/inflation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <new>

#include "common/scan_common.h"

namespace tesmora_scan {

namespace {

constexpr double kTwoOverRootPi = 1.1283791670955126;

// log(erfc(t)) for t >= 0, past erfc's range by its asymptotic series.
double log_erfc(double t) {
  if (t < 26.0) return std::log(std::erfc(t));
  const double u = 1.0 / (2.0 * t * t);
  const double series = 1.0 - u * (1.0 - 3.0 * u * (1.0 - 5.0 * u * (1.0 - 7.0 * u)));
  return -t * t - std::log(t * 1.7724538509055160) + std::log(series);
}

// The t with erfc(t) = p, by Newton's method: on erf for p above 1/2, where
// 1 - p is exact, and on log erfc below, where p may be far below 1e-300.
double inverse_erfc(double p) {
  if (p > 0.5) {
    const double target = 1.0 - p;
    double t = target * 0.886226925452758;
    for (int i = 0; i < 100; ++i) {
      const double step = (std::erf(t) - target) / (kTwoOverRootPi * std::exp(-t * t));
      t -= step;
      if (std::fabs(step) <= 1e-17 * t) break;
    }
    return t;
  }
  const double log_p = std::log(p);
  double t = std::sqrt(-log_p);
  for (int i = 0; i < 100; ++i) {
    const double l = log_erfc(t);
    // d/dt log erfc(t) = -(2/sqrt(pi)) exp(-t^2) / erfc(t)
    const double slope = -kTwoOverRootPi * std::exp(-t * t - l);
    const double step = (l - log_p) / slope;
    t -= step;
    if (t < 0) t = 0;
    if (std::fabs(step) <= 1e-16 * t) break;
  }
  return t;
}

// The P of λ = (k + 0.5) / 1000, the edge between bins k and k + 1.
double edge_of(size_t k) {
  const double chi_square = kChiSquare1dfMedian * (static_cast<double>(k) + 0.5) / 1000.0;
  return std::erfc(std::sqrt(chi_square / 2.0));
}

constexpr size_t kEdges = 100000;

// Every edge, falling as k grows: one table for every InflationFactor.
const std::vector<double> &edges() {
  static const std::vector<double> table = [] {
    std::vector<double> values(kEdges);
    for (size_t k = 0; k < kEdges; ++k) values[k] = edge_of(k);
    return values;
  }();
  return table;
}

// Bin k holds the P values in (edge k, edge k - 1], bin 0 everything above
// edge 0, so p's bin is the number of edges at or above it.
size_t bin_of(double p) {
  const std::vector<double> &edge = edges();
  return static_cast<size_t>(
      std::partition_point(edge.begin(), edge.end(), [p](double e) { return e >= p; }) - edge.begin());
}

}  // namespace

double chi_square_1df_upper_quantile(double p) {
  if (!(p < 1.0)) return 0.0;
  if (p <= 0.0) return std::numeric_limits<double>::infinity();
  const double t = inverse_erfc(p);
  return 2.0 * t * t;
}

void InflationFactor::add(double p) {
  if (std::isnan(p)) return;
  ++count_;
  if (!spill_path_.empty()) {
    if (kept_.size() >= spill_share_) spill_kept();
    kept_.push_back(p);
    return;
  }
  if (!binned_) {
    if (kept_.size() < kKeptValues) {
      kept_.push_back(p);
      return;
    }
    binned_ = true;
    blocks_.resize(kBlocks);
    for (double kept : kept_) add_to_bins(kept);
    std::vector<double>().swap(kept_);
  }
  add_to_bins(p);
}

void InflationFactor::add_to_bins(double p) {
  const size_t bin = bin_of(p);
  if (bin == kBins) {
    beyond_.push_back(p);
    return;
  }
  std::unique_ptr<Block> &block = blocks_[bin / kStride];
  if (!block) block.reset(new Block());
  const size_t k = bin % kStride;
  if (block->counts[k]++ == 0) {
    block->largest[k] = block->smallest[k] = p;
  } else {
    block->largest[k] = std::max(block->largest[k], p);
    block->smallest[k] = std::min(block->smallest[k], p);
  }
}

void InflationFactor::spill_to(const std::string &path, size_t share) {
  spill_path_ = path;
  spill_share_ = std::max<size_t>(share, 1);
  // Exactly the share: growth by doubling would hold up to twice as much.
  kept_.reserve(spill_share_);
}

void InflationFactor::spill_kept() {
  std::FILE *file = std::fopen(spill_path_.c_str(), spilled_ ? "ab" : "wb");
  const bool written = file != nullptr && std::fwrite(kept_.data(), sizeof(double), kept_.size(), file) == kept_.size();
  const int error = errno;
  if (file != nullptr && std::fclose(file) != 0 && written) throw ScanError(spill_path_ + ": cannot write: " + std::strerror(errno));
  if (!written) throw ScanError(spill_path_ + ": cannot write: " + std::strerror(error != 0 ? error : EIO));
  spilled_ = true;
  kept_.clear();
}

double InflationFactor::value_from_spill() const {
  if (spill_done_) return spill_value_;
  // The bins for this trait only, freed on return.
  InflationFactor whole;
  std::FILE *file = std::fopen(spill_path_.c_str(), "rb");
  if (file == nullptr) throw ScanError(spill_path_ + ": cannot read: " + std::strerror(errno));
  std::vector<double> block(8192);
  size_t read;
  int64_t total = 0;
  while ((read = std::fread(block.data(), sizeof(double), block.size(), file)) > 0) {
    for (size_t k = 0; k < read; ++k) whole.add(block[k]);
    total += static_cast<int64_t>(read);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  for (double p : kept_) whole.add(p);
  total += static_cast<int64_t>(kept_.size());
  if (failed || total != count_) throw ScanError(spill_path_ + ": cannot read back the P values kept for lambda");
  spill_value_ = whole.value();
  spill_done_ = true;
  return spill_value_;
}

size_t InflationFactor::bytes() const {
  size_t total = kept_.capacity() * sizeof(double) + blocks_.capacity() * sizeof(blocks_[0]) +
                 beyond_.capacity() * sizeof(double);
  for (const std::unique_ptr<Block> &block : blocks_)
    if (block) total += sizeof(Block);
  return total;
}

bool InflationFactor::value_of_rank(int64_t rank, double &p, size_t &bin) const {
  int64_t before = 0;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const Block *block = blocks_[b].get();
    if (block == nullptr) continue;
    for (size_t k = 0; k < kStride; ++k) {
      const int64_t in_bin = block->counts[k];
      if (rank < before + in_bin) {
        bin = b * kStride + k;
        if (rank == before) {
          p = block->largest[k];
          return true;
        }
        if (rank == before + in_bin - 1) {
          p = block->smallest[k];
          return true;
        }
        return false;
      }
      before += in_bin;
    }
  }
  bin = kBins;
  const auto nth = beyond_.begin() + (rank - before);
  std::nth_element(beyond_.begin(), nth, beyond_.end(), [](double a, double b) { return a > b; });
  p = *nth;
  return true;
}

double InflationFactor::value() const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
  if (spilled_) return value_from_spill();
  if (binned_) return value_from_bins();
  // The values kept give λ through the bins, as they would once binned.
  InflationFactor binned;
  binned.binned_ = true;
  binned.blocks_.resize(kBlocks);
  for (double p : kept_) binned.add_to_bins(p);
  binned.count_ = count_;
  return binned.value_from_bins();
}

double InflationFactor::value_from_bins() const {
  const int64_t upper = count_ / 2;
  const int64_t lower = count_ % 2 == 1 ? upper : upper - 1;
  double p_lower, p_upper;
  size_t bin_lower, bin_upper;
  const bool exact_lower = value_of_rank(lower, p_lower, bin_lower);
  const bool exact_upper = value_of_rank(upper, p_upper, bin_upper);
  if (exact_lower && exact_upper)
    return (chi_square_1df_upper_quantile(p_lower) + chi_square_1df_upper_quantile(p_upper)) / 2.0 /
           kChiSquare1dfMedian;
  // A middle value inside its bin: both lie in that bin, and so does their
  // mean, which prints as the bin does.
  return static_cast<double>(exact_lower ? bin_upper : bin_lower) / 1000.0;
}

std::string InflationFactor::text() const {
  if (count_ == 0) return "NA";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value());
  return text;
}

}  // namespace tesmora_scan
