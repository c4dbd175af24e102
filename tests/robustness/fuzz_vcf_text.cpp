// libFuzzer target for the scan's text VCF record parser, from arbitrary
// bytes: a byte choosing each sample's group, a byte choosing whether the
// header names as many samples as the line has columns, one fewer or one
// more, then one data line.
//
// The reader's part (CHROM, POS, ALT) must accept the line or give a reason;
// the worker's part must give a reason, or tally every sample column once:
// the calls tallied for the cases and the controls add up to their people,
// the six counts and MISSING add up to the same, and the variant's fields
// lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/vcf_text.h"

using namespace tesmora_scan;

namespace {

[[noreturn]] void finding(const char *what, std::string_view line) {
  std::fprintf(stderr, "fuzz_vcf_text: %s: %.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

bool inside(std::string_view part, std::string_view line) {
  return part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pattern = data[0], mismatch = data[1] % 4;
  const std::string copy(reinterpret_cast<const char *>(data + 2), size - 2);  // exactly the line's bytes
  const std::string_view line(copy);

  VcfLineStart start;
  if (read_line_start(line, start) != nullptr) return 0;
  if (!inside(start.chromosome, line) || start.chromosome.empty() || start.position < 1)
    finding("CHROM or POS accepted outside the rules", line);
  if (start.multiallelic) return 0;

  // Mostly as many groups as the line has sample columns, so that most lines
  // pass; the pattern's bits spread cases, controls and people left out.
  size_t columns = 1;
  for (char c : line) columns += c == '\t';
  size_t samples = columns > 9 ? columns - 9 : 1;
  if (mismatch == 1 && samples > 1) --samples;
  else if (mismatch == 2) ++samples;
  std::vector<Group> groups(samples);
  int64_t with_phenotype = 0;
  for (size_t s = 0; s < samples; ++s) {
    groups[s] = static_cast<Group>((pattern >> (2 * (s % 4))) % 3);
    with_phenotype += groups[s] != kNoPhenotype;
  }

  Variant variant;
  variant.chromosome = start.chromosome;
  VerdictTally tally;
  const std::string why = tally_text_record(line, groups, variant, tally);
  if (!inside(variant.position, line)) finding("POS outside the line", line);
  if (!why.empty()) return 0;
  if (!inside(variant.id, line) || !inside(variant.a1, line) || !inside(variant.a2, line))
    finding("ID, REF or ALT outside the line", line);
  for (Group g : {kCase, kControl}) {
    int64_t tallied = 0, people = 0;
    for (int32_t calls : tally.calls[g]) tallied += calls;
    for (Group h : groups) people += h == g;
    if (tallied != people) finding("a group's calls do not add up to its people", line);
  }
  GenotypeCounts counts;
  const int64_t non_diploid = tally.fold(counts);
  int64_t total = counts.missing;
  for (int32_t c : counts.counts) {
    if (c < 0) finding("a negative count", line);
    total += c;
  }
  if (total != with_phenotype || non_diploid < 0 || non_diploid > counts.missing)
    finding("the counts and MISSING do not add up to the people with a phenotype", line);
  return 0;
}
