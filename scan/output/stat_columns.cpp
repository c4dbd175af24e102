#include "output/stat_columns.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tesmora_scan {

namespace {

constexpr double kLn10 = 2.302585092994045684;
constexpr double kSqrtPi = 1.772453850905516027;

void append_chars(std::string &out, double value, int precision) {
  char text[40];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  out.append(text, static_cast<size_t>(end.ptr - text));
}

// ln erfc(z) for z >= 0: directly while erfc is a normal double, from the
// asymptotic series beyond (z > 26, where its terms past the fourth are
// below 1e-17 relatively).
double log_erfc(double z) {
  if (z < 26.0) return std::log(std::erfc(z));
  const double u = 1.0 / (2.0 * z * z);
  const double series = 1.0 - u * (1.0 - 3.0 * u * (1.0 - 5.0 * u * (1.0 - 7.0 * u)));
  return -z * z - std::log(z * kSqrtPi) + std::log(series);
}

// d/dz ln erfc(z) = -2 exp(-z^2) / (sqrt(pi) erfc(z)).
double log_erfc_slope(double z) {
  if (z < 26.0) return -2.0 * std::exp(-z * z) / (kSqrtPi * std::erfc(z));
  return -2.0 * std::exp(-z * z - log_erfc(z)) / kSqrtPi;
}

}  // namespace

void append_p_text(std::string &out, double p, double neg_log10_p) {
  if (std::isnan(p)) {
    out += "NA";
    return;
  }
  if (p >= DBL_MIN || !(neg_log10_p > 307.0) || !std::isfinite(neg_log10_p)) {
    append_chars(out, p, 17);  // as %.17g, at a fraction of printf's cost
    return;
  }
  // p = m x 10^-e with 1 <= m < 10.  -log10 p is good to about 1e-12 of
  // itself, which leaves its mantissa about 12 - log10(-log10 p) digits.
  double exponent = std::ceil(neg_log10_p);
  double mantissa = std::pow(10.0, exponent - neg_log10_p);
  const int digits = std::max(1, std::min(15, static_cast<int>(std::floor(11.5 - std::log10(neg_log10_p)))));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits - 1, mantissa);
  if (std::strtod(text, nullptr) >= 10.0) {  // rounded up to 10: one decade higher
    exponent -= 1.0;
    mantissa /= 10.0;
  } else if (mantissa < 1.0) {
    exponent += 1.0;
    mantissa *= 10.0;
  }
  const int length = std::snprintf(text, sizeof text, "%.*fe-%.0f", digits - 1, mantissa, exponent);
  out.append(text, static_cast<size_t>(length));
}

void append_log10_text(std::string &out, double neg_log10_p) {
  if (!std::isfinite(neg_log10_p)) {
    out += "NA";
    return;
  }
  append_chars(out, neg_log10_p == 0 ? 0.0 : neg_log10_p, 15);
}

void append_g6(std::string &out, double value) {
  if (!std::isfinite(value)) {
    out += "NA";
    return;
  }
  append_chars(out, value, 6);
}

double log_odds_ratio_se(const AlleleTable &t) {
  if (t.case_a1 == 0 || t.case_a2 == 0 || t.control_a1 == 0 || t.control_a2 == 0)
    return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(1.0 / static_cast<double>(t.case_a1) + 1.0 / static_cast<double>(t.case_a2) +
                   1.0 / static_cast<double>(t.control_a1) + 1.0 / static_cast<double>(t.control_a2));
}

double normal_quantile(double q) {
  // Bisection on the normal distribution function to the last bits: it is
  // called once per scan, for the confidence level.
  double low = -40.0, high = 40.0;
  for (int k = 0; k < 200 && high - low > 1e-15; ++k) {
    const double middle = (low + high) / 2.0;
    (0.5 * std::erfc(-middle / std::sqrt(2.0)) < q ? low : high) = middle;
  }
  return (low + high) / 2.0;
}

double chi_square_from_neg_log10(double neg_log10_p) {
  if (!(neg_log10_p > 0.0)) return 0.0;
  if (std::isinf(neg_log10_p)) return std::numeric_limits<double>::infinity();
  // x = 2 z^2 with erfc(z) = p: Newton on ln erfc(z) = -ln(10) neg_log10_p,
  // which is concave in z, from a start at or beyond the root.
  const double target = -kLn10 * neg_log10_p;
  double z = std::sqrt(-target) + 1.0;
  for (int k = 0; k < 100; ++k) {
    const double step = (log_erfc(z) - target) / log_erfc_slope(z);
    double next = z - step;
    if (next < 0.0) next = z / 2.0;
    if (std::fabs(next - z) <= 1e-15 * std::max(1.0, z)) {
      z = next;
      break;
    }
    z = next;
  }
  return 2.0 * z * z;
}

}  // namespace tesmora_scan
