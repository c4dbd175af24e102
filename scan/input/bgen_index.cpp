/*
 * Turns a selection of chromosomes and regions into a sorted list of BGEN block offsets by
 * querying the index file through SQLite. The index is opened read-only and checked against the
 * BGEN file's size and first bytes before an offset is taken from it. The chromosome names are
 * then read as the index spells them, and one prepared range query is run again for each selected
 * chromosome or matching region. A SQLite error on opening, preparing or stepping becomes a
 * ScanError with SQLite's own message.
 */
#include "input/bgen_index.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/scan_common.h"

namespace tesmora_scan {

namespace {

class Database {
 public:
  explicit Database(const std::string &path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot open");
  }
  // SQLite refuses to close a connection that still has unfinalized statements, so a Statement
  // must be destroyed before its Database; declaring it later in the same function ensures that.
  ~Database() { sqlite3_close(db_); }
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  [[noreturn]] void fail(const std::string &what) const {
    throw ScanError(path_ + ": " + what + " as a BGEN index (" + (db_ ? sqlite3_errmsg(db_) : "no database") + ")");
  }

  class Statement {
   public:
    Statement(const Database &db, const char *sql) : db_(db) {
      if (sqlite3_prepare_v2(db.db_, sql, -1, &statement_, nullptr) != SQLITE_OK) db.fail("cannot query");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool step() {
      const int status = sqlite3_step(statement_);
      if (status == SQLITE_ROW) return true;
      if (status != SQLITE_DONE) db_.fail("cannot read");
      return false;
    }
    void reset() { sqlite3_reset(statement_); }
    sqlite3_stmt *get() { return statement_; }

   private:
    const Database &db_;
    sqlite3_stmt *statement_ = nullptr;
  };

 private:
  std::string path_;
  sqlite3 *db_ = nullptr;
};

std::string column_text(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(text));
}

}  // namespace

std::vector<uint64_t> bgen_index_offsets(const std::string &index, const SelectionFilter &selection, uint64_t file_size,
                                         const std::string &first_bytes) {
  check_readable_file(index);
  Database db(index);
  {
    // bgenix records the file it indexed; an index left beside a file that
    // has since been rewritten would point into the wrong bytes.
    Database::Statement metadata(db, "SELECT file_size, first_1000_bytes FROM Metadata");
    // An index whose Metadata table has no row passes unchecked, while one without the table fails
    // when the query is prepared. A NULL blob leaves the size as the only test.
    if (metadata.step()) {
      const sqlite3_int64 size = sqlite3_column_int64(metadata.get(), 0);
      const void *blob = sqlite3_column_blob(metadata.get(), 1);
      const int blob_size = sqlite3_column_bytes(metadata.get(), 1);
      const std::string head = blob == nullptr ? std::string() : std::string(static_cast<const char *>(blob),
                                                                             static_cast<size_t>(blob_size));
      if (static_cast<uint64_t>(size) != file_size || (blob != nullptr && head != first_bytes.substr(0, head.size())))
        throw ScanError(index + ": the index was made for another file (its size or first bytes differ); "
                        "rebuild it or move it away");
    }
  }
  std::vector<std::string> chromosomes;
  {
    Database::Statement names(db, "SELECT DISTINCT chromosome FROM Variant");
    while (names.step()) chromosomes.push_back(column_text(names.get(), 0));
  }
  std::vector<uint64_t> offsets;
  Database::Statement range(
      db, "SELECT file_start_position FROM Variant WHERE chromosome = ?1 AND position BETWEEN ?2 AND ?3");
  // Both ends of the range are included. The reset must come before the binds, because SQLite
  // rejects new bindings on a statement that has been stepped and not reset.
  const auto take = [&](const std::string &chromosome, int64_t from, int64_t to) {
    range.reset();
    sqlite3_bind_text(range.get(), 1, chromosome.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(range.get(), 2, from);
    sqlite3_bind_int64(range.get(), 3, to);
    while (range.step()) offsets.push_back(static_cast<uint64_t>(sqlite3_column_int64(range.get(), 0)));
  };
  for (const std::string &chromosome : chromosomes) {
    if (!selection.chromosome_selected(chromosome)) continue;
    if (!selection.has_regions()) {
      take(chromosome, INT64_MIN, INT64_MAX);
      continue;
    }
    // Regions hold canonical names, but the query needs the index's own spelling, so the
    // comparison uses one and the lookup the other.
    const std::string canonical = canonical_chromosome(chromosome);
    for (const Region &region : selection.regions())
      if (region.chromosome == canonical) take(chromosome, region.from, region.to);
  }
  // Overlapping regions can return a block twice, and offsets come grouped by chromosome and
  // region: 900, 100, 900 becomes 100, 900, so the reader moves forward through the file and tests
  // each block once.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

}  // namespace tesmora_scan
