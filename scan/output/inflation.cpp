#include "output/inflation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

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

}  // namespace

double chi_square_1df_upper_quantile(double p) {
  if (!(p < 1.0)) return 0.0;
  if (p <= 0.0) return std::numeric_limits<double>::infinity();
  const double t = inverse_erfc(p);
  return 2.0 * t * t;
}

InflationFactor::InflationFactor()
    : counts_(static_cast<int64_t *>(std::calloc(kBins, sizeof(int64_t)))),
      largest_(new double[kBins]),
      smallest_(new double[kBins]),
      edges_(new double[kBins]),
      block_ready_((kBins + kStride - 1) / kStride, 0) {
  if (counts_ == nullptr) throw std::bad_alloc();
  for (size_t k = kStride - 1; k < kBins; k += kStride) coarse_edges_.push_back(edge_of(k));
}

// Bin k holds the P values in (edge k, edge k - 1], bin 0 everything above
// edge 0, so p's bin is the number of edges at or above it.  The edges fall
// as k grows; every kStride-th is in coarse_edges_, which narrows the search
// to one block of edges, computed the first time it is searched.
size_t InflationFactor::bin_of(double p) {
  const auto at_or_above = [p](double edge) { return edge >= p; };
  const size_t block = static_cast<size_t>(
      std::partition_point(coarse_edges_.begin(), coarse_edges_.end(), at_or_above) - coarse_edges_.begin());
  const size_t first = block * kStride, last = std::min(kBins, first + kStride);
  if (!block_ready_[block]) {
    for (size_t k = first; k < last; ++k) edges_[k] = edge_of(k);
    block_ready_[block] = 1;
  }
  return static_cast<size_t>(std::partition_point(edges_.get() + first, edges_.get() + last, at_or_above) -
                             edges_.get());
}

void InflationFactor::add(double p) {
  if (std::isnan(p)) return;
  const size_t bin = bin_of(p);
  ++count_;
  if (bin == kBins) {
    beyond_.push_back(p);
    return;
  }
  int64_t &in_bin = counts_.get()[bin];
  if (in_bin++ == 0) {
    largest_[bin] = smallest_[bin] = p;
  } else {
    largest_[bin] = std::max(largest_[bin], p);
    smallest_[bin] = std::min(smallest_[bin], p);
  }
}

bool InflationFactor::value_of_rank(int64_t rank, double &p, size_t &bin) const {
  int64_t before = 0;
  for (bin = 0; bin < kBins; ++bin) {
    const int64_t in_bin = counts_.get()[bin];
    if (rank < before + in_bin) {
      if (rank == before) {
        p = largest_[bin];
        return true;
      }
      if (rank == before + in_bin - 1) {
        p = smallest_[bin];
        return true;
      }
      return false;
    }
    before += in_bin;
  }
  const auto nth = beyond_.begin() + (rank - before);
  std::nth_element(beyond_.begin(), nth, beyond_.end(), [](double a, double b) { return a > b; });
  p = *nth;
  return true;
}

double InflationFactor::value() const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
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
