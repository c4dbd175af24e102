// The scan's core without the binary: chromosome names and --chr/--region
// selection, phenotype codes, counts-file lines, and the pipeline's order and
// failure paths with a source that fails where it is told to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/counts_file.h"
#include "output/open_output.h"
#include "output/output_file.h"
#include "run/pipeline.h"
#include "output/row_format.h"
#include "people/samples.h"
#include "common/selection.h"

namespace tesmora_scan {
namespace {

TEST(ChromosomeNames, CanonicalForm) {
  const struct {
    const char *name, *canonical;
  } cases[] = {
      {"7", "7"},   {"chr7", "7"},   {"CHR7", "7"},  {"07", "7"},    {"chr07", "7"}, {"0", "0"},
      {"00", "0"},  {"23", "X"},     {"chr23", "X"}, {"x", "X"},     {"chrX", "X"},  {"24", "Y"},
      {"25", "XY"}, {"chrXY", "XY"}, {"26", "MT"},   {"M", "MT"},    {"chrM", "MT"}, {"chrMT", "MT"},
      {"mt", "MT"}, {"0M", "MT"},    {"chr0m", "MT"}, {"chr", "chr"}, {"27", "27"},
      {"chrUn_gl000220", "Un_gl000220"},
  };
  for (const auto &c : cases) EXPECT_EQ(canonical_chromosome(c.name), c.canonical) << c.name;
}

// One --chr and --region (null where not given) and places CHROM:POS that
// they select and that they do not.
struct SelectionCase {
  // Either may be null, and then its setter is not called at all, which differs from passing an
  // empty string: that is a usage error.
  const char *chromosomes, *region;
  std::vector<const char *> selected, not_selected;
};

TEST(Selection, ChromosomeListsAndRegions) {
  const SelectionCase cases[] = {
      {"1-4,X", nullptr, {"chr3:7", "4:7", "23:7", "chrX:7"}, {"5:7", "Y:7"}},
      {"22-X", nullptr, {"22:1", "chr23:1"}, {"Y:1"}},
      {"X-MT", nullptr, {"chrM:1"}, {}},
      {"MT", nullptr, {"26:1"}, {}},
      {"chr2", nullptr, {"2:1"}, {}},
      {"Un_gl000220", nullptr, {"chrUn_gl000220:1"}, {"Un_gl000221:1"}},
      {nullptr, "chr1:100-200", {"1:100", "chr1:200"}, {"1:99", "1:201", "2:150"}},
      {nullptr, "X:5-5", {"23:5"}, {}},
      {"1,2", "2:10-20", {"2:15"}, {"1:15"}},
      {"1", "2:10-20", {}, {"2:15"}},
      {nullptr, nullptr, {"anything:-3"}, {}},
      // bcftools' forms: a whole chromosome, one position, an open end,
      // digits grouped by commas, lists.
      {nullptr, "1", {"chr1:123456789"}, {"2:1"}},
      {nullptr, "1:500", {"1:500"}, {"1:501"}},
      {nullptr, "1:500-", {"1:4000000000"}, {"1:499"}},
      {nullptr, "1:1,000-2,000", {"1:1500"}, {"1:2001"}},
      {nullptr, "1:1,000,000-1,000,010", {"1:1000010"}, {}},
      {nullptr, "1:100-300,1:500-600", {"1:550"}, {"1:400"}},
      {nullptr, "1:100-300,2", {"2:7"}, {}},
      {nullptr, "1:5,200", {"1:5200"}, {}},  // three digits after a comma: one number
      {nullptr, "1:5,20", {"20:3"}, {}},     // otherwise a list
  };
  // When both options are given a place must satisfy both: --chr 1 with --region 2:10-20 selects
  // nothing, not even 2:15. With neither option everything is selected, even a negative position.
  for (const SelectionCase &c : cases) {
    Selection selection;
    if (c.chromosomes != nullptr) selection.set_chromosomes(c.chromosomes);
    if (c.region != nullptr) selection.add_regions(c.region);
    for (bool expected : {true, false}) {
      for (const char *place : expected ? c.selected : c.not_selected) {
        const std::string text(place);
        // The last colon separates the position, so anything:-3 splits into the chromosome
        // "anything" and the position -3.
        const size_t colon = text.rfind(':');
        EXPECT_EQ(selection.selected(text.substr(0, colon), std::stoll(text.substr(colon + 1))), expected)
            << "--chr " << (c.chromosomes ? c.chromosomes : "-") << " --region " << (c.region ? c.region : "-")
            << ": " << place;
      }
    }
  }
}

// The verdict of one chromosome is remembered; a change of chromosome must
// not keep it.
TEST(Selection, VerdictFollowsTheChromosomeInAStream) {
  // One Selection serves the whole stream here, because the remembered verdict lives in it; a new
  // one for each step would hide a stale answer. The last step returns to chromosome 2 after 3 was
  // refused, so the verdict has to change in both directions.
  Selection selection;
  selection.set_chromosomes("2");
  const struct {
    const char *chromosome;
    bool selected;
  } stream[] = {{"1", false}, {"1", false}, {"2", true}, {"2", true}, {"3", false}, {"2", true}};
  for (const auto &v : stream) EXPECT_EQ(selection.selected(v.chromosome, 10), v.selected) << v.chromosome;
}

TEST(Selection, MalformedListsAndRegionsAreUsageErrors) {
  // Empty items are refused at the start, in the middle and at the end of a list, and so are
  // ranges that run backwards in chromosome order, where X comes after the numbers.
  for (const char *list : {"", "1,", ",1", "1,,2", "4-1", "X-1"}) {
    Selection selection;
    EXPECT_THROW(selection.set_chromosomes(list), UsageError) << "--chr '" << list << "'";
  }
  // Positions start at 1 and carry no sign, and an end may not lie before its start. The 19-digit
  // end is refused although it would fit a signed 64-bit integer. A chromosome range such as 1-20
  // is valid for --chr but not here.
  for (const char *region : {"", "1:", ":1-2", "1:0-5", "1:5-4", "1:a-5", "1:1-b", "1:-5-10", "1:+1-5",
                             "1:1-1234567890123456789", "1-20", "1:5,", "1:5,,2", ",1"}) {
    Selection selection;
    EXPECT_THROW(selection.add_regions(region), UsageError) << "--region '" << region << "'";
  }
}

// Overlapping and adjacent regions merge; every item that selects nothing
// is reported, each once.
TEST(Selection, RegionsMergeAndUnmatchedItemsAreNamed) {
  Selection selection;
  selection.add_regions("1:100-300,1:250-400,1:401-450,1:600-,chr2:5,X");
  selection.set_chromosomes("1,2,30,foo");
  ASSERT_EQ(selection.regions().size(), 4u);
  EXPECT_EQ(region_text(selection.regions()[0]), "1:100-450");
  EXPECT_EQ(region_text(selection.regions()[1]), "1:600-");
  EXPECT_EQ(region_text(selection.regions()[2]), "2:5-5");
  EXPECT_EQ(region_text(selection.regions()[3]), "X");
  SelectionMatches matches(selection);
  const SelectionFilter filter(&selection, &matches);
  const SelectionFilter copy = filter;  // readers hold copies; the matches are the report's
  EXPECT_TRUE(copy.selected("1", 420));
  EXPECT_FALSE(copy.selected("1", 500));
  EXPECT_TRUE(filter.selected("chr2", 5));
  const std::vector<std::string> expected = {"--chr 30", "--chr foo", "--region 1:600-", "--region X"};
  EXPECT_EQ(selection.unmatched(matches), expected);
}

TEST(Phenotypes, PlinkCodes) {
  // Three outcomes are told apart: the numbers 2 and 1 give a group in any decimal spelling; 0, -9
  // and text that is not a plain finite decimal number mean no phenotype; any other number, such
  // as 3 or 1.5, is refused. 0x2 counts as text, not as the number 2. The group of a refused row
  // is not checked.
  const struct {
    const char *field;
    bool accepted;
    Group group;
  } cases[] = {
      {"2", true, kCase},          {"1", true, kControl},        {"0", true, kNoPhenotype},
      {"-9", true, kNoPhenotype},  {"2.0", true, kCase},         {"1.00", true, kControl},
      {"-9.0", true, kNoPhenotype}, {"0.0", true, kNoPhenotype}, {"", true, kNoPhenotype},
      {"nan", true, kNoPhenotype}, {"NaN", true, kNoPhenotype},  {"inf", true, kNoPhenotype},
      {"-inf", true, kNoPhenotype}, {"0x2", true, kNoPhenotype}, {"NA", true, kNoPhenotype},
      {"case", true, kNoPhenotype}, {"2a", true, kNoPhenotype},  {"3.5", false, kNoPhenotype},
      {"3", false, kNoPhenotype},  {"-1", false, kNoPhenotype},  {"1.5", false, kNoPhenotype},
  };
  for (const auto &c : cases) {
    // Starts as a case so that a parser that accepts a missing phenotype or a control without
    // setting the group is caught.
    Group group = kCase;
    EXPECT_EQ(parse_phenotype(c.field, group), c.accepted) << "'" << c.field << "'";
    if (c.accepted) {
      EXPECT_EQ(group, c.group) << "'" << c.field << "'";
    }
  }
}

TEST(Phenotypes, FileOverridesAndRefusals) {
  std::istringstream fam("f1 a 0 0 1 2\nf1 b 0 0 1 1\nf2 c 0 0 2 -9\nf2 d 0 0 2 1\n");
  Samples samples = read_fam(fam, "x.fam");
  EXPECT_EQ(samples.cases, 1);
  EXPECT_EQ(samples.controls, 2);
  EXPECT_EQ(samples.without_phenotype, 1);

  // A header, FID IID value with extra columns, a person not in the .fam;
  // those the file does not list lose their phenotype.
  std::istringstream pheno("FID IID PHENO\nf2 c 2 extra\nf1 b 1\nf9 z 2\n");
  apply_phenotype_file(samples, pheno, "x.pheno", false);
  EXPECT_EQ(samples.groups, (std::vector<Group>{kNoPhenotype, kControl, kCase, kNoPhenotype}));
  // Counts f9 z, a line of the phenotype file without a sample in the .fam. It is not the number
  // of samples that the file leaves out, which would be 2 here.
  EXPECT_EQ(samples.phenotypes_not_in_file, 1);
  EXPECT_NO_THROW(samples.check_testable(4));
  EXPECT_THROW(samples.check_testable(1), ScanError);

  const struct {
    const char *pheno, *message;
  } bad[] = {
      {"f1 a 3.5\n", "x.pheno:1: phenotype '3.5' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)"},
      {"f1 a 2\nf1 a 1\n", "x.pheno:2: duplicate sample ID 'f1 a' (first on line 1)"},
      {"f1 a 2\nf1 b\n", "x.pheno:2: expected FID IID phenotype, found 2 fields"},
  };
  // The same samples are passed to each bad file, after an earlier file has already been applied
  // to them. The duplicate check must therefore concern lines within one file, or the first f1 a
  // would be refused instead of the second.
  for (const auto &c : bad) {
    std::istringstream in(c.pheno);
    try {
      apply_phenotype_file(samples, in, "x.pheno", false);
      ADD_FAILURE() << "accepted " << c.pheno;
    } catch (const ScanError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The IDs are checked for duplicates after the lines are parsed; the error
// reported is still the first in file order.
TEST(FamFile, FirstErrorInFileOrder) {
  const struct {
    const char *fam, *message;
  } cases[] = {
      {"f a 0 0 1 2\nf b 0 0 1 1\nf a 0 0 2 1\n", "x.fam:3: duplicate sample ID 'f a' (first on line 1)"},
      {"f a 0 0 1 2\n\nf b 0 0 1 1\nf a 0 0 2 1\nf c 0 0 1\n", "x.fam:4: duplicate sample ID 'f a' (first on line 1)"},
      {"f a 0 0 1 2\nf b 0 0 1\nf a 0 0 2 1\n",
       "x.fam:2: expected 6 fields (FID IID father mother sex phenotype), found 5"},
      {"f a 0 0 1 2\nf b 0 0 1 7\nf a 0 0 2 1\n",
       "x.fam:2: phenotype '7' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)"},
      {"f a 0 0 1 2\nf a 0 0 1 7\n", "x.fam:2: duplicate sample ID 'f a' (first on line 1)"},
      {"\n  \n", "x.fam: no samples"},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.fam);
    try {
      read_fam(in, "x.fam");
      ADD_FAILURE() << "accepted " << c.fam;
    } catch (const ScanError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(CountsLines, MarkersAndTheirErrors) {
  // The number of fields decides whether there is a name: seven are a name and six counts, six are
  // counts alone and get the name ".". Six fields whose first is not a number are read as a name
  // with a count missing, which gives the more helpful message. A # ends the line even inside a
  // word, so 6#x 7 is the count 6. Text that is no integer, a value outside 32 bits and a negative
  // count each have their own message.
  const struct {
    const char *line;
    const char *marker;  // null: a blank or comment line
    GenotypeCounts counts;
    const char *error;  // null: accepted
  } cases[] = {
      {"rs1 1 2 3 4 5 6", "rs1", {{1, 2, 3, 4, 5, 6}, 0}, nullptr},
      {"1 2 3 4 5 6", ".", {{1, 2, 3, 4, 5, 6}, 0}, nullptr},
      {"\trs1\t0\t0 0 0 0 +7\r", "rs1", {{0, 0, 0, 0, 0, 7}, 0}, nullptr},
      {"m 2147483647 0 0 0 0 0 # trailing comment", "m", {{2147483647, 0, 0, 0, 0, 0}, 0}, nullptr},
      {"", nullptr, {}, nullptr},
      {"   \t ", nullptr, {}, nullptr},
      {"# 1 2 3 4 5 6", nullptr, {}, nullptr},
      {"a 1 2 3", nullptr, {}, "f:9: expected six counts, optionally after a marker name, but found 4 fields"},
      {"m 1 2 3 4 5 6 7", nullptr, {}, "f:9: expected six counts, optionally after a marker name, but found 8 fields"},
      {"m1 1 2 3 4 5", nullptr, {}, "f:9: marker 'm1' has 5 counts; a count is missing (six are needed)"},
      {"m 1 2 3 4 5 x", nullptr, {}, "f:9: 'x' is not an integer"},
      {"m 1 2 3.0 4 5 6", nullptr, {}, "f:9: '3.0' is not an integer"},
      {"m 1 2 3 4 5 -", nullptr, {}, "f:9: '-' is not an integer"},
      {"1 2 3 4 5 2147483648", nullptr, {}, "f:9: '2147483648' is outside the 32-bit integer range"},
      {"m 1 2 3 4 5 -99999999999", nullptr, {}, "f:9: '-99999999999' is outside the 32-bit integer range"},
      {"m 1 2 3 4 5 99999999999999999999", nullptr, {}, "f:9: '99999999999999999999' is outside the 32-bit integer range"},
      {"m 1 -2 3 4 5 6", nullptr, {}, "f:9: '-2' is a negative count"},
      {"m 1 2 3 4 5 6#x 7", "m", {{1, 2, 3, 4, 5, 6}, 0}, nullptr},
  };
  // Kept across all the calls, so each call must cope with the fields that the previous line left
  // in it.
  std::vector<std::string> fields;
  for (const auto &c : cases) {
    std::string line = c.line, marker;
    GenotypeCounts counts;
    if (c.error != nullptr) {
      try {
        parse_counts_line(line, "f", 9, fields, marker, counts);
        ADD_FAILURE() << "accepted '" << c.line << "'";
      } catch (const ScanError &e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      continue;
    }
    const bool is_marker = parse_counts_line(line, "f", 9, fields, marker, counts);
    // Stops the test on a mismatch, because the lines below would otherwise compare the name with
    // a null pointer.
    ASSERT_EQ(is_marker, c.marker != nullptr) << "'" << c.line << "'";
    if (!is_marker) continue;
    EXPECT_EQ(marker, c.marker) << "'" << c.line << "'";
    for (int k = 0; k < 6; ++k) EXPECT_EQ(counts.counts[k], c.counts.counts[k]) << "'" << c.line << "' count " << k;
  }
}

// Rows as they reach the output, in the order written.
class RecordingOutput : public RowOutput {
 public:
  // Appends without a lock, so the pipeline must not write from two threads at once; the order of
  // the calls is what the tests read back.
  void write(const std::string &text) override { text_ += text; }
  void commit() override {}
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

// Depends on the first count alone and divides by a power of two, so the result is exact. First
// counts here stay below 1000, which keeps it below 1, as a P value must be.
double fake_p(int32_t a, int32_t, int32_t, int32_t, int32_t, int32_t) { return a / 1024.0; }
const AlleleTest kFakeTest{fake_p, 1000000};

// A bad line after more than a batch of good ones: every row before it is
// out, none after, and the error names its line.
TEST(CountsFile, RowsBeforeABadLineAreWritten) {
  std::string text = "# markers\n";
  for (int i = 0; i < 2500; ++i) text += "m" + std::to_string(i) + " " + std::to_string(i % 1000) + " 0 0 0 0 1\n";
  text += "bad 1 2\nafter 1 1 1 1 1 1\n";
  std::istringstream in(text);
  const std::unique_ptr<GenotypeInput> input = read_counts(in, "c.txt");
  const std::unique_ptr<RowFormat> format = make_counts_rows();
  RecordingOutput out;
  try {
    run_pipeline(input->variants(), kFakeTest, *format, out, PipelineOptions());
    FAIL() << "the bad line was accepted";
  } catch (const ScanError &e) {
    EXPECT_STREQ(e.what(), "c.txt:2502: expected six counts, optionally after a marker name, but found 3 fields");
  }
  std::istringstream rows(out.text());
  std::string row;
  std::getline(rows, row);
  // getline drops the newline that the header text includes, so it is put back for the comparison.
  EXPECT_EQ(row + "\n", format->header());
  for (int i = 0; i < 2500; ++i) {
    // Stops at the first missing row; going on would report every later one as well.
    ASSERT_TRUE(std::getline(rows, row)) << "row " << i << " missing";
    ASSERT_EQ(row.substr(0, row.find('\t')), "m" + std::to_string(i));
  }
  EXPECT_FALSE(std::getline(rows, row)) << "a row after the bad line: " << row;
}

// Batches of kVariantsPerBatch variants named "b<batch>v<k>"; the reader or
// a worker fails at batch `fail_at`.  Workers take longer on early batches,
// so that later ones finish first and the writer has to wait for order.
class FailingSource : public VariantSource {
 public:
  static constexpr int kVariantsPerBatch = 3;
  enum class Failure { kNone, kReader, kWorker };

  FailingSource(int64_t batches, Failure failure, int64_t fail_at)
      : batches_(batches), failure_(failure), fail_at_(fail_at) {}

  // One entry for each batch slot. The pipeline reuses slots, so fill notes which batch number the
  // slot now holds and process looks it up there.
  void allocate_batches(size_t count) override { numbers_.resize(count); }

  bool fill(size_t batch, BatchStats &) override {
    // Tested before the end of the input and before next_ moves on, so batch fail_at is never
    // handed out and exactly the batches 0 to fail_at - 1 exist. next_ has no lock: fill must not
    // run in two threads at once.
    if (failure_ == Failure::kReader && next_ == fail_at_) throw ScanError("reader failed at batch " + std::to_string(next_));
    if (next_ == batches_) return false;
    numbers_[batch] = next_++;
    return true;
  }

  void process(size_t batch, VariantSink &sink, BatchStats &) override {
    const int64_t number = numbers_[batch];
    // Every fourth batch sleeps, beginning with batch 0, so with several workers batches 1 to 3
    // can be done before 0 and their rows have to be held back.
    std::this_thread::sleep_for(std::chrono::microseconds(number % 4 == 0 ? 300 : 0));
    for (int k = 0; k < kVariantsPerBatch; ++k) {
      // Fails at the second variant, when the sink has already taken the first. That row, v0 of
      // the failing batch, is still expected in the output.
      if (failure_ == Failure::kWorker && number == fail_at_ && k == 1)
        throw ScanError("worker failed at batch " + std::to_string(number));
      // A named string that lives until take has returned, so variant.id stays valid whether it
      // holds a copy or only refers to the text.
      const std::string id = "b" + std::to_string(number) + "v" + std::to_string(k);
      Variant variant;
      variant.chromosome = "1";
      variant.position = "5";
      variant.id = id;
      variant.a1 = "A";
      variant.a2 = "G";
      variant.genotypes.counts[0] = static_cast<int32_t>(number);
      sink.take(variant);
    }
  }

  std::string where(const Variant &variant) const override { return std::string(variant.id); }

 private:
  int64_t batches_;
  Failure failure_;
  int64_t fail_at_;
  int64_t next_ = 0;
  std::vector<int64_t> numbers_;
};

// The IDs of the rows the pipeline should write before it stops.
std::string expected_ids(int64_t complete_batches, int partial_variants) {
  // The loop runs one step past the complete batches to add the partial one. expected_ids(1, 1)
  // gives b0v0, b0v1, b0v2 and b1v0; with 0 partial variants the last step adds nothing.
  std::string ids;
  for (int64_t b = 0; b <= complete_batches; ++b)
    for (int k = 0; k < (b < complete_batches ? FailingSource::kVariantsPerBatch : partial_variants); ++k)
      ids += "b" + std::to_string(b) + "v" + std::to_string(k) + "\n";
  return ids;
}

std::string ids_of(const std::string &rows) {
  std::istringstream in(rows);
  std::string row, ids;
  std::getline(in, row);  // the header
  while (std::getline(in, row)) {
    // The ID is the third column: the inner find gives the first tab, the outer one the second,
    // and + 1 steps past it. In a row beginning 1, 5, b0v0 the tabs are at 1 and 3, so the ID
    // starts at 4 and ends before the tab at 8.
    const size_t id = row.find('\t', row.find('\t') + 1) + 1;
    ids += row.substr(id, row.find('\t', id) - id) + "\n";
  }
  return ids;
}

TEST(Pipeline, RowsInOrderUpToTheFailingBatch) {
  const std::unique_ptr<RowFormat> format = make_genotype_rows();
  const int64_t kBatches = 60;
  for (unsigned threads : {1u, 2u, 8u}) {
    for (FailingSource::Failure failure :
         {FailingSource::Failure::kNone, FailingSource::Failure::kReader, FailingSource::Failure::kWorker}) {
      for (int64_t fail_at : {int64_t(0), int64_t(1), int64_t(5), int64_t(41)}) {
        // Without a failure fail_at has no effect, so one run for each thread count is enough.
        if (failure == FailingSource::Failure::kNone && fail_at != 0) continue;
        SCOPED_TRACE(testing::Message() << threads << " threads, failure " << static_cast<int>(failure)
                                        << " at batch " << fail_at);
        // Made anew for each run, since next_ stays where the previous run stopped.
        FailingSource source(kBatches, failure, fail_at);
        RecordingOutput out;
        PipelineOptions options;
        options.threads = threads;
        std::string error;
        BatchStats stats;
        try {
          stats = run_pipeline(source, kFakeTest, *format, out, options);
        } catch (const ScanError &e) {
          error = e.what();
        }
        switch (failure) {
          case FailingSource::Failure::kNone:
            EXPECT_EQ(error, "");
            EXPECT_EQ(stats.tested, kBatches * FailingSource::kVariantsPerBatch);
            EXPECT_EQ(ids_of(out.text()), expected_ids(kBatches, 0));
            break;
          case FailingSource::Failure::kReader:
            EXPECT_EQ(error, "reader failed at batch " + std::to_string(fail_at));
            // The batches read before the failure are complete and must all be written, although
            // the reader has already failed. At batch 0 no rows are expected.
            EXPECT_EQ(ids_of(out.text()), expected_ids(fail_at, 0));
            break;
          case FailingSource::Failure::kWorker:
            EXPECT_EQ(error, "worker failed at batch " + std::to_string(fail_at));
            // With fail_at 5 this is the 15 rows of batches 0 to 4 and then b5v0. Later batches
            // may have been processed by then, but none of their rows may appear.
            EXPECT_EQ(ids_of(out.text()), expected_ids(fail_at, 1));
            break;
        }
      }
    }
  }
}

// The threads of this process (Linux), or -1.
int live_threads() {
#if defined(__linux__)
  // Linux keeps one directory for each thread of the process in /proc/self/task.
  int count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
  return count;
#else
  return -1;
#endif
}

// Batches of one variant that take a while each to process; records which
// threads processed them and the most threads alive meanwhile.  With
// `meet` > 0, a batch's processing waits until `meet` threads have taken
// one, so that whether every worker gets a batch does not depend on how
// soon the system runs a new thread (the wait gives up after a minute, for
// a pipeline that never starts them).
class SlowSource : public VariantSource {
 public:
  SlowSource(int64_t batches, std::chrono::microseconds work, size_t meet = 0)
      : batches_(batches), work_(work), meet_(meet) {}
  void allocate_batches(size_t) override {}
  bool fill(size_t, BatchStats &) override { return next_++ < batches_; }
  void process(size_t, VariantSink &sink, BatchStats &) override {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      processing_threads_.insert(std::this_thread::get_id());
      most_threads_ = std::max(most_threads_, live_threads());
      met_.notify_all();
      met_.wait_for(hold, std::chrono::minutes(1), [&] { return processing_threads_.size() >= meet_; });
    }
    std::this_thread::sleep_for(work_);
    Variant variant;
    variant.chromosome = "1";
    variant.position = "5";
    variant.id = "v";
    variant.a1 = "A";
    variant.a2 = "G";
    sink.take(variant);
  }
  std::string where(const Variant &) const override { return "v"; }
  size_t processing_threads() const { return processing_threads_.size(); }
  int most_threads() const { return most_threads_; }

 private:
  int64_t batches_;
  std::chrono::microseconds work_;
  size_t meet_;
  int64_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable met_;
  std::set<std::thread::id> processing_threads_;
  int most_threads_ = 0;
};

// A worker is started only when filled batches outnumber the idle ones: a
// small input starts no more workers than its batches, a long one all.
TEST(Pipeline, WorkersStartedAsBatchesWaitForThem) {
  const struct {
    int64_t batches;
    unsigned threads;
    size_t workers;  // expected to process batches, at most (and, with many batches, exactly)
  } cases[] = {{1, 8, 1}, {2, 8, 2}, {64, 4, 4}, {64, 8, 8}};
  const std::unique_ptr<RowFormat> format = make_genotype_rows();
  // A runtime that starts a helper thread with the process's first thread
  // (ThreadSanitizer's) has done so before the threads are counted.
  std::thread([] {}).join();
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.batches << " batches, " << c.threads << " threads");
    const bool all_workers = c.batches > static_cast<int64_t>(c.threads);
    SlowSource source(c.batches, std::chrono::microseconds(2000), all_workers ? c.workers : 0);
    RecordingOutput out;
    PipelineOptions options;
    options.threads = c.threads;
    const int before = live_threads();
    const BatchStats stats = run_pipeline(source, kFakeTest, *format, out, options);
    EXPECT_EQ(stats.tested, c.batches);
    if (all_workers) {
      EXPECT_EQ(source.processing_threads(), c.workers);
    } else {
      EXPECT_LE(source.processing_threads(), c.workers);
    }
    // The scan's own: the reader and the workers.
    if (before > 0) {
      EXPECT_LE(source.most_threads() - before, static_cast<int>(1 + c.workers));
    }
  }
}

// The scan's transaction on a real file: a failed scan leaves neither the
// output nor its temporary, a successful one leaves the output alone.
TEST(Pipeline, FailedScanLeavesNoOutputFile) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                    ("scan-core-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Clears what an earlier run under the same name may have left, which would make the check for
  // an empty directory fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "rows.tsv").string();
  const std::unique_ptr<RowFormat> format = make_genotype_rows();
  for (unsigned threads : {1u, 2u, 8u}) {
    for (FailingSource::Failure failure : {FailingSource::Failure::kReader, FailingSource::Failure::kWorker}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, failure " << static_cast<int>(failure));
      // Failing at batch 7 of 40 means that rows have already gone to the output when the scan
      // stops, so there is something to clean up.
      FailingSource source(40, failure, 7);
      PipelineOptions options;
      options.threads = threads;
      try {
        // Declared inside the try so that it is destroyed, uncommitted, while the exception leaves
        // the block. The directory is checked only after that.
        const std::unique_ptr<RowOutput> out = open_output(path);
        run_pipeline(source, kFakeTest, *format, *out, options);
        out->commit();
        ADD_FAILURE() << "the scan succeeded";
      } catch (const ScanError &) {
      }
      EXPECT_TRUE(std::filesystem::is_empty(dir)) << "left in " << dir;
    }
  }
  FailingSource source(40, FailingSource::Failure::kNone, 0);
  {
    const std::unique_ptr<RowOutput> out = open_output(path);
    run_pipeline(source, kFakeTest, *format, *out, PipelineOptions());
    out->commit();
  }
  // Exactly one entry: the committed file is there and no temporary is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  // More than the header alone, so rows reached the file as well.
  EXPECT_GT(std::filesystem::file_size(path), format->header().size());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tesmora_scan
