// Along a line 2x + y = c the tables are P(x, c - 2x); moving one group-1
// AB pair into an AA and a BB individual gives
//
//   P(x+1, y-2) / P(x, y) = y (y-1) (nAA-x) (nBB-z) / ((x+1) (z+1) (nAB-y+2) (nAB-y+1)),
//
// z = N1 - x - y.  The tables are log-concave along the line, so this ratio
// falls as x grows: the line's mass is summed from its largest table outwards,
// each side ending once the geometric series of its last ratio bounds what is
// left below kNegligible of the sum, in units of the largest table, whose
// probability comes from the saddle-point form.
#include "line_mass.h"

#include <math.h>

#include "portability.h"
#include "saddle_point.h"

namespace tesmora {
namespace {

struct LineRatio {
  double num, den;  // P(x+1, y-2) / P(x, y) = num / den
};

// Each factor below 2^31, each pair's product exact in 64 bits.
LineRatio line_ratio(const Margins &m, int64_t c, int64_t x) {
  const int64_t y = c - 2 * x, z = m.n1 - x - y;
  return {static_cast<double>(y * (y - 1)) * static_cast<double>((m.nAA - x) * (m.nBB - z)),
          static_cast<double>((x + 1) * (z + 1)) * static_cast<double>((m.nAB - y + 2) * (m.nAB - y + 1))};
}

}  // namespace

bool line_ratio_within(const Margins &m, int64_t c, int64_t x, double a, double b) {
  const LineRatio r = line_ratio(m, c, x);
  return fabs(r.num - r.den) * b <= a * (r.num < r.den ? r.num : r.den);
}

LinePeak line_peak(const Margins &m, int64_t c) {
  const RowRange rows = rows_of_band(m, c, c);
  if (rows.empty()) return {0, 0.0, false};
  // The largest table: the first x whose ratio to the next is below 1.
  int64_t low = rows.first, high = rows.last;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    const LineRatio r = line_ratio(m, c, mid);
    if (r.num < r.den)
      high = mid;
    else
      low = mid + 1;
  }
  // ln P falls as (x - mode)^2 / (2 spread^2): the fall of the log-ratio
  // from one step to the next is 1 / spread^2.
  double spread = 1.0;
  const int64_t at = low > rows.first ? low - 1 : low;
  if (at + 1 < rows.last) {
    const LineRatio a = line_ratio(m, c, at), b = line_ratio(m, c, at + 1);
    const double fall = log((a.num * b.den) / (a.den * b.num));
    if (fall > 0) spread = 1.0 / sqrt(fall);
  }
  return {low, spread, true};
}

namespace {

// The largest table of the line, as line_peak finds it, without the spread.
int64_t line_mode(const Margins &m, int64_t c, const RowRange &rows) {
  int64_t low = rows.first, high = rows.last;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    const LineRatio r = line_ratio(m, c, mid);
    if (r.num < r.den)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// line_ratio for x, x + step, x + 2 step, x + 3 step, as num / den (or, for
// the walk downwards, den / num): each
// factor is an integer below 2^31, exact in a double, so each product of
// two is the rounded exact product, as line_ratio's cast of it is, and the
// products and the quotient round as there.  The four divisions then go
// through the divider together rather than one after another.
TESMORA_ALWAYS_INLINE void line_ratios(const Margins &m, int64_t c, int64_t x, double step,
                                       Four &ratios) {
  const Four lanes = {0.0, step, 2.0 * step, 3.0 * step};
  const Four xv = static_cast<double>(x) + lanes;
  const Four yv = static_cast<double>(c) - 2.0 * xv;
  const Four zv = static_cast<double>(m.n1) - xv - yv;
  const double aa = static_cast<double>(m.nAA), bb = static_cast<double>(m.nBB);
  const double ab = static_cast<double>(m.nAB);
  const Four num = (yv * (yv - 1.0)) * ((aa - xv) * (bb - zv));
  const Four den = ((xv + 1.0) * (zv + 1.0)) * ((ab - yv + 2.0) * (ab - yv + 1.0));
  ratios = step > 0 ? num / den : den / num;
}

}  // namespace

ScaledValue line_mass(const Margins &m, int64_t c) {
  const RowRange rows = rows_of_band(m, c, c);
  if (rows.empty()) return {0.0, 0};
  const int64_t mode = line_mode(m, c, rows);
  double sum = 1.0, term = 1.0;
  // Upwards: the ratio from x to x + 1.  Lanes past the line's last table
  // hold ratios of no table and are never read.
  bool ended = false;
  for (int64_t x = mode; x < rows.last && !ended; x += 4) {
    Four ratios;
    line_ratios(m, c, x, 1.0, ratios);
    const int steps = static_cast<int>(min64(4, rows.last - x));
    for (int j = 0; j < steps; ++j) {
      const double ratio = ratios[j];
      term *= ratio;
      sum += term;
      if (ratio < 1.0 && term * ratio <= kNegligible * sum * (1.0 - ratio)) {
        ended = true;
        break;
      }
    }
  }
  // Downwards: the ratio from x to x - 1, line_ratio's from x - 1 inverted.
  term = 1.0;
  ended = false;
  for (int64_t x = mode; x > rows.first && !ended; x -= 4) {
    Four ratios;
    line_ratios(m, c, x - 1, -1.0, ratios);
    const int steps = static_cast<int>(min64(4, x - rows.first));
    for (int j = 0; j < steps; ++j) {
      const double ratio = ratios[j];
      term *= ratio;
      sum += term;
      if (ratio < 1.0 && term * ratio <= kNegligible * sum * (1.0 - ratio)) {
        ended = true;
        break;
      }
    }
  }
  const ScaledValue unit = scaled_probability(m, mode, c - 2 * mode);
  return {unit.mantissa * sum, unit.exponent};
}

namespace {

// One side of line_mass_by_blocks's walk, from the line's largest table:
// the terms as line_mass forms them, but the end tested once a block of
// four, on its last table.  The ratios fall along the line, so where an
// earlier table of the block would have ended the walk the last one does
// too: the walk takes at most three tables more, none fewer.
TESMORA_ALWAYS_INLINE void walk_by_blocks(const Margins &m, int64_t c, int64_t mode, int64_t tables, int dir,
                                          double &sum) {
  double term = 1.0;
  // line_ratios's factors, each an exact integer, stepped from block to
  // block by exact additions: the same products, so the same ratios.
  const double step = static_cast<double>(dir);
  const Four lanes = {0.0, step, 2.0 * step, 3.0 * step};
  const Four xv = static_cast<double>(dir > 0 ? mode : mode - 1) + lanes;
  const Four yv = static_cast<double>(c) - 2.0 * xv;
  const Four zv = static_cast<double>(m.n1) - xv - yv;
  const double aa = static_cast<double>(m.nAA), bb = static_cast<double>(m.nBB), ab = static_cast<double>(m.nAB);
  Four f[8] = {yv, yv - 1.0, aa - xv, bb - zv, xv + 1.0, zv + 1.0, ab - yv + 2.0, ab - yv + 1.0};
  // x moves by 4 dir a block, y by -8 dir, z by 4 dir.
  const double dx = 4.0 * step;
  const double moves[8] = {-2.0 * dx, -2.0 * dx, -dx, -dx, dx, dx, 2.0 * dx, 2.0 * dx};
  for (int64_t done = 0; done < tables;) {
    const Four num = (f[0] * f[1]) * (f[2] * f[3]);
    const Four den = (f[4] * f[5]) * (f[6] * f[7]);
    const Four ratios = dir > 0 ? num / den : den / num;
    for (int i = 0; i < 8; ++i) f[i] = f[i] + moves[i];
    const int steps = static_cast<int>(min64(4, tables - done));
    done += steps;
    double ratio;
    if (steps == 4) {
      const double t0 = term * ratios[0], t1 = t0 * ratios[1], t2 = t1 * ratios[2], t3 = t2 * ratios[3];
      sum += ((t0 + t1) + (t2 + t3));
      term = t3;
      ratio = ratios[3];
    } else {
      for (int j = 0; j < steps; ++j) {
        term *= ratios[j];
        sum += term;
      }
      ratio = ratios[steps - 1];
    }
    if (ratio < 1.0 && term * ratio <= kNegligible * sum * (1.0 - ratio)) return;
  }
}

}  // namespace

ScaledValue line_mass_by_blocks(const Margins &m, int64_t c) {
  const RowRange rows = rows_of_band(m, c, c);
  if (rows.empty()) return {0.0, 0};
  const int64_t mode = line_mode(m, c, rows);
  double sum = 1.0;
  walk_by_blocks(m, c, mode, rows.last - mode, 1, sum);
  walk_by_blocks(m, c, mode, mode - rows.first, -1, sum);
  const ScaledValue unit = scaled_probability(m, mode, c - 2 * mode);
  return {unit.mantissa * sum, unit.exponent};
}

ScaledValue scaled_sum(const ScaledValue &a, double ca, const ScaledValue &b, double cb) {
  if (a.mantissa == 0.0) return {b.mantissa * cb, b.exponent};
  if (b.mantissa == 0.0) return {a.mantissa * ca, a.exponent};
  int ea, eb;
  const double fa = frexp(a.mantissa, &ea), fb = frexp(b.mantissa, &eb);
  const int64_t xa = a.exponent + ea, xb = b.exponent + eb;
  const int64_t top = xa > xb ? xa : xb;
  // A term more than 1,100 binary orders below the other is far below its
  // last bit.
  constexpr int64_t kOutOfSight = 1100;
  const double ta = top - xa > kOutOfSight ? 0.0 : ldexp(fa, static_cast<int>(xa - top));
  const double tb = top - xb > kOutOfSight ? 0.0 : ldexp(fb, static_cast<int>(xb - top));
  return {ta * ca + tb * cb, top};
}

double scaled_to_double(const ScaledValue &v) {
  if (v.mantissa == 0.0 || v.mantissa != v.mantissa) return v.mantissa;
  int e;
  const double f = frexp(v.mantissa, &e);
  const int64_t exponent = v.exponent + e;
  constexpr int64_t kBeyondRange = 4000;
  return ldexp(f, static_cast<int>(clamp64(exponent, -kBeyondRange, kBeyondRange)));
}

}  // namespace tesmora
