// GWAS-SSF output's metadata: the YAML file <data file>-meta.yaml beside
// the data file, with the data file's MD5, what the scan knows (file type,
// coordinates, sortedness, harmonisation, sample counts, software) and the
// fields only the user knows, from --ssf-field KEY=VALUE.
#ifndef TESMORA_SCAN_SSF_METADATA_H
#define TESMORA_SCAN_SSF_METADATA_H

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/output_file.h"

namespace tesmora_scan {

// The format's version, as file_type names it.
extern const char kCatalogFileType[];

// The user's fields, checked: each KEY=VALUE with a key of the metadata
// that the scan cannot know, no key twice, and genome_assembly and
// trait_description present.  Throws UsageError naming the field.
using CatalogFields = std::vector<std::pair<std::string, std::string>>;
CatalogFields parse_catalog_fields(const std::vector<std::string> &key_values);

// A data file name the format allows: ending .tsv or .tsv.gz.  Throws
// UsageError otherwise.
void check_catalog_data_name(const std::string &path);

// What the scan adds to the metadata once the rows are written.
struct CatalogSamples {
  int64_t cases = 0, controls = 0;
};

// Whether a data file's rows are sorted as the format means it: chromosome
// codes, then positions, not decreasing.  Follows the text written, header
// line first.
class CatalogOrder {
 public:
  void follow(const std::string &text);
  bool sorted() const { return sorted_; }

 private:
  bool header_seen_ = false;
  bool sorted_ = true;
  long chromosome_ = 0;
  long long position_ = 0;
};

// Writes to `file` the metadata of the data file published as `path`, whose
// MD5 is `md5`.  Throws ScanError, leaving no `file`.
void write_catalog_metadata(const std::string &file, const std::string &path, const std::string &md5, bool sorted,
                            const CatalogFields &fields, const std::string &software,
                            const CatalogSamples *samples);

// Wraps the data file's output: follows the rows to tell whether they are
// sorted, and on commit writes the metadata file (under a temporary name,
// renamed once complete) after the data file itself is committed; when the
// metadata cannot be written the data file is removed again.
std::unique_ptr<RowOutput> wrap_catalog_output(std::unique_ptr<RowOutput> data, const std::string &path,
                                               const CatalogFields &fields, const std::string &software,
                                               const CatalogSamples *samples);

// The MD5 of a file as 32 lowercase hexadecimal digits.  Throws ScanError.
std::string md5_of_file(const std::string &path);

}  // namespace tesmora_scan

#endif
