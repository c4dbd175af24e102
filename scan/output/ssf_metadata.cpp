/*
 * Adds a YAML metadata file to a GWAS-SSF data output and checks the options it needs.
 * CatalogOutput wraps the data's own output: write() passes the text on and lets CatalogOrder
 * watch whether the rows stay sorted, and commit() first commits the data, then hashes the
 * finished file and writes the metadata beside it. That order is needed because the checksum is
 * taken by reading the file back under its final name. The rows must all go through write(), or
 * the sorted flag would not cover them.
 */
#include "output/ssf_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/scan_common.h"

namespace tesmora_scan {

const char kCatalogFileType[] = "GWAS-SSF v1.0";

namespace {

// The metadata's keys whose values only the user knows.  Lists (such as
// trait_description) are given as one value with items separated by '|'.
const char *const kUserKeys[] = {
    "genome_assembly",        "trait_description",    "gwas_id",           "gwas_catalog_api",
    "sample_ancestry",        "sample_ancestry_category", "ancestry_method", "genotyping_technology",
    "imputation_panel",       "imputation_software",  "adjusted_covariates", "ontology_mapping",
    "author_notes",           "sex",                  "minor_allele_freq_lower_limit", "effect_statistic",
};
// Each of these must also stand in kUserKeys, which is checked first; otherwise the user could not
// supply it.
const char *const kRequiredKeys[] = {"genome_assembly", "trait_description"};
// These become YAML lists even with a single item. In the value of any other key a '|' is an
// ordinary character.
const char *const kListKeys[] = {"trait_description", "sample_ancestry", "sample_ancestry_category",
                                 "genotyping_technology", "adjusted_covariates", "ontology_mapping"};

bool is_one_of(const std::string &key, const char *const *keys, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (key == keys[k]) return true;
  return false;
}

// Deduces the length from the array, so adding a key needs no count to be changed.
template <size_t N>
bool is_one_of(const std::string &key, const char *const (&keys)[N]) {
  return is_one_of(key, keys, N);
}

// A YAML scalar in double quotes, so that no value is read as another type.
std::string quoted(const std::string &value) {
  // Quotes and backslashes get a backslash in front: a"b becomes "a\"b". Line breaks are not
  // escaped here; parse_catalog_fields refuses them in the user's values.
  std::string text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

std::string base_name(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// RFC 1321.
class Md5 {
 public:
  // Takes input in pieces of any size. Bytes gather in block_ and are mixed into state_ whenever
  // 64 are there: 100 bytes at the start cause one transform and leave 36 waiting. On return used_
  // is below 64.
  void add(const unsigned char *data, size_t size) {
    length_ += size;
    while (size > 0) {
      const size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        transform(block_);
        used_ = 0;
      }
    }
  }
  std::string hex() {
    // Taken before the padding, because add() counts the padding in length_ too. The padding also
    // changes state_, so hex() can be called only once, after the last of the data.
    const uint64_t bits = length_ * 8;
    const unsigned char pad = 0x80, zero = 0;
    // One 0x80 byte goes in even if the data ends on a block boundary, then zeros until 8 bytes of
    // a block remain. With 60 bytes waiting, 0x80 makes 61, three zeros complete that block and 56
    // more start the next.
    add(&pad, 1);
    while (used_ != 56) add(&zero, 1);
    unsigned char size[8];
    for (int k = 0; k < 8; ++k) size[k] = static_cast<unsigned char>(bits >> (8 * k));
    // The length, lowest byte first, fills the block to 64 bytes and so sets off the last
    // transform.
    add(size, 8);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t word : state_)
      for (int k = 0; k < 4; ++k) {
        // Each word is printed from its lowest byte up: 0x67452301 gives 01234567.
        const unsigned byte = (word >> (8 * k)) & 0xff;
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
      }
    return text;
  }

 private:
  // s must lie from 1 to 31, since shifting a 32-bit value by 32 is undefined; the shifts in
  // kShift run from 4 to 23.
  static uint32_t rotate(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
  void transform(const unsigned char *block) {
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    // Builds the words from single bytes, lowest first, so the result does not depend on the
    // machine's byte order.
    for (int k = 0; k < 16; ++k)
      m[k] = uint32_t{block[4 * k]} | uint32_t{block[4 * k + 1]} << 8 | uint32_t{block[4 * k + 2]} << 16 |
             uint32_t{block[4 * k + 3]} << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int k = 0; k < 64; ++k) {
      uint32_t f;
      int g;
      // Each run of 16 steps has its own mixing function f and its own order g of the message
      // words: the second run starts with words 1 and 6, from (5 * 16 + 1) % 16 and (5 * 17 + 1) %
      // 16.
      if (k < 16) f = (b & c) | (~b & d), g = k;
      else if (k < 32) f = (d & b) | (~d & c), g = (5 * k + 1) % 16;
      else if (k < 48) f = b ^ c ^ d, g = (3 * k + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * k) % 16;
      // The old d becomes the next a, so it is kept before c moves into its place.
      const uint32_t next = d;
      d = c;
      c = b;
      b = b + rotate(a + f + kSine[k] + m[g], kShift[k]);
      a = next;
    }
    // Added to the earlier state, not put in its place, so that the digest depends on all blocks
    // so far. Unsigned overflow wraps, as MD5 requires.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }
  // MD5's starting values. They change with every block, so each file needs a new object.
  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  unsigned char block_[64];
  size_t used_ = 0;
  uint64_t length_ = 0;
};

class CatalogOutput : public RowOutput {
 public:
  // The fields and strings are copied, but samples is kept as a bare pointer: what it points to
  // must live until commit() has returned. Null means that no sample numbers are known.
  CatalogOutput(std::unique_ptr<RowOutput> data, const std::string &path, const CatalogFields &fields,
                const std::string &software, const CatalogSamples *samples)
      : data_(std::move(data)), path_(path), fields_(fields), software_(software), samples_(samples) {}

  void write(const std::string &text) override {
    data_->write(text);
    order_.follow(text);
  }

  void commit() override {
    // If this throws, no metadata is written, and cleaning up the data is left to the wrapped
    // output.
    data_->commit();
    // A data file without its metadata is no GWAS-SSF file: a failure here
    // takes the data file away too.
    try {
      write_metadata();
    } catch (...) {
      std::remove(path_.c_str());
      throw;
    }
  }

  std::string note() const override {
    const std::string inner = data_->note();
    return (inner.empty() ? "" : inner + "; ") + "metadata in " + path_ + "-meta.yaml";
  }

 private:
  void write_metadata() {
    // For out.tsv.gz the final name is out.tsv.gz-meta.yaml. Writing under another name first
    // keeps a half-written text from taking it.
    const std::string meta = path_ + "-meta.yaml", temporary = meta + ".tmp";
    // The checksum is an argument and so is computed before the metadata file is created; an
    // unreadable data file leaves no temporary behind.
    write_catalog_metadata(temporary, path_, md5_of_file(path_), order_.sorted(), fields_, software_, samples_);
    if (std::rename(temporary.c_str(), meta.c_str()) != 0) {
      std::remove(temporary.c_str());
      throw ScanError(meta + ": cannot rename into place: " + std::strerror(errno));
    }
  }

  std::unique_ptr<RowOutput> data_;
  const std::string path_;
  const CatalogFields fields_;
  const std::string software_;
  const CatalogSamples *samples_;
  CatalogOrder order_;
};

}  // namespace

CatalogFields parse_catalog_fields(const std::vector<std::string> &key_values) {
  CatalogFields fields;
  for (const std::string &item : key_values) {
    // Splits at the first '=', so a value may itself contain one: a=b=c has the key a and the
    // value b=c. Neither part may be empty.
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size())
      throw UsageError("--ssf-field: expected KEY=VALUE, got '" + item + "'");
    const std::string key = item.substr(0, equals);
    if (!is_one_of(key, kUserKeys)) {
      std::string known;
      for (const char *k : kUserKeys) known += std::string(known.empty() ? "" : ", ") + k;
      throw UsageError("--ssf-field: '" + key + "' is not a metadata field the user gives (these are: " + known +
                       ")");
    }
    if (item.find_first_of("\n\r") != std::string::npos)
      throw UsageError("--ssf-field: the value of " + key + " spans more than one line");
    // A plain list with a linear search keeps the fields in the order given, which is also their
    // order in the metadata.
    for (const auto &field : fields)
      if (field.first == key) throw UsageError("--ssf-field: " + key + " given twice");
    fields.emplace_back(key, item.substr(equals + 1));
  }
  for (const char *required : kRequiredKeys) {
    bool found = false;
    for (const auto &field : fields) found = found || field.first == required;
    if (!found)
      throw UsageError(std::string("--format gwas-ssf needs the metadata field ") + required +
                       " (--ssf-field " + required + "=VALUE)");
  }
  return fields;
}

void check_catalog_data_name(const std::string &path) {
  const auto ends_with = [&path](const char *suffix) {
    const size_t n = std::strlen(suffix);
    // The path must be longer than the suffix, so a bare .tsv is refused.
    return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (path.empty() || path == "-")
    throw UsageError("--format gwas-ssf needs --out FILE.tsv or FILE.tsv.gz (the metadata file goes beside it)");
  if (!ends_with(".tsv") && !ends_with(".tsv.gz"))
    throw UsageError("--format gwas-ssf: the data file must end in .tsv or .tsv.gz, got '" + path + "'");
}

// Each call must bring whole lines, as no partial line is carried over. The last chromosome and
// position are, so order is checked across calls too.
void CatalogOrder::follow(const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The first line of the whole output is the header, whichever call brings it.
    if (!header_seen_) {
      header_seen_ = true;
    } else if (sorted_) {
      const char *row = text.c_str() + start;
      char *after = nullptr;
      const long chromosome = std::strtol(row, &after, 10);
      // strtol stopped at the tab, which strtoll skips as white space, so this reads the second
      // column.
      const long long position = std::strtoll(after, nullptr, 10);
      // Chromosomes are compared as numbers, and equal positions are in order: 2:500 after 2:500
      // is fine, 2:1 after 10:1 is not. Once false, sorted_ stays false.
      if (chromosome < chromosome_ || (chromosome == chromosome_ && position < position_)) sorted_ = false;
      chromosome_ = chromosome;
      position_ = position;
    }
    start = end + 1;
  }
}

// Creates the metadata under the name file; path serves only to name the data file within the
// text. On a failed write the incomplete file is removed before the exception leaves.
void write_catalog_metadata(const std::string &file, const std::string &path, const std::string &md5, bool sorted,
                            const CatalogFields &fields, const std::string &software,
                            const CatalogSamples *samples) {
  std::FILE *out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) throw ScanError(file + ": cannot create: " + std::strerror(errno));
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  // UTC keeps the date independent of the machine's time zone.
  gmtime_r(&now, &utc);
#endif
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  std::string text = "# GWAS-SSF metadata of " + base_name(path) + "\n";
  text += "date_metadata_last_modified: " + std::string(date) + "\n";
  text += "data_file_name: " + quoted(base_name(path)) + "\n";
  text += "file_type: " + quoted(kCatalogFileType) + "\n";
  text += "data_file_md5sum: " + quoted(md5) + "\n";
  text += "is_harmonised: false\n";
  text += std::string("is_sorted: ") + (sorted ? "true" : "false") + "\n";
  text += "coordinate_system: \"1-based\"\n";
  text += "analysis_software: " + quoted(software) + "\n";
  text += "case_control_study: true\n";
  // Without sample numbers the three lines are left out, not written as 0.
  if (samples != nullptr) {
    text += "sample_size: " + std::to_string(samples->cases + samples->controls) + "\n";
    text += "case_count: " + std::to_string(samples->cases) + "\n";
    text += "control_count: " + std::to_string(samples->controls) + "\n";
  }
  for (const auto &field : fields) {
    if (is_one_of(field.first, kListKeys)) {
      text += field.first + ":\n";
      size_t start = 0;
      for (;;) {
        const size_t bar = field.second.find('|', start);
        // At the last item bar is npos, and substr cuts the huge length down to what is left: x|y
        // gives the items x and y, and a value without a '|' a single one.
        text += "  - " + quoted(field.second.substr(start, bar - start)) + "\n";
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      text += field.first + ": " + quoted(field.second) + "\n";
    }
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose stands first so that it runs even after a short write. Its result counts as well,
  // because buffered text may fail to reach the disk only then.
  if (std::fclose(out) != 0 || !written) {
    std::remove(file.c_str());
    throw ScanError(file + ": write failed");
  }
}

// Takes ownership of data. The path must be the one data publishes to, since commit() hashes that
// file and removes it if the metadata fails.
std::unique_ptr<RowOutput> wrap_catalog_output(std::unique_ptr<RowOutput> data, const std::string &path,
                                               const CatalogFields &fields, const std::string &software,
                                               const CatalogSamples *samples) {
  return std::unique_ptr<RowOutput>(new CatalogOutput(std::move(data), path, fields, software, samples));
}

std::string md5_of_file(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw ScanError(path + ": cannot open: " + std::strerror(errno));
  Md5 md5;
  unsigned char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) md5.add(buffer, got);
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells them apart,
  // and it must be asked before the stream is closed.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw ScanError(path + ": read failed");
  return md5.hex();
}

}  // namespace tesmora_scan
