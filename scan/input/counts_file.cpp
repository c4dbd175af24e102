/*
 * Reads genotype counts from text, a line at a time, and hands them to a sink as variants. fill
 * parses lines into a batch and process passes that batch on, so process touches only its own
 * batch while the stream, line number and scratch fields belong to fill. open_counts_file refuses
 * compressed input before any line is parsed.
 */
#include "input/counts_file.h"

#include "input/compression.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include "common/text_fields.h"

namespace tesmora_scan {

namespace {

constexpr size_t kMaxBatchMarkers = 1024;

// An empty field and a lone sign both fail, since at least one digit must follow the optional
// sign.
bool is_integer(const std::string &field) {
  const size_t start = (field[0] == '-' || field[0] == '+') ? 1 : 0;
  return start < field.size() && field.find_first_not_of("0123456789", start) == std::string::npos;
}

// Parses one count: decimal digits, within 32 bits, not negative.  Returns
// an empty string or the reason the field is bad.
std::string parse_count(const std::string &field, int32_t &out) {
  if (!is_integer(field)) return "'" + field + "' is not an integer";
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  // Two checks are needed: 3000000000 fits a long long and is caught by the comparison, while a
  // number of 30 digits sets ERANGE.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return "'" + field + "' is outside the 32-bit integer range";
  if (value < 0) return "'" + field + "' is a negative count";
  out = static_cast<int32_t>(value);
  return "";
}

std::string parse_marker(const std::vector<std::string> &fields, std::string &name, int32_t counts[6]) {
  // Six fields of which the first is a name: a count is missing, which is
  // more likely than an unnamed marker with a bad first count.
  if (fields.size() == 6 && !is_integer(fields[0]))
    return "marker '" + fields[0] + "' has 5 counts; a count is missing (six are needed)";
  if (fields.size() != 6 && fields.size() != 7)
    return "expected six counts, optionally after a marker name, but found " + std::to_string(fields.size()) +
           " fields";
  // Six fields give 0 and the name ".", seven give 1; with seven, the name may itself be a number.
  // When a count is bad, the ones before it have already been written to the output.
  const size_t first = fields.size() - 6;
  name = first == 1 ? fields[0] : ".";
  for (size_t i = 0; i < 6; ++i) {
    const std::string why = parse_count(fields[first + i], counts[i]);
    if (!why.empty()) return why;
  }
  return "";
}

// Markers are parsed by the reader; a bad line ends the batch it would have
// joined and is reported by the next fill, once the rows before it are out.
class CountsFile : public GenotypeInput, public VariantSource {
 public:
  CountsFile(std::istream &in, const std::string &name) : in_(in), name_(name) {}

  InputKind kind() const override { return InputKind::kCounts; }
  VariantSource &variants() override { return *this; }
  const Samples *samples() const override { return nullptr; }

  void allocate_batches(size_t count) override { batches_.resize(count); }

  bool fill(size_t index, BatchStats &) override {
    // The error stays set, so further calls throw it again rather than read on past the bad line.
    if (!pending_error_.empty()) throw ScanError(pending_error_);
    Batch &batch = batches_[index];
    batch.size = 0;
    // The size is tested before getline, so a full batch does not swallow a line that belongs to
    // the next one.
    while (batch.size < kMaxBatchMarkers && std::getline(in_, line_)) {
      if (++line_number_ == 1) strip_byte_order_mark(line_);
      // The slots outlive the batch's contents and are reused by later fills; size, not
      // markers.size(), says how many hold current rows. The slot is added before the reference to
      // it is taken, as growing the vector would invalidate it.
      if (batch.size == batch.markers.size()) batch.markers.emplace_back();
      Marker &marker = batch.markers[batch.size];
      try {
        // A blank or comment line leaves size as it is, so the next line parses into the same
        // slot.
        if (!parse_counts_line(line_, name_, line_number_, fields_, marker.name, marker.counts)) continue;
      } catch (const ScanError &e) {
        // With no rows ahead of it the error can be thrown at once.
        if (batch.size == 0) throw;
        pending_error_ = e.what();
        break;
      }
      marker.line = line_number_;
      ++batch.size;
    }
    if (in_.bad()) throw ScanError(name_ + ": read error");
    return batch.size > 0;
  }

  void process(size_t index, VariantSink &sink, BatchStats &) override {
    const Batch &batch = batches_[index];
    Variant variant;
    for (size_t i = 0; i < batch.size; ++i) {
      const Marker &marker = batch.markers[i];
      variant.id = marker.name;
      variant.genotypes = marker.counts;
      variant.line = marker.line;
      sink.take(variant);
    }
  }

  std::string where(const Variant &variant) const override {
    return name_ + ":" + std::to_string(variant.line) + ": marker '" + std::string(variant.id) + "'";
  }

 private:
  struct Marker {
    std::string name;
    GenotypeCounts counts;
    int64_t line = 0;
  };
  struct Batch {
    std::vector<Marker> markers;
    size_t size = 0;
  };

  std::istream &in_;
  std::string name_;
  std::string line_;
  std::vector<std::string> fields_;
  int64_t line_number_ = 0;
  std::string pending_error_;
  std::vector<Batch> batches_;
};

// A counts file on disk, or standard input.
class OwnedCountsFile : public CountsFile {
 public:
  OwnedCountsFile(std::unique_ptr<std::istream> file, std::istream &in, const std::string &name)
      : CountsFile(in, name), file_(std::move(file)) {}

 private:
  // Null for standard input, which is not owned. Moving the pointer does not move the stream, so
  // the base's reference stays good.
  std::unique_ptr<std::istream> file_;
};

}  // namespace

bool parse_counts_line(std::string &line, const std::string &name, int64_t line_number,
                       std::vector<std::string> &fields, std::string &marker, GenotypeCounts &counts) {
  // The cut is made before splitting, so a '#' inside a marker name ends the line there too.
  const size_t comment = line.find('#');
  if (comment != std::string::npos) line.erase(comment);
  split_whitespace(line, fields);
  if (fields.empty()) return false;
  const std::string why = parse_marker(fields, marker, counts.counts);
  if (!why.empty()) throw ScanError(at_line(name, line_number) + why);
  counts.missing = 0;
  counts.case_missing = 0;
  return true;
}

std::unique_ptr<GenotypeInput> read_counts(std::istream &in, const std::string &name) {
  return std::unique_ptr<GenotypeInput>(new CountsFile(in, name));
}

std::unique_ptr<GenotypeInput> open_counts_file(const std::string &path) {
  if (path.empty() || path == "-")
    return std::unique_ptr<GenotypeInput>(new OwnedCountsFile(nullptr, std::cin, "<stdin>"));
  check_readable_file(path);
  std::unique_ptr<std::istream> file(new std::ifstream(path, std::ios::binary));
  if (!*file) throw ScanError(path + ": cannot open");
  // A compressed counts file would be read as lines of noise.
  char magic[18];
  file->read(magic, sizeof magic);
  const Compression compression =
      compression_of(reinterpret_cast<const unsigned char *>(magic), static_cast<size_t>(file->gcount()));
  if (compression != Compression::kNone)
    throw ScanError(path + ": compressed with " + compression_name(compression) +
                    "; counts files are read as plain text (decompress it, or pipe it in: " +
                    decompressor_of(compression) + " " + path + " | tesmora-scan)");
  // A file shorter than 18 bytes leaves the end-of-file and fail flags set by the read above;
  // seekg would fail unless they are cleared first.
  file->clear();
  file->seekg(0);
  // The reference is taken before the call because arguments may be evaluated in any order, and
  // file could already have been moved from.
  std::istream &in = *file;
  return std::unique_ptr<GenotypeInput>(new OwnedCountsFile(std::move(file), in, path));
}

}  // namespace tesmora_scan
