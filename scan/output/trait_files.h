// The outputs of a scan of several traits, one file per trait, as one
// transaction: --out study.tsv.gz writes study.ASTHMA.tsv.gz,
// study.T2D.tsv.gz, ... (the trait's name before the extension), each .gz
// with its tabix index, and a failed or interrupted scan leaves none of them.
//
// However many traits, the files hold no descriptor while the scan runs:
// each trait's rows gather in memory (a budget of 64 MiB shared by the
// traits, from 16 KiB to 1 MiB each) and are appended to the trait's
// temporary file, opened and closed again, when its share is full.  The
// temporaries are DIR/0, DIR/1, ... in one temporary directory beside
// --out, which the signal handlers remove whole (see interrupt.h); the
// commit renames every file into place (and a GWAS-SSF file's metadata,
// DIR/K-meta.yaml).  Each trait's λ, past its share of P values, spills
// them to DIR/K.p; λ is computed from it before the commit.
#ifndef TESMORA_SCAN_TRAIT_FILES_H
#define TESMORA_SCAN_TRAIT_FILES_H

#include <memory>
#include <string>
#include <vector>

#include "output/open_output.h"
#include "output/output_file.h"
#include "output/row_order.h"
#include "output/ssf_metadata.h"

namespace tesmora_scan {

// The trait's file for --out: "study.tsv.gz" and "ASTHMA" give
// "study.ASTHMA.tsv.gz", "study" gives "study.ASTHMA".
std::string trait_file_name(const std::string &out, const std::string &trait);

// GWAS-SSF files: each trait's metadata file FILE-meta.yaml, written with
// its data file's MD5 inside the transaction.
struct TraitCatalog {
  CatalogFields fields;
  std::string software;
  std::vector<CatalogSamples> samples;  // one per trait
};

class TraitFiles {
 public:
  // Throws ScanError for a trait name that cannot be part of a file name,
  // two traits of one name, or a temporary directory that cannot be made.
  // With `catalog` (which must outlive this) each file gets its metadata.
  TraitFiles(const std::string &out, const std::vector<std::string> &traits, const OutputOptions &options,
             const TraitCatalog *catalog = nullptr);
  ~TraitFiles();  // removes every temporary unless committed
  TraitFiles(const TraitFiles &) = delete;
  TraitFiles &operator=(const TraitFiles &) = delete;

  // One output per trait, for the pipeline; commit() on one does nothing
  // (the commit is this object's, for every file at once).
  RowOutput &output(size_t trait) { return *outputs_[trait]; }
  const std::string &path(size_t trait) const { return files_[trait].path; }
  // Finishes, indexes and renames every file; on failure none is left.
  void commit();
  // After commit: what the summary says of the indexes, if anything.
  std::string note() const { return note_; }

  void write(size_t trait, const std::string &text);

  // A file in the temporary directory for the trait's λ to spill its P
  // values to (removed with the directory), and each trait's share of
  // them in memory: 64 MiB shared by the traits, from 4 KiB to 512 KiB
  // each (TESMORA_SCAN_LAMBDA_SHARE=N sets N values, for the tests).
  std::string lambda_spill(size_t trait) const { return files_[trait].temporary + ".p"; }
  // With --strata, the λ of the trait's pooled counts.
  std::string pooled_lambda_spill(size_t trait) const { return files_[trait].temporary + ".pooled.p"; }
  size_t lambda_share() const { return lambda_share_; }

 private:
  struct File {
    std::string path;       // where it is published
    std::string temporary;  // DIR/K
    std::string pending;    // rows not yet appended
    RowOrder order;
    CatalogOrder catalog_order;
    bool created = false;
  };
  void flush(File &file, bool final_block);
  void remove_temporaries();

  std::string directory_;
  const TraitCatalog *catalog_ = nullptr;
  bool bgzf_ = false, index_ = false;
  size_t flush_bytes_;
  size_t lambda_share_;
  std::vector<File> files_;
  std::vector<std::unique_ptr<RowOutput>> outputs_;
  std::string compressed_;
  bool committed_ = false;
  std::string note_;
};

// The P values that the long table's λ spill (it has no temporary
// directory of its own): DIR/K.p for trait K, and with --strata
// DIR/K.pooled.p for the λ of its pooled counts, in a temporary directory
// beside --out (in TMPDIR, else /tmp, for standard output), with the same
// shares as TraitFiles::lambda_share.  The directory is removed by
// remove(), by the destructor and by the signal handlers.
class LambdaSpills {
 public:
  // Throws ScanError when the directory cannot be made.
  LambdaSpills(const std::string &out, size_t traits);
  ~LambdaSpills() { remove(); }
  LambdaSpills(const LambdaSpills &) = delete;
  LambdaSpills &operator=(const LambdaSpills &) = delete;
  std::string path(size_t trait) const { return directory_ + "/" + std::to_string(trait) + ".p"; }
  std::string pooled_path(size_t trait) const { return directory_ + "/" + std::to_string(trait) + ".pooled.p"; }
  size_t share() const { return share_; }
  const std::string &directory() const { return directory_; }
  // Removes every spill file and the directory (once λ has been read).
  void remove();

 private:
  std::string directory_;
  size_t traits_ = 0, share_ = 0;
  bool removed_ = false;
};

}  // namespace tesmora_scan

#endif
