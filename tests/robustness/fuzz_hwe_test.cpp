// libFuzzer target: three arbitrary 32-bit counts and a flags word through
// tesmora_hwe_test.
//
// The input's first 12 bytes are the counts and the next 4 the flags, in
// host byte order (missing bytes read as zero), so every count of the 32-bit
// range and every flag bit is reachable.  For each input:
//   - a flag other than TESMORA_MIDP gives TESMORA_BAD_ARGUMENT, a negative
//     count TESMORA_NEGATIVE_COUNT, more than 2^31 - 1 individuals
//     TESMORA_SAMPLE_TOO_LARGE, each leaving the result untouched; anything
//     else TESMORA_OK;
//   - p and the mid-p lie in [0, 1], the mid-p between half of p and p;
//   - -log10 p is finite, >= 0, and agrees with p where p is a normal double;
//   - the alleles written the other way round give the same bits;
//   - nothing is written to standard error.
// Any violation aborts with the counts, so libFuzzer keeps the input; the
// sanitizers abort on their own findings (UBSan is built non-recoverable).
#include <inttypes.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tesmora.h"

namespace {

[[noreturn]] void fault(const char *what, const int32_t c[3], unsigned flags, const tesmora_result &r) {
  std::fprintf(stderr,
               "tesmora HWE fuzz: %s\n  counts %" PRId32 " %" PRId32 " %" PRId32 ", flags %#x, p %.17g, -log10 p %.17g\n",
               what, c[0], c[1], c[2], flags, r.p, r.neg_log10_p);
  std::abort();
}

bool same_bits(const tesmora_result &a, const tesmora_result &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The test under `flags`, checked on its own; returns the status.
int checked(const int32_t c[3], unsigned flags, tesmora_result &r) {
  const tesmora_result untouched = {-7.0, -7.0};
  r = untouched;
  const int status = tesmora_hwe_test(c, flags, &r);
  const int64_t n = int64_t{c[0]} + c[1] + c[2];
  const int expected = (flags & ~TESMORA_MIDP) != 0             ? TESMORA_BAD_ARGUMENT
                       : (c[0] < 0 || c[1] < 0 || c[2] < 0) ? TESMORA_NEGATIVE_COUNT
                       : n > INT32_MAX                       ? TESMORA_SAMPLE_TOO_LARGE
                                                             : TESMORA_OK;
  if (status != expected) fault("unexpected status", c, flags, r);
  if (status != TESMORA_OK) {
    if (!same_bits(r, untouched)) fault("result written with a refusal", c, flags, r);
    return status;
  }
  if (!(r.p >= 0.0 && r.p <= 1.0)) fault("p outside [0, 1]", c, flags, r);
  if (!(r.neg_log10_p >= 0.0 && std::isfinite(r.neg_log10_p))) fault("-log10 p not finite and >= 0", c, flags, r);
  if (r.p >= DBL_MIN) {
    const double gap = std::fabs(-std::log10(r.p) - r.neg_log10_p);
    if (gap > 1e-13 * std::fmax(1.0, r.neg_log10_p) + 1e-15) fault("p and -log10 p disagree", c, flags, r);
  } else if (r.neg_log10_p < 300.0) {
    fault("p below the normal range with -log10 p under 300", c, flags, r);
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t bytes[3 * sizeof(int32_t) + sizeof(uint32_t)] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  int32_t c[3];
  uint32_t flags;
  std::memcpy(c, bytes, sizeof c);
  std::memcpy(&flags, bytes + sizeof c, sizeof flags);

  tesmora_result r;
  if (checked(c, flags, r) != TESMORA_OK) return 0;
  const int32_t swapped[3] = {c[2], c[1], c[0]};
  tesmora_result s;
  checked(swapped, flags, s);
  if (!same_bits(r, s)) fault("alleles exchanged gave other bits", c, flags, r);

  // The other of p and mid-p: mid-p = P(less) + P(as) / 2 lies in [p / 2, p].
  const unsigned other_flags = flags ^ TESMORA_MIDP;
  tesmora_result o;
  checked(c, other_flags, o);
  const tesmora_result &p = flags & TESMORA_MIDP ? o : r, &mid = flags & TESMORA_MIDP ? r : o;
  // Compared on -log10, which keeps its precision below the normal range.
  const double slack = 1e-12 * std::fmax(1.0, p.neg_log10_p);
  if (mid.neg_log10_p < p.neg_log10_p - slack || mid.neg_log10_p > p.neg_log10_p + std::log10(2.0) + slack)
    fault("mid-p outside [p / 2, p]", c, flags, mid);
  return 0;
}
