#include "input/vcf_text.h"

#include <cstring>

#include "common/text_fields.h"

namespace tesmora_scan {

namespace {

// Points columns[0..wanted) at the starts of the first tab-separated
// columns; column k ends at columns[k + 1] - 1.  Returns how many exist.
int split_columns(const char *p, const char *end, const char **columns, int wanted) {
  int found = 0;
  for (; found < wanted && p <= end; ++found) {
    columns[found] = p;
    const char *tab = static_cast<const char *>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    p = tab == nullptr ? end + 1 : tab + 1;
  }
  return found;
}

std::string_view column(const char *const *columns, int k) {
  return std::string_view(columns[k], static_cast<size_t>(columns[k + 1] - 1 - columns[k]));
}

// '0' -> 0, '1' -> 1, '.' -> 2, anything else 3 (not for the table).
constexpr int8_t kAlleleCode[256] = {
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

constexpr CallVerdict kA1A1 = CallVerdict::kA1A1, kA1A2 = CallVerdict::kA1A2, kA2A2 = CallVerdict::kA2A2,
                      kMissing = CallVerdict::kMissing, kInvalid = CallVerdict::kInvalidAllele;
// [alleles - 1][first][second]: text_call_verdict of "first/second" with
// those codes.
constexpr CallVerdict kTwoCharacterVerdict[2][3][3] = {
    {{kA2A2, kInvalid, kMissing}, {kInvalid, kInvalid, kInvalid}, {kMissing, kInvalid, kMissing}},  // ALT '.'
    {{kA2A2, kA1A2, kMissing}, {kA1A2, kA1A1, kMissing}, {kMissing, kMissing, kMissing}},
};

// Which ':'-separated FORMAT field is GT, or -1.
int gt_field_of(std::string_view format) {
  const char *f = format.data(), *const end = f + format.size();
  for (int field = 0; f <= end; ++field) {
    const char *colon = static_cast<const char *>(std::memchr(f, ':', static_cast<size_t>(end - f)));
    const char *field_end = colon == nullptr ? end : colon;
    if (field_end - f == 2 && f[0] == 'G' && f[1] == 'T') return field;
    f = field_end + 1;
  }
  return -1;
}

}  // namespace

const char *read_line_start(std::string_view line, VcfLineStart &out) {
  // CHROM POS ID REF ALT QUAL FILTER INFO FORMAT, then the samples.
  const char *columns[6];
  if (split_columns(line.data(), line.data() + line.size(), columns, 6) < 6) return "too few columns";
  out.chromosome = column(columns, 0);
  const std::string_view position = column(columns, 1);
  if (!parse_position(position.data(), position.size(), out.position) || out.position < 1 || out.chromosome.empty())
    return "no valid CHROM and POS";
  if (out.position > kMaxPosition) return "POS is beyond 2147483647, the largest base-pair position";
  out.id = column(columns, 2);
  out.multiallelic = column(columns, 4).find(',') != std::string_view::npos;
  return nullptr;
}

CallVerdict text_call_verdict(const char *p, const char *end, int alleles) {
  int ploidy = 0, alt_copies = 0;
  bool missing = false, invalid = false;
  while (p < end) {
    ++ploidy;
    if (*p == '.') {
      missing = true;
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      long allele = 0;
      while (p < end && *p >= '0' && *p <= '9' && allele < 1000000) allele = allele * 10 + (*p++ - '0');
      if (allele >= alleles) invalid = true;
      else if (allele != 0) ++alt_copies;
    } else {
      return CallVerdict::kMissing;  // not a genotype
    }
    if (p < end && (*p == '/' || *p == '|')) ++p;
    else if (p < end) return CallVerdict::kMissing;
  }
  if (invalid) return CallVerdict::kInvalidAllele;
  if (ploidy == 0 || missing) return CallVerdict::kMissing;
  if (ploidy == 1) return alt_copies != 0 ? CallVerdict::kHaploidA1 : CallVerdict::kHaploidA2;
  if (ploidy != 2) return CallVerdict::kNonDiploid;
  return diploid_verdict(alt_copies);
}

// Aligned: the per-call loop is a chain through the tally's counters whose
// speed (up to 2x on the EPYC benchmarked) follows where the linker happens
// to place it, which changes with any code linked before it.
#if defined(__GNUC__)
__attribute__((aligned(64)))
#endif
std::string tally_text_record(std::string_view line, const std::vector<Group> &groups, Variant &variant,
                              VerdictTally &tally) {
  const char *const end = line.data() + line.size();
  const char *columns[10];
  const int found = split_columns(line.data(), end, columns, 10);
  variant.position = found > 2 ? column(columns, 1) : std::string_view();
  if (found < 6) return "too few columns";
  variant.id = column(columns, 2);
  variant.a2 = column(columns, 3);
  variant.a1 = column(columns, 4);
  const int gt_field = found == 10 ? gt_field_of(column(columns, 8)) : -1;
  if (gt_field < 0) {
    // As plink: a record without GT has every call missing.  (A line without
    // sample columns has no calls to count against the header's.)
    for (Group g : groups) tally.add(g, CallVerdict::kMissing);
    tally.without_gt = true;
    return "";
  }
  const int alleles = variant.a1 == "." ? 1 : 2;
  // One pass over the sample columns: up to GT, over it, on to the tab.
  const char *sample = columns[9];
  size_t s = 0;
  for (;;) {
    // Most calls are three characters, a single-digit allele on each side
    // of '/' or '|', with GT first (as VCF requires): judged by table, with
    // the general parse for everything else.
    if (gt_field == 0 && end - sample >= 3 && (sample[1] == '/' || sample[1] == '|') &&
        (end - sample == 3 || sample[3] == '\t')) {
      const int first = kAlleleCode[static_cast<unsigned char>(sample[0])];
      const int second = kAlleleCode[static_cast<unsigned char>(sample[2])];
      if (first < 3 && second < 3) {
        if (s < groups.size()) tally.add(s, groups[s], kTwoCharacterVerdict[alleles - 1][first][second]);
        ++s;
        if (end - sample == 3) break;
        sample += 4;
        continue;
      }
    }
    const char *gt = sample;
    bool have_gt = true;
    for (int field = 0; field < gt_field; ++field) {
      while (gt < end && *gt != ':' && *gt != '\t') ++gt;
      if (gt == end || *gt == '\t') {
        have_gt = false;
        break;
      }
      ++gt;
    }
    const char *gt_end = gt;
    if (have_gt)
      while (gt_end < end && *gt_end != ':' && *gt_end != '\t') ++gt_end;
    if (s < groups.size() && groups[s] != kNoPhenotype)
      tally.add(s, groups[s], have_gt ? text_call_verdict(gt, gt_end, alleles) : CallVerdict::kMissing);
    ++s;
    const char *next = gt_end;
    while (next < end && *next != '\t') ++next;
    if (next == end) break;
    sample = next + 1;
  }
  if (s != groups.size())
    return std::to_string(s) + " sample columns, but the header names " + std::to_string(groups.size());
  return "";
}

}  // namespace tesmora_scan
