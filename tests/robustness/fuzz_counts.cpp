// libFuzzer target for counts files, through the scan's pipeline.
//
// Whatever the bytes, the scan must either refuse them with a ScanError at
// the first line an independent reading of the format refuses, or write one
// row per marker line with that reading's counts and the module's P on them
// (NA above the test's size), the rows before a refused line included.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "input/counts_file.h"
#include "run/pipeline.h"
#include "output/row_format.h"
#include "tesmora.h"

using namespace tesmora_scan;

namespace {

constexpr int64_t kMaxIndividuals = TABLE_OF_LOG_FACTORIALS_SIZE - 1;

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "fuzz_counts: %s\n", what.c_str());
  std::abort();
}

class StringOutput : public RowOutput {
 public:
  std::string text;
  void write(const std::string &more) override { text += more; }
  void commit() override {}
};

std::vector<std::string> split(const std::string &line, const char *separators) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(separators, at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(separators, start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// A count as the format defines it: an optional sign, decimal digits, a
// value from 0 to 2^31 - 1.
bool read_count(const std::string &field, int64_t &value) {
  size_t at = field[0] == '+' || field[0] == '-' ? 1 : 0;
  if (at == field.size()) return false;
  const bool negative = field[0] == '-';
  value = 0;
  for (; at < field.size(); ++at) {
    if (field[at] < '0' || field[at] > '9') return false;
    value = std::min<int64_t>(value * 10 + (field[at] - '0'), int64_t(1) << 40);
  }
  if (negative) value = -value;
  return value >= 0 && value <= INT32_MAX;
}

struct Marker {
  std::vector<int64_t> counts;
};

// The markers before the first bad line, and whether there is one.
bool read_independently(const std::string &text, std::vector<Marker> &markers) {
  std::istringstream in(text);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    // A UTF-8 byte-order mark before the first line is not part of it.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = split(line, " \t");
    if (fields.empty()) continue;
    if (fields.size() != 6 && fields.size() != 7) return false;
    Marker marker;
    for (size_t k = fields.size() - 6; k < fields.size(); ++k) {
      int64_t value;
      if (!read_count(fields[k], value)) return false;
      marker.counts.push_back(value);
    }
    markers.push_back(marker);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<Marker> expected;
  const bool acceptable = read_independently(text, expected);

  std::istringstream in(text);
  StringOutput out;
  bool accepted = true;
  try {
    const std::unique_ptr<GenotypeInput> input = read_counts(in, "fuzz.counts");
    AlleleTest test;
    test.function = approximatePearsonAllelicExactTestOnGenotypicData;
    test.max_individuals = kMaxIndividuals;
    const std::unique_ptr<RowFormat> format = make_counts_rows();
    PipelineOptions options;
    run_pipeline(input->variants(), test, *format, out, options);
  } catch (const ScanError &) {
    accepted = false;
  }
  if (accepted != acceptable)
    finding(std::string("the scan ") + (accepted ? "accepts" : "refuses") + " what the format " +
            (acceptable ? "allows" : "forbids"));
  std::vector<std::string> rows = split(out.text, "\n");
  if (rows.empty()) finding("no header");
  rows.erase(rows.begin());
  if (rows.size() != expected.size()) finding("rows for " + std::to_string(rows.size()) + " of " +
                                             std::to_string(expected.size()) + " markers");
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> fields = split(rows[r], "\t");
    // marker, six counts, the allele columns (F_A, F_U, OR), p, log10_p
    if (fields.size() != 12) finding("a row without 12 fields: " + rows[r]);
    int64_t total = 0;
    int32_t c[6];
    for (int k = 0; k < 6; ++k) {
      if (std::to_string(expected[r].counts[k]) != fields[1 + k]) finding("counts differ: " + rows[r]);
      c[k] = static_cast<int32_t>(expected[r].counts[k]);
      total += c[k];
    }
    if (total > kMaxIndividuals) {
      if (fields[10] != "NA" || fields[11] != "NA") finding("P of a marker beyond the test's size is not NA: " + rows[r]);
    } else {
      const double p = approximatePearsonAllelicExactTestOnGenotypicData(c[0], c[1], c[2], c[3], c[4], c[5]);
      const double neg_log10_p = std::strtod(fields[11].c_str(), nullptr);
      if (p >= DBL_MIN || p == 0) {
        // A module without -log10 p (the classic entry here) gives 0 far out.
        if (p == 0 && fields[11] != "NA") finding("LOG10_P of P = 0 is not NA: " + rows[r]);
        if (std::strtod(fields[10].c_str(), nullptr) != p) finding("P is not the module's: " + rows[r]);
      } else {
        // Below the normal doubles P is written from -log10 p, as m e-E.
        const size_t e = fields[10].find("e-");
        const double mantissa = std::strtod(fields[10].substr(0, e).c_str(), nullptr);
        const long exponent = e == std::string::npos ? 0 : std::strtol(fields[10].c_str() + e + 2, nullptr, 10);
        if (e == std::string::npos || !(mantissa >= 1) ||
            !(mantissa < 10) || std::fabs(exponent - std::log10(mantissa) - neg_log10_p) > 1e-6 * neg_log10_p)
          finding("P below the normal doubles is not 10^-LOG10_P: " + rows[r]);
      }
    }
  }
  return 0;
}
