// libFuzzer target: six arbitrary 32-bit counts through both test entries.
//
// The input's first 24 bytes are the six counts in host byte order (missing
// bytes read as zero), so every value of the 32-bit range, negatives and the
// extremes included, is reachable.  For each input:
//   - the result is a p-value in [0, 1] or exactly -1.0;
//   - newtesmora stores the same bits as the direct call;
//   - a negative count gives -1.0 and writes nothing to standard error;
//   - otherwise -1.0 happens only beyond the table (N > 49,999), and exactly
//     then one refusal line per call, naming the test and N, goes to standard
//     error; beyond the table the only other result is 1.0 (nothing is less
//     extreme, so the table is never needed);
//   - the extended entry refuses exactly what the unlimited one does, with
//     the status that names why, and otherwise gives its p to the bit, a
//     finite -log10 p >= 0, and a mid-p within [p / 2, p].
// Any violation aborts with the counts, so libFuzzer keeps the input; the
// sanitizers abort on their own findings (UBSan is built non-recoverable).
#include <fcntl.h>
#include <inttypes.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "support/library_calls.h"
#include "tesmora.h"

namespace {

constexpr int64_t kTableLimit = TABLE_OF_LOG_FACTORIALS_SIZE - 1;

// While the library runs, descriptor 2 points at a scratch file, so what it
// writes can be measured; the real standard error stays on real_stderr, and
// sanitizer reports are sent there too.
int real_stderr = -1;
int scratch = -1;

void set_up() {
  real_stderr = dup(2);
  char path[] = "/tmp/tesmora-fuzz-stderr-XXXXXX";
  scratch = mkstemp(path);
  if (real_stderr < 0 || scratch < 0) {
    perror("fuzz target set-up");
    abort();
  }
  unlink(path);
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(real_stderr)));
}

[[noreturn]] void fault(const char *what, const int32_t c[6], double result) {
  dprintf(real_stderr,
          "tesmora fuzz: %s\n  counts %" PRId32 " %" PRId32 " %" PRId32
          " %" PRId32 " %" PRId32 " %" PRId32 ", result %.17g (%a)\n",
          what, c[0], c[1], c[2], c[3], c[4], c[5], result, result);
  abort();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads back what the library wrote to descriptor 2 and empties the file.
size_t take_scratch(char *buf, size_t cap) {
  const off_t end = lseek(scratch, 0, SEEK_END);
  if (end > 0) {
    const size_t size = static_cast<size_t>(end);
    if (pread(scratch, buf, size < cap ? size : cap, 0) < 0 || ftruncate(scratch, 0) != 0)
      abort();
  }
  lseek(scratch, 0, SEEK_SET);
  return end > 0 ? static_cast<size_t>(end) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (real_stderr < 0) set_up();

  uint8_t bytes[6 * sizeof(int32_t)] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  int32_t c[6];
  std::memcpy(c, bytes, sizeof c);

  dup2(scratch, 2);
  const double direct =
      approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3], c[4], c[5]);
  double by_reference = 0.5;
  newtesmora(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &by_reference);
  dup2(real_stderr, 2);

  char written[1024];
  const size_t written_size = take_scratch(written, sizeof written);

  if (!(direct == -1.0 || (direct >= 0.0 && direct <= 1.0)))
    fault("result is neither a p-value nor -1", c, direct);
  if (!same_bits(direct, by_reference))
    fault("newtesmora stored different bits", c, by_reference);

  bool negative = false;
  int64_t n = 0;
  for (int32_t v : c) {
    negative = negative || v < 0;
    n += v;
  }
  tesmora_result plain = {-7.0, -7.0}, mid = {-7.0, -7.0};
  const int plain_status = tesmora_allele_test_ex(c, 0, &plain);
  const int mid_status = tesmora_allele_test_ex(c, TESMORA_MIDP, &mid);
  const int expected_status = negative ? TESMORA_NEGATIVE_COUNT : n > INT32_MAX ? TESMORA_SAMPLE_TOO_LARGE : TESMORA_OK;
  if (plain_status != expected_status || mid_status != expected_status)
    fault("extended entry: unexpected status", c, plain_status);
  if (expected_status != TESMORA_OK) {
    if (plain.p != -7.0 || mid.p != -7.0) fault("extended entry: result written on refusal", c, plain.p);
  } else {
    if (!same_bits(plain.p, tesmora_allele_test(c[0], c[1], c[2], c[3], c[4], c[5])))
      fault("extended entry: p differs from the unlimited entry", c, plain.p);
    if (!(plain.neg_log10_p >= 0.0 && plain.neg_log10_p < HUGE_VAL))
      fault("extended entry: -log10 p not finite and >= 0", c, plain.neg_log10_p);
    if (!(mid.neg_log10_p >= plain.neg_log10_p * (1 - 1e-12) &&
          mid.neg_log10_p <= plain.neg_log10_p + 0.30103 + 1e-12 * (1 + plain.neg_log10_p)))
      fault("extended entry: mid-p outside [p / 2, p]", c, mid.neg_log10_p);
  }

  if (negative) {
    if (direct != -1.0) fault("negative count not refused", c, direct);
    if (written_size != 0) fault("negative count wrote to standard error", c, direct);
    return 0;
  }

  if (direct == -1.0) {
    if (n <= kTableLimit) fault("-1 for a sample the table covers", c, direct);
    const std::string line = tesmora_test::refusal_message(
        "approximatePearsonAllelicExactTestOnGenotypicData", n);
    // One line from each of the two calls.
    if (written_size != 2 * line.size() || std::memcmp(written, line.data(), line.size()) != 0 ||
        std::memcmp(written + line.size(), line.data(), line.size()) != 0)
      fault("refusal without exactly one message per call", c, direct);
  } else {
    if (written_size != 0) fault("standard error written without a refusal", c, direct);
    if (n > kTableLimit && direct != 1.0)
      fault("a p-value other than 1 for a sample beyond the table", c, direct);
  }
  return 0;
}
