// The module built with the core's portable forms only (four doubles in a
// struct for the vector extensions, a two-word integer for __int128: what
// MSVC compiles) against the module this compiler builds, each loaded into a
// namespace of its own: every export gives the same bits on every set,
// from 2 individuals to 2^31 - 1, p-values far below the doubles included.
//   portable_bits_test MODULE PORTABLE_MODULE
#include <dlfcn.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "support/marker_corpus.h"
#include "tesmora.h"

namespace {

using tesmora_test::Sextet;

// Runs two builds of one library in a single process and demands identical bits from them. Each
// module's entry points are looked up by name into a table of function pointers, so main can make
// the same call through either. main first gathers the markers, fixed sets and seeded random draws
// alike, then passes each one to both tables and compares statuses and results. Differences are
// counted rather than stopping the run, and the exit status is 0 only if none was found and the
// sets were extreme enough.
struct Exports {
  double (*classic)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  double (*unlimited)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  int (*extended)(const int32_t *, unsigned, tesmora_result *);
  int (*hwe)(const int32_t *, unsigned, tesmora_result *);
  const char *(*instruction_set)();
};

// Ends the process with status 2 on a missing export, so callers need no null check and main's
// status 1 stays distinct from a module that could not be used.
void *symbol(void *module, const char *path, const char *name) {
  void *s = dlsym(module, name);
  if (s == nullptr) {
    std::fprintf(stderr, "portable_bits_test: %s lacks %s\n", path, name);
    std::exit(2);
  }
  return s;
}

Exports load(const char *path) {
  // Both modules export the same names, so a new link namespace keeps each one's symbols and
  // static data apart. The handle is never closed, which keeps the function pointers valid until
  // exit.
  void *module = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "portable_bits_test: cannot load %s: %s\n", path, dlerror());
    std::exit(2);
  }
  Exports e;
  // dlsym returns an untyped address and the cast takes its type from the field, so a signature
  // changed in the library must be changed in Exports by hand: the compiler cannot notice a
  // mismatch.
  e.classic = reinterpret_cast<decltype(e.classic)>(
      symbol(module, path, "approximatePearsonAllelicExactTestOnGenotypicData"));
  e.unlimited = reinterpret_cast<decltype(e.unlimited)>(symbol(module, path, "tesmora_allele_test"));
  e.extended = reinterpret_cast<decltype(e.extended)>(symbol(module, path, "tesmora_allele_test_ex"));
  e.hwe = reinterpret_cast<decltype(e.hwe)>(symbol(module, path, "tesmora_hwe_test"));
  e.instruction_set = reinterpret_cast<decltype(e.instruction_set)>(symbol(module, path, "tesmora_instruction_set"));
  return e;
}

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random markers of 50 to 2^31 - 1 individuals (log-uniform), group shares
// 0.05-0.95, inbreeding -0.5 to 1, and effects from none to complete
// separation: the walks' starts, restarts and rescaling, and the bounds in
// 128 bits beyond 2^30 individuals.
std::vector<Sextet> random_markers(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Sextet> markers;
  while (markers.size() < count) {
    // Uniform in the logarithm, so small samples come up as often as huge ones: a draw of 0 gives
    // 50, and 0.5 gives about 327,680, the geometric mean of the two ends.
    const double n = std::exp(std::log(50.0) + unit(rng) * (std::log(2147483647.0) - std::log(50.0)));
    // exp may round to just above the upper end, and converting a double outside int's range is
    // undefined, so the cap comes before the cast.
    const int total = static_cast<int>(std::min(n, 2147483647.0));
    // Neither group is ever empty: for a total of 50, n1 runs from 2 to 47.
    const int n1 = static_cast<int>(total * (0.05 + 0.9 * unit(rng)));
    const double q = 0.01 + 0.98 * unit(rng), f = -0.5 + 1.5 * unit(rng);
    // The groups move apart by twice the shift, and about a quarter of the markers get a factor of
    // 0.0, hence no effect.
    const double shift = std::array<double, 4>{0.0, 1e-4, 0.01, 0.5}[rng() % 4] * unit(rng);
    Sextet s{};
    tesmora_test::draw_genotypes(rng, n1, q + shift, f, s.g1AA, s.g1AB, s.g1BB);
    tesmora_test::draw_genotypes(rng, total - n1, q - shift, f, s.g2AA, s.g2AB, s.g2BB);
    markers.push_back(s);
  }
  return markers;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: portable_bits_test MODULE PORTABLE_MODULE\n");
    return 2;
  }
  const Exports native = load(argv[1]), portable = load(argv[2]);
  // Catches swapped arguments or the same build given twice, where a comparison would prove
  // nothing.
  if (std::strcmp(portable.instruction_set(), "portable") != 0) {
    std::fprintf(stderr, "FAIL: %s names its build \"%s\", not \"portable\"\n", argv[2], portable.instruction_set());
    return 1;
  }

  std::vector<Sextet> markers = tesmora_test::misplaced_bound_corpus(300, 2026);
  for (const auto &corpus : tesmora_test::accuracy_corpora())
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  for (const auto &corpus : tesmora_test::large_sample_corpora(40))
    markers.insert(markers.end(), corpus.markers.begin(), corpus.markers.end());
  // The constant seed repeats the same markers on each run, so a failure can be reproduced.
  const std::vector<Sextet> drawn = random_markers(3000, 24);
  markers.insert(markers.end(), drawn.begin(), drawn.end());
  // Strongly separated markers near 2^31, whose rows rise by 2^120 a step.
  const Sextet extreme[] = {{9, 5124117, 15, 124710, 6, 4368476},
                            {81165345, 633132092, 193805937, 891257606, 162704931, 319},
                            {114954117, 4, 850957422, 88912217, 1086765523, 436},
                            {10, 1017528121, 32766, 84017152, 110, 35},
                            {12501, 0, 12500, 12500, 0, 12501}};
  markers.insert(markers.end(), std::begin(extreme), std::end(extreme));

  size_t failures = 0, compared = 0, below_doubles = 0, beyond_2_30 = 0;
  // Prints the first 20 differences but counts them all. One marker can add up to 26: two plain
  // p-values, then for each of two flags three extended values and nine Hardy-Weinberg ones. %a
  // shows the doubles exactly.
  auto fail = [&](const Sextet &s, const char *what, double a, double b) {
    if (++failures <= 20)
      std::fprintf(stderr, "FAIL: %s %s: %a (%s) against %a (portable)\n", tesmora_test::show(s).c_str(), what, a,
                   native.instruction_set(), b);
  };
  for (const Sextet &s : markers) {
    const int32_t counts[6] = {s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB};
    // Six int32_t counts can add up to more than 32 bits hold.
    int64_t n = 0;
    for (int32_t c : counts) n += c;
    beyond_2_30 += n > (int64_t{1} << 30);
    // The classic entry is limited by its table, so a sample of 49,999 is compared here and one of
    // 50,000 is not.
    if (n < TABLE_OF_LOG_FACTORIALS_SIZE) {
      const double a = native.classic(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
      const double b = portable.classic(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
      if (!same(a, b)) fail(s, "classic p", a, b);
    }
    const double a = native.unlimited(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
    const double b = portable.unlimited(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
    if (!same(a, b)) fail(s, "tesmora_allele_test", a, b);
    for (unsigned flags : {0u, unsigned{TESMORA_MIDP}}) {
      // Zeroed so that if both modules refuse and write nothing, equal values are compared, not
      // stray stack bytes.
      tesmora_result x{}, y{};
      const int sx = native.extended(counts, flags, &x), sy = portable.extended(counts, flags, &y);
      if (sx != sy) fail(s, "extended status", sx, sy);
      if (!same(x.p, y.p)) fail(s, flags ? "mid-p" : "extended p", x.p, y.p);
      if (!same(x.neg_log10_p, y.neg_log10_p)) fail(s, flags ? "mid-p -log10" : "-log10 p", x.neg_log10_p, y.neg_log10_p);
      // Counted for the plain p only, so at most once a marker. Above 308 means p under 1e-308,
      // already less than the smallest normal double, about 2.2e-308.
      below_doubles += flags == 0 && x.neg_log10_p > 308;
      // Each group's genotypes, and both together, for the Hardy-Weinberg test.
      const int32_t groups[3][3] = {{counts[0], counts[1], counts[2]},
                                    {counts[3], counts[4], counts[5]},
                                    {static_cast<int32_t>(std::min<int64_t>(int64_t{counts[0]} + counts[3], INT32_MAX)),
                                     static_cast<int32_t>(std::min<int64_t>(int64_t{counts[1]} + counts[4], INT32_MAX)),
                                     static_cast<int32_t>(std::min<int64_t>(int64_t{counts[2]} + counts[5], INT32_MAX))}};
      // The pooled row is added in 64 bits and capped: two counts of 1,500,000,000 become
      // 2,147,483,647 instead of overflowing.
      for (const auto &g : groups) {
        tesmora_result hx{}, hy{};
        const int hsx = native.hwe(g, flags, &hx), hsy = portable.hwe(g, flags, &hy);
        if (hsx != hsy) fail(s, "Hardy-Weinberg status", hsx, hsy);
        if (!same(hx.p, hy.p)) fail(s, "Hardy-Weinberg p", hx.p, hy.p);
        if (!same(hx.neg_log10_p, hy.neg_log10_p)) fail(s, "Hardy-Weinberg -log10 p", hx.neg_log10_p, hy.neg_log10_p);
      }
    }
    ++compared;
  }
  std::printf("%zu markers compared (%zu with p below the doubles, %zu beyond 2^30 individuals), %s against "
              "portable: %zu differences\n",
              compared, below_doubles, beyond_2_30, native.instruction_set(), failures);
  // The sets must reach where the builds part: far tails, and samples past
  // 2^30, whose bounds take 128 bits.
  if (below_doubles < 100 || beyond_2_30 < 50) {
    std::fprintf(stderr, "FAIL: the sets reach too little: %zu markers below the doubles, %zu beyond 2^30\n",
                 below_doubles, beyond_2_30);
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
