/*
 * Writes one output file per trait from a single scan and moves them into place together at the
 * end. Rows come in through a small RowOutput per trait, gather in that trait's buffer in
 * TraitFiles, and are appended to a numbered temporary in a dot-named directory beside the output.
 * commit() must come after the last row: it flushes the buffers, builds indexes and metadata from
 * the temporaries, then renames everything. Without it the destructor deletes the temporaries and
 * the final names are never touched. LambdaSpills sets up a similar directory for λ's P values and
 * empties it in remove().
 */
#include "output/trait_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/interrupt.h"
#include "common/scan_common.h"
#include "output/bgzf_output.h"

namespace tesmora_scan {

namespace {

// Shared by all traits: 1000 traits get 67,108 bytes of buffer each. Up to 64 traits the 1 MiB
// ceiling applies; beyond 4096 the 16 KiB floor does, and the buffers together may then exceed
// this budget.
constexpr size_t kBudgetBytes = size_t{64} << 20;
constexpr size_t kMinFlushBytes = size_t{16} << 10, kMaxFlushBytes = size_t{1} << 20;
// λ's P values, 8 bytes each: at most the 65,536 a single λ keeps.
constexpr size_t kMinLambdaValues = 512, kMaxLambdaValues = 65536;

// The number of P values a trait may keep in memory. 64 MiB holds 8,388,608 doubles, so 1000
// traits get 8388 each, and 128 or fewer get the full 65,536. The environment variable overrides
// this without the limits; text that atoll reads as zero or less is ignored.
size_t lambda_share_for(size_t traits) {
  if (const char *forced = std::getenv("TESMORA_SCAN_LAMBDA_SHARE")) {
    const long long values = std::atoll(forced);
    if (values > 0) return static_cast<size_t>(values);
  }
  return std::max(kMinLambdaValues, std::min(kMaxLambdaValues, kBudgetBytes / 8 / std::max<size_t>(traits, 1)));
}

// Forwards one trait's rows to the shared TraitFiles. It holds a reference, so the TraitFiles must
// outlive it and stay at its address. Its commit() does nothing because the files are published
// together by TraitFiles::commit().
class TraitOutput : public RowOutput {
 public:
  TraitOutput(TraitFiles &files, size_t trait) : files_(files), trait_(trait) {}
  void write(const std::string &text) override { files_.write(trait_, text); }
  void commit() override {}

 private:
  TraitFiles &files_;
  size_t trait_;
};

int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

bool make_directory(const std::string &path) {
#if defined(_WIN32)
  return _mkdir(path.c_str()) == 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool path_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Opens, appends and closes on each call, so no descriptor stays open between flushes and the
// number of traits is not bound by the limit on open files. On failure some of the bytes may
// already be in the file.
bool append_to(const std::string &path, const std::string &bytes) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
#endif
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    // _write returns an int, so one call is given at most 2^30 bytes and the loop sends the rest.
    const int wrote = _write(fd, bytes.data() + done, static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 30)));
#else
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Closing may change errno, which the caller puts in its message.
      const int error = errno;
#if defined(_WIN32)
      _close(fd);
#else
      close(fd);
#endif
      errno = error;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
#if defined(_WIN32)
  return _close(fd) == 0;
#else
  return close(fd) == 0;
#endif
}

}  // namespace

// Puts the trait before the extension, counting a compression suffix as part of it:
// "out/scan.tsv.gz" with trait "bmi" gives "out/scan.bmi.tsv.gz", and "scan.gz" gives
// "scan.bmi.gz".
std::string trait_file_name(const std::string &out, const std::string &trait) {
  const size_t slash = out.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t stem_end = out.size();
  for (const char *compressed : {".gz", ".bgz"}) {
    const size_t n = std::strlen(compressed);
    if (stem_end - base > n && out.compare(stem_end - n, n, compressed) == 0) {
      stem_end -= n;
      break;
    }
  }
  const size_t dot = out.find_last_of('.', stem_end == 0 ? 0 : stem_end - 1);
  // A dot counts only after the first character of the base name. One in a folder name
  // ("a.b/scan") or at the start of a hidden file's name (".scan") is no extension, and the trait
  // then goes at the end of the stem.
  const size_t split = dot != std::string::npos && dot > base ? dot : stem_end;
  return out.substr(0, split) + "." + trait + out.substr(split);
}

TraitFiles::TraitFiles(const std::string &out, const std::vector<std::string> &traits, const OutputOptions &options,
                       const TraitCatalog *catalog)
    : catalog_(catalog) {
  if (out.empty() || out == "-")
    throw ScanError("several traits write one file each: name them with --out FILE, or write one long table "
                    "(--pheno-out long)");
  std::set<std::string> names;
  for (const std::string &trait : traits) {
    // A separator in the trait would send its file to another folder.
    if (trait.find_first_of("/\\") != std::string::npos || trait == "." || trait == "..")
      throw ScanError(out + ": the trait '" + trait + "' cannot be part of a file name; use --pheno-out long");
    if (!names.insert(trait).second)
      throw ScanError(out + ": two traits are named '" + trait + "'; their files would be one");
  }
  bgzf_ = out != "-" && is_bgzf_name(out);
  if (bgzf_) check_bgzf_supported(out);
  index_ = bgzf_ && options.index_by_position;
  flush_bytes_ = std::max(kMinFlushBytes, std::min(kMaxFlushBytes, kBudgetBytes / std::max<size_t>(traits.size(), 1)));
  lambda_share_ = lambda_share_for(traits.size());
  const size_t slash = out.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  for (int attempt = 0;; ++attempt) {
    directory_ = folder + "." + base + ".tmp." + std::to_string(process_id()) + "." + std::to_string(attempt);
    // Registered before it is created, so the directory never exists without the interrupt code
    // knowing of it.
    if (!set_interrupt_temporary_directory(directory_.c_str(), static_cast<unsigned long>(traits.size())))
      throw ScanError(out + ": cannot create the output files: " + std::strerror(ENAMETOOLONG));
    if (make_directory(directory_)) break;
    const int error = errno;
    // The name is not ours if mkdir failed, so it is withdrawn before the next attempt. Only an
    // existing directory is worth another number; other errors end the loop at once.
    set_interrupt_temporary_directory(nullptr, 0);
    if (error != EEXIST || attempt >= 100)
      throw ScanError(out + ": cannot create the output files (temporary directory " + directory_ +
                      "): " + std::strerror(error));
  }
  files_.resize(traits.size());
  for (size_t t = 0; t < traits.size(); ++t) {
    files_[t].path = trait_file_name(out, traits[t]);
    files_[t].temporary = directory_ + "/" + std::to_string(t);
    outputs_.emplace_back(new TraitOutput(*this, t));
  }
}

TraitFiles::~TraitFiles() {
  if (!committed_) remove_temporaries();
}

// Tries each name a trait may have used; std::remove simply fails for those never made. The
// directory goes last because rmdir needs it empty.
void TraitFiles::remove_temporaries() {
  set_interrupt_temporary_directory(nullptr, 0);
  for (const File &file : files_) {
    std::remove(file.temporary.c_str());
    std::remove((file.temporary + ".tbi").c_str());
    std::remove((file.temporary + "-meta.yaml").c_str());
    std::remove((file.temporary + ".p").c_str());
    std::remove((file.temporary + ".pooled.p").c_str());
  }
#if defined(_WIN32)
  _rmdir(directory_.c_str());
#else
  rmdir(directory_.c_str());
#endif
}

void TraitFiles::write(size_t trait, const std::string &text) {
  File &file = files_[trait];
  // The order checks see the plain text here, before flush() compresses it.
  if (index_) file.order.add(text);
  if (catalog_ != nullptr) file.catalog_order.follow(text);
  file.pending += text;
  if (file.pending.size() >= flush_bytes_) flush(file, false);
}

// Empties a trait's buffer into its temporary. BGZF blocks can be appended one after another, so
// each flush compresses on its own and only the last adds the end-of-file block. The compressed_
// buffer is shared by the traits, so flushes must not overlap.
void TraitFiles::flush(File &file, bool final_block) {
  const std::string *bytes = &file.pending;
  if (bgzf_) {
    compressed_.clear();
    if (!append_bgzf_blocks(compressed_, file.pending.data(), file.pending.size()))
      throw ScanError("cannot write to " + file.path + ": compression failed");
    if (final_block) compressed_ += bgzf_end_of_file();
    bytes = &compressed_;
  }
  errno = 0;
  // The first flush goes ahead even with no bytes, so that a trait without rows still has a file
  // to rename.
  if ((!bytes->empty() || !file.created) && !append_to(file.temporary, *bytes))
    throw ScanError("cannot write to " + file.path + ": " + (errno != 0 ? std::strerror(errno) : "write error"));
  file.created = true;
  file.pending.clear();
  // clear() alone would keep the capacity, and the budget counts on idle traits giving it back.
  file.pending.shrink_to_fit();
}

void TraitFiles::commit() {
  try {
    for (File &file : files_) flush(file, true);
    size_t unindexed = 0;
    std::string why;
    if (index_)
      for (File &file : files_) {
        // A trait whose rows cannot be indexed keeps its data file; only the first reason is
        // remembered.
        if (!file.order.indexable()) {
          if (unindexed++ == 0) why = file.order.why_not();
          continue;
        }
        if (!build_tabix_index(file.temporary, file.temporary + ".tbi"))
          throw ScanError(file.path + ".tbi: cannot write the tabix index");
      }
    if (unindexed > 0)
      note_ = "no tabix index for " + std::to_string(unindexed) + " of " + std::to_string(files_.size()) +
              " traits' files: " + why;
    if (catalog_ != nullptr) {
      // The MD5 of the temporary is that of the file it becomes.
      for (size_t t = 0; t < files_.size(); ++t)
        write_catalog_metadata(files_[t].temporary + "-meta.yaml", files_[t].path,
                               md5_of_file(files_[t].temporary), files_[t].catalog_order.sorted(), catalog_->fields,
                               catalog_->software, &catalog_->samples[t]);
      note_ = "each trait's metadata in its file's -meta.yaml";
    }
  } catch (...) {
    remove_temporaries();
    // Stops the destructor from cleaning up a second time.
    committed_ = true;
    throw;
  }
  // Every file is renamed into place, or none stays: a failed rename takes
  // back those made before it.
  begin_publish();
  size_t published = 0;
  std::string failure;
  for (; published < files_.size(); ++published) {
    File &file = files_[published];
    const std::string index = file.path + ".tbi";
    if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
      // Failures are recorded rather than thrown, so that the rollback and end_publish() below
      // still run. The error text is taken before another call can change errno.
      failure = file.path + ": cannot rename " + file.temporary + " to it: " + std::strerror(errno);
      break;
    }
    const bool indexed = index_ && file.order.indexable();
    // An index left by an earlier scan would not describe this file.
    if ((indexed && std::rename((file.temporary + ".tbi").c_str(), index.c_str()) != 0) ||
        (!indexed && bgzf_ && path_exists(index) && std::remove(index.c_str()) != 0)) {
      failure = index + ": cannot put the tabix index in place: " + std::strerror(errno);
      // The rollback loop stops short of the current trait, so its data file, already renamed, is
      // removed here.
      std::remove(file.path.c_str());
      break;
    }
    if (catalog_ != nullptr &&
        std::rename((file.temporary + "-meta.yaml").c_str(), (file.path + "-meta.yaml").c_str()) != 0) {
      failure = file.path + "-meta.yaml: cannot rename into place: " + std::strerror(errno);
      std::remove(file.path.c_str());
      break;
    }
  }
  if (!failure.empty()) {
    for (size_t k = 0; k < published; ++k) {
      std::remove(files_[k].path.c_str());
      if (index_) std::remove((files_[k].path + ".tbi").c_str());
      if (catalog_ != nullptr) std::remove((files_[k].path + "-meta.yaml").c_str());
    }
    end_publish();
    remove_temporaries();
    committed_ = true;
    throw ScanError(failure);
  }
  committed_ = true;
  const int signal_number = end_publish();
  for (size_t t = 0; t < files_.size(); ++t) {
    // Spill files left in the directory would make the rmdir below fail.
    std::remove(lambda_spill(t).c_str());
    std::remove(pooled_lambda_spill(t).c_str());
  }
#if defined(_WIN32)
  _rmdir(directory_.c_str());
#else
  rmdir(directory_.c_str());
#endif
  if (signal_number != 0) {
    std::fprintf(stderr, "tesmora-scan: interrupted by %s after the %zu traits' files were written in full\n",
                 signal_name(signal_number), files_.size());
    std::fflush(stderr);
    // The outputs are complete, but the exit status still tells of the signal in the shell's way,
    // such as 130 for SIGINT (2). _exit runs no destructors and flushes no streams, hence the
    // fflush before it.
    _exit(128 + signal_number);
  }
}

// Uses the same share as TraitFiles would for this number of traits. With standard output there is
// no folder to sit beside, so the directory goes under TMPDIR, or /tmp when that is unset or
// empty.
LambdaSpills::LambdaSpills(const std::string &out, size_t traits) : traits_(traits), share_(lambda_share_for(traits)) {
  std::string folder, base;
  if (out.empty() || out == "-") {
    const char *tmp = std::getenv("TMPDIR");
    folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
    base = "tesmora-scan";
  } else {
    const size_t slash = out.find_last_of("/\\");
    folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    base = slash == std::string::npos ? out : out.substr(slash + 1);
  }
  for (int attempt = 0;; ++attempt) {
    directory_ = folder + "." + base + ".lambda." + std::to_string(process_id()) + "." + std::to_string(attempt);
    if (!set_interrupt_spill_directory(directory_.c_str(), static_cast<unsigned long>(traits)))
      throw ScanError(directory_ + ": cannot create the directory for λ's P values: " + std::strerror(ENAMETOOLONG));
    if (make_directory(directory_)) break;
    const int error = errno;
    set_interrupt_spill_directory(nullptr, 0);
    if (error != EEXIST || attempt >= 100)
      throw ScanError(directory_ + ": cannot create the directory for λ's P values: " + std::strerror(error));
  }
}

// May be called more than once; later calls return at once. The spill files must no longer be
// needed by then.
void LambdaSpills::remove() {
  if (removed_) return;
  removed_ = true;
  set_interrupt_spill_directory(nullptr, 0);
  for (size_t t = 0; t < traits_; ++t) {
    std::remove(path(t).c_str());
    std::remove(pooled_path(t).c_str());
  }
#if defined(_WIN32)
  _rmdir(directory_.c_str());
#else
  rmdir(directory_.c_str());
#endif
}

}  // namespace tesmora_scan
