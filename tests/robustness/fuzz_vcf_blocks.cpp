// libFuzzer target for the bgzipped text VCF path as the workers read it: the block map, the runs'
// split into lines and the record parser, as the workers run them.
//
// Input: a byte choosing the selection, the run size and the BGZF block
// sizes, a byte choosing the samples' groups, then the VCF text (header
// lines are skipped as the scan skips them).  The text is bgzipped into
// blocks of the chosen size and read back by the workers' path; a plain
// line-by-line reading of the same text must give the same rows, and both
// must refuse the same input.  Every row's six counts and MISSING add up to
// the people with a phenotype.
#include <sys/mman.h>
#include <unistd.h>

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/bgzf_blocks.h"
#include "input/call_verdict.h"
#include "people/sex_chromosomes.h"
#include "input/vcf_blocks.h"
#include "input/vcf_text.h"

using namespace tesmora_scan;

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "fuzz_vcf_blocks: %s\n", what.c_str());
  std::abort();
}

struct Row {
  std::string text;  // CHROM POS ID A1 A2 and the counts
  int64_t sum;
};

class Rows : public VariantSink {
 public:
  std::vector<Row> rows;
  void take(const Variant &v) override {
    std::string text = std::string(v.chromosome) + " " + std::string(v.position) + " " + std::string(v.id) + " " +
                       std::string(v.a1) + " " + std::string(v.a2);
    int64_t sum = v.genotypes.missing;
    for (int32_t c : v.genotypes.counts) {
      text += " " + std::to_string(c);
      sum += c;
    }
    rows.push_back(Row{text, sum});
  }
};

void put_le(std::string &out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xff);
}

// bgzip's blocks, `block` bytes of text each, and its end-of-file block.
std::string bgzip(const std::string &text, size_t block) {
  static libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
  std::string out;
  std::vector<char> buffer(libdeflate_deflate_compress_bound(compressor, block) + 16);
  for (size_t at = 0;; at += block) {
    const size_t length = at < text.size() ? std::min(block, text.size() - at) : 0;
    const size_t compressed =
        libdeflate_deflate_compress(compressor, text.data() + at, length, buffer.data(), buffer.size());
    out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    put_le(out, static_cast<uint32_t>(compressed + 25), 2);
    out.append(buffer.data(), compressed);
    put_le(out, libdeflate_crc32(0, text.data() + at, length), 4);
    put_le(out, static_cast<uint32_t>(length), 4);
    if (length == 0) break;
  }
  return out;
}

// The plain reading: each line in turn, as the scan defines a record.
bool read_plainly(const std::string &text, const std::vector<Group> &groups, const Selection &selection,
                  std::vector<Row> &rows) {
  Rows sink;
  bool refused = false;
  PloidyOf ploidy_of;
  for (size_t at = 0; at < text.size() && !refused;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t length = end - at;
    if (length > 0 && text[at + length - 1] == '\r') --length;
    const std::string line = text.substr(at, length);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    VcfLineStart start;
    if (read_line_start(line, start) != nullptr) {
      refused = true;
      break;
    }
    if (!selection.selected(std::string(start.chromosome), start.position)) continue;
    if (ploidy_of(std::string(start.chromosome)) == Ploidy::kHaploid || start.multiallelic) continue;  // Y, MT
    Variant variant;
    variant.chromosome = start.chromosome;
    VerdictTally tally;
    if (!tally_text_record(line, groups, variant, tally).empty()) {
      refused = true;
      break;
    }
    tally.fold(variant.genotypes);
    sink.take(variant);
  }
  rows = sink.rows;
  return !refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0], people = data[1];
  const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  Samples samples;
  for (int s = 0; s < people % 12; ++s) samples.groups.push_back(static_cast<Group>((s * 7 + people / 12) % 3));
  int64_t with_phenotype = 0;
  for (Group g : samples.groups) with_phenotype += g != kNoPhenotype;
  Selection selection;
  if (choice & 1) selection.set_chromosomes("1-3,X");
  if (choice & 2) selection.add_regions("1:2-50,X");

  std::vector<Row> expected;
  const bool accepted = read_plainly(text, samples.groups, selection, expected);

  const size_t block = 1 + ((choice >> 2) & 7) * 9;
  const std::string compressed = bgzip(text, block);
  const int fd = memfd_create("fuzz.vcf.gz", 0);
  if (fd < 0 || write(fd, compressed.data(), compressed.size()) != static_cast<ssize_t>(compressed.size()))
    finding("cannot make the in-memory file");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Rows sink;
  bool read_through = true;
  try {
    std::unique_ptr<BgzfBlocks> blocks = BgzfBlocks::open(path);
    if (blocks == nullptr) finding("our own BGZF is not taken for BGZF");
    SelectionMatches matches(selection);
    VcfBlockRecords source(std::move(blocks), "fuzz.vcf.gz", samples, SelectionFilter(&selection, &matches),
                           RecordFilters{}, -1,
                           1 + (choice >> 5) * 17);
    source.allocate_batches(2);
    BatchStats stats;
    for (size_t batch = 0; source.fill(batch, stats); batch ^= 1) source.process(batch, sink, stats);
  } catch (const ScanError &) {
    read_through = false;
  }
  close(fd);
  if (read_through != accepted)
    finding(std::string("the workers' path ") + (read_through ? "accepts" : "refuses") +
            " what the plain reading " + (accepted ? "accepts" : "refuses"));
  if (sink.rows.size() != expected.size()) finding("the two readings give different numbers of rows");
  for (size_t r = 0; r < expected.size(); ++r) {
    if (sink.rows[r].text != expected[r].text) finding("row " + std::to_string(r) + " differs: " + sink.rows[r].text);
    if (sink.rows[r].sum != with_phenotype) finding("counts and MISSING do not add up: " + sink.rows[r].text);
  }
  return 0;
}
