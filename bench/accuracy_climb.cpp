// An error-maximising climb with the quad oracle in the loop: from seed
// markers (deep tails of 8,192 to 1,000,000 individuals, where the unit
// table's exponent is largest), each step moves a few individuals between
// two genotype cells and keeps the move when the relative error of p (or,
// below 1e-300, of -log10 p) against the oracle grows.  Prints the worst
// reached from each seed and overall.
//   accuracy_climb [steps per seed [seeds]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/library_calls.h"
#include "support/marker_corpus.h"
#include "support/quad_oracle.h"

namespace {

using tesmora_test::Sextet;

struct Measured {
  double p_error, log10_error;
};

Measured measure(const Sextet &s, bool midp) {
  const int32_t counts[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
  tesmora_result r{-1.0, -1.0};
  tesmora_allele_test_ex(counts, midp ? TESMORA_MIDP : 0u, &r);
  const tesmora_test::QuadP exact = midp ? tesmora_test::quad_mid_p(s) : tesmora_test::quad_p(s);
  return {exact.below(1e-300) ? 0.0 : tesmora_test::relative_error(r.p, exact),
          tesmora_test::log10_error(r.neg_log10_p, exact)};
}

double score(const Measured &m) { return std::fmax(m.p_error, m.log10_error); }

int32_t *cell(Sextet &s, int i) {
  int32_t *cells[6] = {&s.g1AA, &s.g1AB, &s.g1BB, &s.g2AA, &s.g2AB, &s.g2BB};
  return cells[i];
}

}  // namespace

int main(int argc, char **argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 60;
  const int seeds = argc > 2 ? std::atoi(argv[2]) : 8;
  std::vector<Sextet> starts = {{4451, 2056, 31231, 981, 253, 1397}, {4370, 2268, 31100, 981, 263, 1387}};
  for (int i = 0; i < seeds; ++i) {
    const int n = i % 2 == 0 ? 8192 + 4000 * i : 100000 * i;
    tesmora_test::CorpusSettings c{n};
    c.min_maf = 0.05;
    c.effect_share = 1.0;
    c.min_effect_size = 0.1 * std::sqrt(40000.0 / n);
    c.effect_size = 0.3 * std::sqrt(40000.0 / n);
    starts.push_back(tesmora_test::make_corpus(c, 1, 500 + static_cast<uint64_t>(i))[0]);
  }
  std::mt19937_64 rng(77);
  double worst[2] = {0.0, 0.0};
  Sextet worst_at[2] = {};
  for (const bool midp : {false, true}) {
    for (const Sextet &start : starts) {
      Sextet best = start;
      double best_score = score(measure(best, midp));
      for (int step = 0; step < steps; ++step) {
        Sextet trial = best;
        const int from = static_cast<int>(rng() % 6), to = static_cast<int>(rng() % 6);
        const int32_t amount = 1 + static_cast<int32_t>(rng() % (1 + *cell(trial, from) / 50));
        if (from == to || *cell(trial, from) < amount) continue;
        *cell(trial, from) -= amount;
        *cell(trial, to) += amount;
        const double trial_score = score(measure(trial, midp));
        if (trial_score > best_score) best = trial, best_score = trial_score;
      }
      std::printf("%-6s from %-50s worst %.3g at %s\n", midp ? "mid-p" : "p", tesmora_test::show(start).c_str(),
                  best_score, tesmora_test::show(best).c_str());
      std::fflush(stdout);
      if (best_score > worst[midp]) worst[midp] = best_score, worst_at[midp] = best;
    }
  }
  std::printf("worst p or -log10 p error: %.3g at %s\n", worst[0], tesmora_test::show(worst_at[0]).c_str());
  std::printf("worst mid-p or its -log10 error: %.3g at %s\n", worst[1], tesmora_test::show(worst_at[1]).c_str());
  return 0;
}
