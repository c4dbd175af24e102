// The workers' own decoding of bgzipped VCF and of BCF, on files whose
// BGZF blocks end at random places (inside the header, inside a line or a
// record, just after a newline) and are handed out in runs of random sizes:
// every record must come out once, in order, with the counts of a plain
// reading (line by line for the text, htslib's for BCF).  Damaged and
// truncated files are refused with one message.
#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/bcf_blocks.h"
#include "input/bgzf_blocks.h"
#include "input/pair_tally.h"
#include "input/vcf_blocks.h"
#include "input/vcf_text.h"

namespace tesmora_scan {
namespace {

// One emitted variant as plain values. Equality covers the text fields, the six genotype counts
// and the missing count, so a dropped, repeated or reordered record shows up when two vectors of
// rows are compared.
struct Row {
  std::string chromosome, position, id, a1, a2;
  int32_t counts[6];
  int32_t missing;
  bool operator==(const Row &o) const {
    return chromosome == o.chromosome && position == o.position && id == o.id && a1 == o.a1 && a2 == o.a2 &&
           std::equal(counts, counts + 6, o.counts) && missing == o.missing;
  }
};

// GoogleTest finds this operator by argument-dependent lookup and prints readable rows when a
// comparison fails, instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Row &row) {
  out << row.chromosome << ":" << row.position << " " << row.id << " " << row.a1 << "/" << row.a2;
  for (int32_t c : row.counts) out << " " << c;
  return out << " missing " << row.missing;
}

// Keeps rows in the order in which the source delivers them. Each text field is copied into an
// owned string, so a row does not depend on storage behind the variant once take has returned.
class CollectingSink : public VariantSink {
 public:
  std::vector<Row> rows;
  void take(const Variant &v) override {
    Row row{std::string(v.chromosome), std::string(v.position), std::string(v.id), std::string(v.a1),
            std::string(v.a2), {}, v.genotypes.missing};
    std::copy(v.genotypes.counts, v.genotypes.counts + 6, row.counts);
    rows.push_back(row);
  }
};

// The process id keeps test processes that run at the same time apart. Within one process the same
// suffix gives the same path, so each trial reuses the previous trial's file name.
std::string temporary_path(const std::string &suffix) {
  return ::testing::TempDir() + "block_records_" + std::to_string(::getpid()) + suffix;
}

// Writes `bytes` as BGZF, ending a block after each of the given lengths.
void write_bgzf(const std::string &path, const std::string &bytes, std::mt19937_64 &random, size_t longest_block,
                bool end_marker = true) {
  BGZF *out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  for (size_t at = 0; at < bytes.size();) {
    // A length from 1 to longest_block, cut to what is left. With longest_block 7 even a short VCF
    // field can lie across two blocks.
    const size_t length = std::min(bytes.size() - at, 1 + random() % longest_block);
    ASSERT_EQ(bgzf_write(out, bytes.data() + at, length), static_cast<ssize_t>(length));
    // The flush is what ends the block here; without it htslib would go on filling the same block
    // with the next piece.
    ASSERT_EQ(bgzf_flush(out), 0);
    at += length;
  }
  ASSERT_EQ(bgzf_close(out), 0);
  if (!end_marker) {
    // bgzf_close appends the 28-byte end-of-file block.
    FILE *file = std::fopen(path.c_str(), "r+");
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    ASSERT_EQ(truncate(path.c_str(), size - 28), 0);
  }
}

// Covers phased and unphased diploid calls, haploid ones, whole and single-dot missing ones, an
// allele number that a record with one ALT does not have, and a call of three alleles.
const char *const kCalls[] = {"0/0", "0|1", "1/1", "./.", "1", "0/1", ".", "1/0", "0/2", "0/0/1"};

// Builds the header and the records as text, and refills groups with one random group per sample
// column, so that groups[s] belongs to column s. The first records / 2 records lie on contig 1 and
// the rest on contig 2: with 5 records, two and three.
std::string make_vcf(std::mt19937_64 &random, int samples, int records, std::vector<Group> &groups) {
  std::ostringstream text;
  text << "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
       << "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n##contig=<ID=1>\n##contig=<ID=2>\n"
       << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  groups.clear();
  for (int s = 0; s < samples; ++s) {
    text << "\ts" << s;
    groups.push_back(static_cast<Group>(random() % 3));
  }
  text << "\n";
  for (int r = 0; r < records; ++r) {
    const bool with_depth = random() % 4 == 0;
    // About one record in ten gets two ALT alleles, which the expected rows leave out, and about
    // one in ten of the others has no ALT at all.
    text << (r < records / 2 ? "1" : "2") << "\t" << (r + 1) * 10 << "\trs" << r << "\tA\t"
         << (random() % 10 == 0 ? "C,G" : random() % 10 == 0 ? "." : "C") << "\t.\tPASS\t.\t"
         << (with_depth ? "GT:DP" : "GT");
    for (int s = 0; s < samples; ++s) {
      text << "\t" << kCalls[random() % (sizeof kCalls / sizeof *kCalls)];
      // Even in a GT:DP record some samples carry no depth, so a genotype may end at a colon or at
      // a tab within one line.
      if (with_depth && random() % 2) text << ":" << random() % 50;
    }
    text << (r + 1 < records || random() % 2 ? "\n" : "");  // the last newline is optional
  }
  return text.str();
}

// A VCF of 1 to `most_people` samples in random groups and 1 to
// `most_records` records.
struct RandomVcf {
  // Only the groups are filled in, one for each of the `people` sample columns.
  Samples samples;
  int people;
  std::string text;
};

RandomVcf random_vcf(std::mt19937_64 &random, int most_people, int most_records) {
  RandomVcf vcf;
  vcf.people = 1 + static_cast<int>(random() % most_people);
  const int records = 1 + static_cast<int>(random() % most_records);
  vcf.text = make_vcf(random, vcf.people, records, vcf.samples.groups);
  return vcf;
}

// The rows of a plain line-by-line reading.
std::vector<Row> read_lines(const std::string &text, const std::vector<Group> &groups) {
  CollectingSink sink;
  std::istringstream in(text);
  std::string line;
  // getline also returns a last line that has no newline, which make_vcf produces about half the
  // time.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    VcfLineStart start;
    // The two parsing steps report success differently: a null pointer here, an empty string from
    // tally_text_record.
    EXPECT_EQ(read_line_start(line, start), nullptr) << line.substr(0, 80);
    if (start.multiallelic) continue;
    Variant variant;
    variant.chromosome = start.chromosome;
    VerdictTally tally;
    EXPECT_EQ(tally_text_record(line, groups, variant, tally), "");
    // The verdicts reach variant.genotypes only through fold, so it has to run before the sink
    // copies the counts.
    tally.fold(variant.genotypes);
    sink.take(variant);
  }
  return sink.rows;
}

// Drives a source from one thread with three batches used in rotation. Each batch is processed
// before the next is filled, so rows arrive in file order, and from the fourth fill on a batch is
// reused, which would expose leftovers from its earlier contents. A ScanError passes through to
// the caller.
std::vector<Row> scan_all(VariantSource &source, BatchStats &stats) {
  CollectingSink sink;
  source.allocate_batches(3);
  for (size_t batch = 0;; batch = (batch + 1) % 3) {
    if (!source.fill(batch, stats)) break;
    source.process(batch, sink, stats);
  }
  return sink.rows;
}

TEST(VcfBlockRecords, EveryLineOnceWhereverTheBlocksAndRunsEnd) {
  std::mt19937_64 random(7);
  size_t compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const RandomVcf vcf = random_vcf(random, 40, 30);
    const std::string path = temporary_path(".vcf.gz");
    // Odd trials use blocks of at most 7 bytes, so a line spans several of them; even trials use
    // up to 400, so a block can hold several short lines.
    write_bgzf(path, vcf.text, random, trial % 2 ? 7 : 400);
    auto blocks = BgzfBlocks::open(path);
    ASSERT_NE(blocks, nullptr);
    ASSERT_TRUE(blocks->has_end_marker());
    const SelectionFilter everything;
    VcfBlockRecords source(std::move(blocks), path, vcf.samples, everything, RecordFilters{}, -1,
                           1 + random() % 300);
    BatchStats stats;
    const std::vector<Row> rows = scan_all(source, stats);
    EXPECT_EQ(rows, read_lines(vcf.text, vcf.samples.groups)) << "trial " << trial;
    compared += rows.size();
    std::remove(path.c_str());
  }
  // Two empty results would also compare equal; this bound makes sure that a real number of rows
  // was compared.
  EXPECT_GT(compared, 300u);
}

TEST(VcfBlockRecords, TruncatedOrDamagedFilesAreRefused) {
  std::mt19937_64 random(11);
  Samples samples;
  std::string text = make_vcf(random, 30, 20, samples.groups);
  // Completes the last line, so that the damage done below is the only thing wrong with the file.
  if (text.back() != '\n') text += '\n';
  const std::string path = temporary_path(".vcf.gz");
  const SelectionFilter everything;
  // Opens and scans the file as it is now and returns the error text, or an empty string if
  // nothing was refused. The try block spans both steps, since damage may be noticed when the
  // blocks are mapped or only when they are read.
  const auto error_of = [&](size_t keep_bytes) -> std::string {
    try {
      auto blocks = BgzfBlocks::open(path);
      if (blocks == nullptr) return "not BGZF";
      VcfBlockRecords source(std::move(blocks), path, samples, everything, RecordFilters{}, -1, 100);
      BatchStats stats;
      scan_all(source, stats);
    } catch (const ScanError &e) {
      return e.what();
    }
    (void)keep_bytes;
    return "";
  };
  // Cut inside a block: the block map refuses it.
  write_bgzf(path, text, random, 300);
  FILE *file = std::fopen(path.c_str(), "r");
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  // Removes the 28-byte end marker and 10 bytes more: the 8-byte gzip trailer of the last data
  // block and the last 2 bytes of its compressed data.
  ASSERT_EQ(truncate(path.c_str(), size - 28 - 10), 0);
  EXPECT_NE(error_of(0).find("truncated: the file ends inside the compressed block"), std::string::npos)
      << error_of(0);
  // Cut at a block boundary inside a line (no end-of-file marker).
  const size_t cut = text.rfind('\t');
  // The text stops before the last sample's column. All remaining blocks are whole, so the block
  // structure alone does not show the loss; the missing end marker and the unfinished line do.
  write_bgzf(path, text.substr(0, cut), random, 300, false);
  EXPECT_NE(error_of(0).find("truncated"), std::string::npos) << error_of(0);
  // A flipped byte inside the compressed data: the checksum tells.
  write_bgzf(path, text, random, 100000);
  file = std::fopen(path.c_str(), "r+");
  // A BGZF block header takes 18 bytes, so offset 40 lies past it. The large block limit above
  // makes a very short first block unlikely.
  std::fseek(file, 40, SEEK_SET);
  const int byte = std::fgetc(file);
  // The read moved the position on by one, so this returns to the same byte; C also requires a
  // reposition between reading and writing an update stream.
  std::fseek(file, 40, SEEK_SET);
  std::fputc(byte ^ 0x20, file);
  std::fclose(file);
  EXPECT_NE(error_of(0).find("is damaged"), std::string::npos) << error_of(0);
  std::remove(path.c_str());
}

// BCF: written by htslib, rewritten into random blocks; read back by htslib
// for the reference.
TEST(BcfBlockRecords, EveryRecordOnceWhereverTheBlocksAndRunsEnd) {
  std::mt19937_64 random(13);
  size_t compared = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const RandomVcf vcf = random_vcf(random, 30, 25);
    const Samples &samples = vcf.samples;
    const int people = vcf.people;
    const std::string vcf_path = temporary_path(".vcf"), bcf_path = temporary_path(".u.bcf"),
                      blocked_path = temporary_path(".bcf");
    {
      FILE *out = std::fopen(vcf_path.c_str(), "w");
      std::fputs(vcf.text.c_str(), out);
      std::fclose(out);
    }
    // VCF to uncompressed BCF with htslib.
    htsFile *in = hts_open(vcf_path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    bcf_hdr_t *header = bcf_hdr_read(in);
    htsFile *out = hts_open(bcf_path.c_str(), "wbu");
    ASSERT_EQ(bcf_hdr_write(out, header), 0);
    bcf1_t *record = bcf_init();
    std::vector<Row> expected;
    int32_t *gt = nullptr;
    int gt_size = 0;
    while (bcf_read(in, header, record) == 0) {
      // Every record is written before the multiallelic ones are skipped, so the file still holds
      // them and the source has to leave them out by itself.
      ASSERT_EQ(bcf_write(out, header, record), 0);
      bcf_unpack(record, BCF_UN_ALL);
      if (record->n_allele > 2) continue;
      const int values = bcf_get_genotypes(header, record, &gt, &gt_size);
      // htslib positions count from 0, hence the + 1. A1 is the ALT allele, or "." if there is
      // none, and A2 is REF.
      Row row{bcf_hdr_id2name(header, record->rid), std::to_string(record->pos + 1), record->d.id,
              record->n_allele > 1 ? record->d.allele[1] : ".", record->d.allele[0], {0, 0, 0, 0, 0, 0}, 0};
      // Values per sample, set by the longest call in the record. If one of 5 people has 0/0/1,
      // there are 15 values and the width is 3; a 0/1 is then padded with a vector-end value,
      // where the loop below stops.
      const int width = values / people;
      for (int s = 0; s < people; ++s) {
        if (samples.groups[s] == kNoPhenotype) continue;
        int ploidy = 0, alt = 0;
        bool missing = false;
        for (int j = 0; j < width && gt[s * width + j] != bcf_int32_vector_end; ++j) {
          ++ploidy;
          const int allele = bcf_gt_allele(gt[s * width + j]);
          if (bcf_gt_is_missing(gt[s * width + j]) || allele >= record->n_allele) missing = true;
          else if (allele > 0) ++alt;
        }
        // Haploid and three-allele calls count as missing. Otherwise cases use counts 0 to 2 and
        // controls 3 to 5, from two ALT alleles down to none: a heterozygous control goes to 3 + 2
        // - 1 = 4.
        if (missing || ploidy != 2) ++row.missing;
        else ++row.counts[(samples.groups[s] == kCase ? 0 : 3) + 2 - alt];
      }
      expected.push_back(row);
    }
    free(gt);
    bcf_destroy(record);
    // The contig names, in header index order, and the GT key are copied out now because the
    // header is destroyed before the source is built.
    std::vector<std::string> contigs;
    for (int i = 0; i < header->n[BCF_DT_CTG]; ++i) contigs.push_back(header->id[BCF_DT_CTG][i].key);
    const int gt_key = bcf_hdr_id2int(header, BCF_DT_ID, "GT");
    bcf_hdr_destroy(header);
    // Closing writes out what is still buffered, so it must come before the file is opened again
    // below.
    hts_close(out);
    hts_close(in);

    // The uncompressed BCF is itself in BGZF (level 0); unwrap it.
    BGZF *raw = bgzf_open(bcf_path.c_str(), "r");
    std::string plain;
    char buffer[65536];
    ssize_t got;
    while ((got = bgzf_read(raw, buffer, sizeof buffer)) > 0) plain.append(buffer, static_cast<size_t>(got));
    bgzf_close(raw);
    // With blocks of at most 5 bytes, the two 4-byte lengths that start a BCF record cannot fit in
    // one block.
    write_bgzf(blocked_path, plain, random, trial % 2 ? 5 : 300);

    auto blocks = BgzfBlocks::open(blocked_path);
    ASSERT_NE(blocks, nullptr);
    const SelectionFilter everything;
    const auto tally = [&](const BcfGenotypes &g, const std::vector<Group> &, VerdictTally &out) {
      // The reference decoding for this test's int8 calls.
      ASSERT_EQ(g.type, 1);
      for (size_t s = 0; s < samples.groups.size(); ++s) {
        const int8_t *v = reinterpret_cast<const int8_t *>(g.data) + s * g.values_per_sample;
        int ploidy = 0, alt = 0;
        bool missing = false;
        for (int j = 0; j < g.values_per_sample && v[j] != bcf_int8_vector_end; ++j) {
          ++ploidy;
          // BCF stores a call as (allele + 1) * 2 plus a phase bit: bytes 4 and 5 both give allele
          // 1, and the missing value 0 gives -1.
          const int allele = (v[j] >> 1) - 1;
          if (allele < 0 || allele >= g.alleles) missing = true;
          else if (allele > 0) ++alt;
        }
        // Haploid and non-diploid calls keep verdicts of their own here, while the expected rows
        // count them as missing, so the comparison also checks how those verdicts are folded.
        out.add(samples.groups[s], missing || ploidy == 0 ? CallVerdict::kMissing
                                   : ploidy == 1          ? (alt ? CallVerdict::kHaploidA1 : CallVerdict::kHaploidA2)
                                   : ploidy != 2          ? CallVerdict::kNonDiploid
                                                          : diploid_verdict(alt));
      }
    };
    BcfBlockRecords source(std::move(blocks), blocked_path, contigs, gt_key, samples, everything, RecordFilters{}, tally, -1,
                           1 + random() % 200);
    BatchStats stats;
    EXPECT_EQ(scan_all(source, stats), expected) << "trial " << trial;
    compared += expected.size();
    for (const std::string *path : {&vcf_path, &bcf_path, &blocked_path}) std::remove(path->c_str());
  }
  EXPECT_GT(compared, 200u);
}

// Two-byte calls tallied eight at a time must give what judging every pair
// gives: each of the 65,536 byte pairs at least once, among mostly plain
// calls (so that eight-sample steps mix both kinds), for more samples than
// one pass of 16-bit sums holds, with a tail short of a step, eight and
// sixteen samples a step alike, and people of
// no phenotype not counted.
TEST(BiallelicPairs, TallyAsTheVerdictOnEachPair) {
  // Judges one pair, whose low byte is the first value: 0x0502 holds alleles 0 and 1, a
  // heterozygote. A vector-end byte in first place leaves ploidy 0, which is missing. An invalid
  // allele outranks a missing one, as in 0x0600.
  const auto verdict_of = [](unsigned pair) {
    const int8_t v[2] = {static_cast<int8_t>(pair & 0xff), static_cast<int8_t>(pair >> 8)};
    int ploidy = 0, alt = 0;
    bool missing = false, invalid = false;
    for (int j = 0; j < 2 && v[j] != bcf_int8_vector_end; ++j) {
      ++ploidy;
      const int allele = (v[j] >> 1) - 1;
      if (allele < 0) missing = true;
      else if (allele >= 2) invalid = true;
      else alt += allele;
    }
    return invalid ? CallVerdict::kInvalidAllele : missing || ploidy == 0 ? CallVerdict::kMissing
                   : ploidy == 1 ? (alt ? CallVerdict::kHaploidA1 : CallVerdict::kHaploidA2)
                   : ploidy != 2 ? CallVerdict::kNonDiploid : diploid_verdict(alt);
  };
  std::mt19937 random(24);
  // 7 is less than a step, 8 is exactly one narrow step, and 23 leaves 7 over at either width.
  // 65,539 has room for every pair, and 300,005 leaves 5 over at either width.
  for (size_t samples : {size_t{7}, size_t{8}, size_t{23}, size_t{65536 + 3}, size_t{300005}}) {
    std::vector<unsigned> pairs(samples);
    // Above 65,536 samples the first 65,536 take each pair once. For the others, eight in ten are
    // plain: bytes 2 to 5, that is allele 0 or 1 with either phase bit.
    for (size_t s = 0; s < samples; ++s)
      pairs[s] = s < 65536 && samples > 65536    ? static_cast<unsigned>(s)
                 : random() % 10 < 8 ? (2 + random() % 4) | (2 + random() % 4) << 8
                                     : random() & 0xffff;
    // Without the shuffle the exhaustive pairs would stand in numeric order, and similar pairs
    // would share a step.
    std::shuffle(pairs.begin(), pairs.end(), random);
    std::vector<uint8_t> calls(2 * samples);
    std::vector<Group> groups(samples);
    for (size_t s = 0; s < samples; ++s) {
      calls[2 * s] = static_cast<uint8_t>(pairs[s] & 0xff);
      calls[2 * s + 1] = static_cast<uint8_t>(pairs[s] >> 8);
      groups[s] = static_cast<Group>(random() % 3);
    }
    VerdictTally expected;
    for (size_t s = 0; s < samples; ++s)
      if (groups[s] != kNoPhenotype) expected.add(groups[s], verdict_of(pairs[s]));
    // The lanes are derived from groups, so they must be built after the groups are final; the
    // check below confirms that the two match.
    const GroupLanes lanes(groups);
    ASSERT_TRUE(lanes.describes(groups));
    for (bool wide : {false, true}) {
      VerdictTally got;
      tally_biallelic_pairs(calls.data(), groups, lanes, verdict_of, got, wide);
      for (Group g : {kCase, kControl})
        for (int v = 0; v < kCallVerdicts; ++v)
          EXPECT_EQ(got.calls[g][v], expected.calls[g][v])
              << samples << " samples, wide " << wide << ", group " << int{g} << ", verdict " << v;
    }
  }
}

}  // namespace
}  // namespace tesmora_scan
