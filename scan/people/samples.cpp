/*
 * Loads the people of a scan and their phenotypes, from a .fam file or from a separate phenotype
 * file with one or several traits. keys, groups and sexes are parallel vectors, and a person's
 * position in them is the identity that KeyIndex returns and that the groups of each trait are
 * indexed by. The phenotype readers take the layout from the first line with words, index the
 * people under the names that layout uses, and then match line by line. They fill local vectors
 * and move them into Samples at the end, so a file that throws leaves the earlier phenotypes in
 * place. count_groups() or settle_traits() must follow a change of groups.
 */
#include "people/samples.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "common/scan_common.h"
#include "common/text_fields.h"

namespace tesmora_scan {

namespace {

uint64_t hash_of(const std::string &key) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ULL;
  // KeyIndex picks a slot from the low bits, so the high bits are folded into them.
  return hash ^ (hash >> 29);
}

}  // namespace

KeyIndex::KeyIndex(size_t capacity) {
  // The size is a power of two, so that masking can replace a division, and at least twice the
  // capacity, so that empty slots remain to end each probe. 500,000 keys give 1,048,576 slots. The
  // table does not grow: no more than `capacity` keys may be inserted.
  size_t size = 16;
  while (size < 2 * capacity) size *= 2;
  slots_.assign(size, Slot{0, -1});
  mask_ = size - 1;
}

// Slots keep each key's hash, so that a probe compares strings only when the
// hashes agree.
int64_t KeyIndex::insert(const std::vector<std::string> &keys, size_t i) {
  // The table holds positions in `keys` and not the strings, so later calls must pass the same
  // vector with its earlier entries unchanged. Returns -1 for a new key, else the position of the
  // equal key already there.
  return insert_hashed(keys, i, hash_of(keys[i]));
}

int64_t KeyIndex::insert_all(const std::vector<std::string> &keys, size_t count, int64_t &earlier) {
  // Each insert is one likely cache miss in a table of several megabytes;
  // fetching the slot 16 keys ahead lets those misses overlap.
  constexpr size_t kAhead = 16;
  // Hashing is done in a pass of its own because the prefetch needs the hash of a key that is
  // still 16 steps away.
  std::vector<uint64_t> hashes(count);
  for (size_t i = 0; i < count; ++i) hashes[i] = hash_of(keys[i]);
  for (size_t i = 0; i < count; ++i) {
#if defined(__GNUC__)
    if (i + kAhead < count) __builtin_prefetch(&slots_[static_cast<size_t>(hashes[i + kAhead]) & mask_]);
#endif
    earlier = insert_hashed(keys, i, hashes[i]);
    // Stops at the first repeated key, with its position returned and that of its first occurrence
    // in `earlier`. The keys after it are then not in the table.
    if (earlier >= 0) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t KeyIndex::insert_hashed(const std::vector<std::string> &keys, size_t i, uint64_t hash) {
  // Linear probing: a taken slot sends the search to the next one, wrapping at the end through the
  // mask. Nothing is removed from the table, so a slot with a negative index proves that the key
  // is absent.
  for (size_t slot = static_cast<size_t>(hash) & mask_;; slot = (slot + 1) & mask_) {
    if (slots_[slot].index < 0) {
      slots_[slot] = Slot{hash, static_cast<int64_t>(i)};
      return -1;
    }
    if (slots_[slot].hash == hash && keys[static_cast<size_t>(slots_[slot].index)] == keys[i])
      return slots_[slot].index;
  }
}

int64_t KeyIndex::find(const std::vector<std::string> &keys, const std::string &key) const {
  const uint64_t hash = hash_of(key);
  for (size_t slot = static_cast<size_t>(hash) & mask_;; slot = (slot + 1) & mask_) {
    if (slots_[slot].index < 0) return -1;
    if (slots_[slot].hash == hash && keys[static_cast<size_t>(slots_[slot].index)] == key)
      return slots_[slot].index;
  }
}

Sex parse_sex(std::string_view field) {
  // The code must be a single character, so "01" or "male" is unknown and not an error.
  if (field.size() != 1) return kUnknownSex;
  switch (field[0]) {
    case '1': case 'M': case 'm': return kMale;
    case '2': case 'F': case 'f': return kFemale;
    default: return kUnknownSex;
  }
}

bool parse_phenotype(const std::string &field, Group &group) {
  // Set before any return, so the caller has a defined group even when the value is refused.
  group = kNoPhenotype;
  if (field.empty()) return true;
  // The usual codes, without strtod.
  if (field.size() == 1 && (field[0] == '1' || field[0] == '2' || field[0] == '0')) {
    group = field[0] == '2' ? kCase : field[0] == '1' ? kControl : kNoPhenotype;
    return true;
  }
  if (field == "-9") return true;
  char *end = nullptr;
  errno = 0;
  // Reached by other spellings of numbers and by text. "2.0" becomes a case and "1e0" a control;
  // "NA", "2abc" and "0x2" are missing; "1e999" overflows to infinity and is missing too. Only a
  // finite decimal number outside 2, 1, 0 and -9, such as "3", returns false.
  const double value = std::strtod(field.c_str(), &end);
  // strtod also reads "nan", "inf" and hexadecimal; PLINK takes those as
  // missing, as any other non-numeric text.
  if (end != field.c_str() + field.size() || !std::isfinite(value) ||
      field.find_first_of("xXnNiI") != std::string::npos)
    return true;
  if (value == 2) group = kCase;
  else if (value == 1) group = kControl;
  else if (value != 0 && value != -9) return false;
  return true;
}

void Samples::count_groups() {
  // Counted afresh from zero, so this may be called after each change of groups. People that the
  // lists leave out are in none of the three totals, not even in without_phenotype; listed_out may
  // be empty when no list was applied.
  cases = controls = without_phenotype = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group g = groups[i];
    if (i < listed_out.size() && listed_out[i]) continue;
    if (g == kCase) ++cases;
    else if (g == kControl) ++controls;
    else ++without_phenotype;
  }
}

void Samples::check_testable(int64_t max_individuals) const {
  // The limit applies to cases and controls together, since people without a phenotype take no
  // part in the test.
  if (cases + controls > max_individuals)
    throw ScanError(phenotype_source + ": " + std::to_string(cases + controls) +
                    " people have a phenotype, more than the " + std::to_string(max_individuals) +
                    " the exact test covers; test a subset (--pheno)");
  if (cases == 0 || controls == 0)
    throw ScanError(phenotype_source + ": no " + (cases == 0 ? "cases (phenotype 2)" : "controls (phenotype 1)") +
                    " among " + std::to_string(keys.size()) + " samples; the test needs both groups");
}

namespace {

std::string whole_stream(std::istream &in, const std::string &name) {
  std::ostringstream whole;
  // An empty input sets the fail bit of `whole`, which does not matter here: its text is then the
  // empty string, and the caller reports that there are no samples.
  whole << in.rdbuf();
  if (in.bad()) throw ScanError(name + ": read error");
  return whole.str();
}

// Splits [p, end) at runs of blanks, tabs and CRs, keeping the bounds of the
// first `kept` fields; returns the number of fields.
template <size_t kept>
size_t split_in_place(const char *p, const char *end, const char *(&starts)[kept], const char *(&ends)[kept]) {
  // Fields past `kept` are counted but not stored, so the caller can report the true width of a
  // line that is too long. Bounds of fields the line lacks are left unset and must not be read
  // until the count has been checked.
  size_t fields = 0;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p == end) break;
    const char *start = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (fields < kept) {
      starts[fields] = start;
      ends[fields] = p;
    }
    ++fields;
  }
  return fields;
}

}  // namespace

Samples read_fam(std::istream &in, const std::string &name) {
  // The whole file is read at once and split in place: a .fam of 500,000
  // people is read before any genotype, so its time is the scan's latency.
  const std::string text = whole_stream(in, name);
  Samples samples;
  samples.phenotype_source = name;
  // One more than the newlines, for a last line without one. Blank lines make it too high, which
  // costs only some memory.
  const size_t lines_guess = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  samples.keys.reserve(lines_guess);
  samples.groups.reserve(lines_guess);
  samples.sexes.reserve(lines_guess);
  std::vector<int64_t> line_of;
  line_of.reserve(lines_guess);
  // The lines are parsed first and their IDs checked for duplicates after,
  // all at once; the first error in file order is the one reported.
  std::string line_error;
  const char *p = text.data(), *const end = p + text.size();
  if (text.compare(0, 3, kByteOrderMark) == 0) p += 3;
  const char *field_start[7], *field_end[7];
  for (int64_t number = 1; p < end && line_error.empty(); ++number) {
    const char *line_end = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    const size_t fields = split_in_place(p, line_end, field_start, field_end);
    // Advanced before the checks, so that skipping a blank line cannot repeat it.
    p = line_end + 1;
    if (fields == 0) continue;
    if (fields != 6) {
      line_error = at_line(name, number) + "expected 6 fields (FID IID father mother sex phenotype), found " +
                   std::to_string(fields);
      // A line of the wrong width has no dependable ID, so it leaves before a key is stored; a
      // line with a bad phenotype does store its key.
      break;
    }
    const std::string phenotype(field_start[5], field_end[5]);
    Group group;
    if (!parse_phenotype(phenotype, group)) {
      line_error = at_line(name, number) + "phenotype '" + phenotype +
                   "' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)";
      // The line's ID still counts: a duplicate of it on an earlier line
      // is the earlier error.
      group = kNoPhenotype;
    }
    // The key is "FID IID" with one blank, the form in which the phenotype readers build theirs.
    samples.keys.emplace_back(field_start[0], field_end[0]);
    std::string &key = samples.keys.back();
    key += ' ';
    key.append(field_start[1], field_end[1]);
    line_of.push_back(number);
    samples.groups.push_back(group);
    samples.sexes.push_back(
        parse_sex(std::string_view(field_start[4], static_cast<size_t>(field_end[4] - field_start[4]))));
  }
  KeyIndex index(samples.keys.size());
  int64_t earlier = -1;
  const int64_t duplicate = index.insert_all(samples.keys, samples.keys.size(), earlier);
  // Parsing stopped at the first bad line, so a duplicate among the stored keys is on that line or
  // before it and is reported ahead of line_error.
  if (duplicate >= 0) {
    const size_t d = static_cast<size_t>(duplicate);
    throw ScanError(at_line(name, line_of[d]) + "duplicate sample ID '" + samples.keys[d] + "' (first on line " +
                    std::to_string(line_of[static_cast<size_t>(earlier)]) + ")");
  }
  if (!line_error.empty()) throw ScanError(line_error);
  samples.sex_known = true;
  if (samples.keys.empty()) throw ScanError(name + ": no samples");
  samples.count_groups();
  return samples;
}

namespace {

// The columns of a phenotype file, from its first line.
struct PhenotypeLayout {
  // The defaults describe a file without a header: FID, IID and the phenotype in columns 0, 1 and
  // 2.
  bool header = false;
  bool has_fid = true;
  size_t iid_column = 1;
  size_t phenotype_column = 2;
  std::string phenotype_name;  // for messages
};

bool is_id_or_sample_column(const std::string &name) {
  return name == "FID" || name == "IID" || name == "SID" || name == "PAT" || name == "MAT" || name == "SEX";
}

// The column of --pheno-col-nums N among `columns` (the first line's), past
// the IDs (the first `ids` columns) and naming no ID or sample column.
size_t numbered_column(const std::vector<std::string> &columns, size_t ids, size_t number, const std::string &name,
                       bool header) {
  // `number` counts from 1 and the result from 0. With the columns FID IID SEX T2D, 4 gives 3,
  // while 3 is refused as SEX and 2 as an ID. Callers use 0 for "no number given" and must not
  // pass it here.
  const std::string flag = "--pheno-col-nums " + std::to_string(number);
  if (number > columns.size())
    throw ScanError(name + ":1: " + flag + ": the file has " + std::to_string(columns.size()) + " columns");
  if (number <= ids)
    throw ScanError(name + ":1: " + flag + ": column " + std::to_string(number) + " is " +
                    (header ? "'" + columns[number - 1] + "'" : std::string(number == 1 ? "FID" : "IID")) +
                    ", not a phenotype (the phenotypes start at column " + std::to_string(ids + 1) + ")");
  if (header && is_id_or_sample_column(columns[number - 1]))
    throw ScanError(name + ":1: " + flag + ": column " + std::to_string(number) + " is '" + columns[number - 1] +
                    "', not a phenotype");
  return number - 1;
}

PhenotypeLayout layout_from(const std::vector<std::string> &first, const std::string &name,
                            const std::string &wanted, size_t wanted_number = 0) {
  PhenotypeLayout layout;
  // The first word alone tells a header from data. Without a header the defaults stand, and the
  // caller must go on to read this same line as a person.
  const std::string head = first[0];
  if (head == "FID" || head == "#FID" || head == "IID" || head == "#IID") {
    layout.header = true;
    std::vector<std::string> columns = first;
    columns[0] = head[0] == '#' ? head.substr(1) : head;
    layout.has_fid = columns[0] == "FID";
    if (layout.has_fid && (columns.size() < 2 || columns[1] != "IID"))
      throw ScanError(name + ":1: a header starting with FID must name IID second");
    layout.iid_column = layout.has_fid ? 1 : 0;
    // 0 means "not found yet", which is unambiguous because column 0 holds an ID in both header
    // forms.
    layout.phenotype_column = 0;
    if (wanted_number != 0) {
      layout.phenotype_column = numbered_column(columns, layout.iid_column + 1, wanted_number, name, true);
      layout.phenotype_name = columns[layout.phenotype_column];
      return layout;
    }
    for (size_t k = layout.iid_column + 1; k < columns.size(); ++k) {
      // Without a wanted name the first column that is neither an ID nor a sample column is taken:
      // "#IID SEX T2D" gives column 2. A wanted name must match exactly, including case.
      if (wanted.empty() ? !is_id_or_sample_column(columns[k]) : columns[k] == wanted) {
        layout.phenotype_column = k;
        break;
      }
    }
    if (layout.phenotype_column == 0) {
      if (!wanted.empty()) throw ScanError(name + ":1: no phenotype column named '" + wanted + "' in the header");
      throw ScanError(name + ":1: the header names no phenotype column after the IDs");
    }
    layout.phenotype_name = columns[layout.phenotype_column];
  } else if (!wanted.empty()) {
    throw ScanError(name + ": --pheno-name " + wanted +
                    " needs a header line naming the columns (FID IID NAME..., #FID IID NAME... or #IID NAME...)");
  } else if (wanted_number != 0) {
    // plink1's FID IID value...: the first line says how many columns.
    layout.phenotype_column = numbered_column(first, 2, wanted_number, name, false);
  }
  return layout;
}

// Shows three items and an ellipsis when there are more. That is why the callers collect up to
// four: the fourth is not printed but brings out the ellipsis.
std::string first_few(const std::vector<std::string> &items) {
  std::string text;
  for (size_t k = 0; k < items.size() && k < 3; ++k) text += (k ? ", '" : "'") + items[k] + "'";
  if (items.size() > 3) text += ", ...";
  return text;
}

// Indexes the people as the file names them: by "FID IID", or by IID alone
// (a VCF's sample names, or a file without FIDs against a fileset), the
// IIDs then copied into `iids`.  Returns the keys indexed.
const std::vector<std::string> &index_people(const Samples &samples, const PhenotypeLayout &layout,
                                             bool match_iid_only, const std::string &name,
                                             std::vector<std::string> &iids, KeyIndex &index) {
  // The returned reference points to samples.keys or to `iids`, so both must outlive its use and
  // stay unchanged while `index` is searched. With match_iid_only the sample keys are compared
  // with the IID as they are.
  const std::vector<std::string> *keys = &samples.keys;
  if (!match_iid_only && !layout.has_fid) {
    // A fileset's people by IID alone: the IIDs must tell them apart.
    iids.reserve(samples.keys.size());
    // Drops the family ID: "F1 I7" becomes "I7". A key without a blank is kept whole, because npos
    // + 1 wraps to 0.
    for (const std::string &key : samples.keys) iids.push_back(key.substr(key.find(' ') + 1));
    keys = &iids;
  }
  int64_t earlier = -1;
  const int64_t duplicate = index.insert_all(*keys, keys->size(), earlier);
  if (duplicate >= 0 && keys == &iids)
    throw ScanError(name + ": the file names people by IID alone, but IID '" + iids[static_cast<size_t>(duplicate)] +
                    "' is in more than one family of the fileset; give FID and IID");
  if (duplicate >= 0)  // the readers refuse these first
    throw ScanError(samples.phenotype_source + ": duplicate sample ID '" +
                    samples.keys[static_cast<size_t>(duplicate)] + "'");
  return *keys;
}

[[noreturn]] void throw_no_match(const std::string &name, const std::vector<std::string> &unmatched_ids,
                                 const std::vector<std::string> &keys, bool match_iid_only) {
  const std::vector<std::string> names(keys.begin(),
                                       keys.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(keys.size(), 4)));
  std::string hint;
  // plink's --recode vcf names samples FID_IID; --recode vcf-iid names them IID.
  if (match_iid_only && !names.empty() && names[0].find('_') != std::string::npos)
    hint = "; a VCF written by plink --recode vcf names samples FID_IID (use --recode vcf-iid, or IDs as in the VCF)";
  throw ScanError(name + ": no phenotype ID matches a sample: the file has " + first_few(unmatched_ids) +
                  ", the genotypes have " + first_few(names) + hint);
}

}  // namespace

void apply_phenotype_file(Samples &samples, std::istream &in, const std::string &name, bool match_iid_only,
                          const std::string &phenotype_name, size_t phenotype_number) {
  std::vector<std::string> iids;
  const std::vector<std::string> *keys = &samples.keys;
  KeyIndex index(samples.keys.size());
  std::string line;
  std::vector<std::string> fields;
  int64_t number = 0;
  PhenotypeLayout layout;
  bool have_layout = false;
  // Everyone starts without a phenotype, so a person the file does not mention ends up missing and
  // does not keep an earlier phenotype.
  std::vector<Group> groups(samples.keys.size(), kNoPhenotype);
  std::unordered_map<std::string, int64_t> first_line;
  int64_t not_in_file = 0, matched = 0;
  std::vector<std::string> unmatched_ids;
  while (std::getline(in, line)) {
    if (++number == 1) strip_byte_order_mark(line);
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    if (!have_layout) {
      have_layout = true;
      layout = layout_from(fields, name, phenotype_name, phenotype_number);
      // Indexing waits for the first line with words, because only that line tells whether the
      // file has family IDs and so which keys to index.
      keys = &index_people(samples, layout, match_iid_only, name, iids, index);
      if (layout.header) continue;
    }
    // Lines may be longer than needed, with the further columns ignored, but must reach the
    // phenotype column.
    const size_t needed = std::max(layout.iid_column, layout.phenotype_column) + 1;
    if (fields.size() < needed)
      throw ScanError(at_line(name, number) + "expected " +
                      (layout.header ? std::to_string(needed) + " fields as the header names"
                                     : std::string("FID IID phenotype")) +
                      ", found " + std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s"));
    const std::string &iid = fields[layout.iid_column];
    const std::string key = match_iid_only || !layout.has_fid ? iid : fields[0] + " " + iid;
    // Repeats are found among the IDs of the file itself, so a duplicate is an error even when the
    // genotypes lack that person.
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    const std::string &value = fields[layout.phenotype_column];
    Group group;
    // Checked before the person is looked up, so a bad value is an error for people outside the
    // genotypes too.
    if (!parse_phenotype(value, group))
      throw ScanError(at_line(name, number) + "phenotype '" + value +
                      "' is not 2 (case), 1 (control) or missing (0, -9, non-numeric)");
    const int64_t found = index.find(*keys, key);
    if (found < 0) {
      ++not_in_file;
      // Four are enough for first_few(); the rest are just counted.
      if (unmatched_ids.size() < 4) unmatched_ids.push_back(key);
    } else {
      ++matched;
      groups[static_cast<size_t>(found)] = group;
    }
  }
  if (in.bad()) throw ScanError(name + ": read error");
  // Some unmatched people are normal and only counted, but when nobody matches the IDs are most
  // likely in another form, so that is an error.
  if (matched == 0 && not_in_file > 0) throw_no_match(name, unmatched_ids, *keys, match_iid_only);
  // Replaces the group of everyone, including those apply_people_lists() had cleared, so the lists
  // have to be applied after this.
  samples.groups = std::move(groups);
  samples.phenotypes_not_in_file = not_in_file;
  samples.phenotype_source = name;
  samples.count_groups();
}

std::vector<size_t> parse_column_numbers(const std::string &list) {
  std::vector<size_t> numbers;
  const auto number_of = [&list](const std::string &text) -> size_t {
    // At most nine digits are accepted, which keeps stoul from overflowing. An empty text is
    // refused as well, so "3,", "-5" and "3-" are all usage errors.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0)
      throw UsageError("--pheno-col-nums: expected column numbers from 1 and ranges such as 3-5,7, got '" + list +
                       "'");
    return static_cast<size_t>(std::stoul(text));
  };
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      numbers.push_back(number_of(item));
    } else {
      // The split is at the first dash, and a second one fails the digit check: "3-5-7" leaves
      // "5-7" as the upper end. A valid list "3-5,7" gives 3, 4, 5 and 7. Numbers named twice are
      // kept here and refused in selected_columns().
      const size_t low = number_of(item.substr(0, dash)), high = number_of(item.substr(dash + 1));
      if (high < low) throw UsageError("--pheno-col-nums: the range '" + item + "' runs backwards");
      // Bounds the memory a mistyped range can take, to one million numbers a range. The test for
      // a backward range must come first, as the unsigned difference would wrap.
      if (high - low >= 1000000) throw UsageError("--pheno-col-nums: the range '" + item + "' is too long");
      for (size_t k = low; k <= high; ++k) numbers.push_back(k);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return numbers;
}

bool names_several_columns(const std::string &pheno_name, std::vector<std::string> &items) {
  items.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = pheno_name.find(',', start);
    const std::string item = pheno_name.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Empty items are dropped, so "A," is the single item A and does not count as several.
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A single item with a dash may be a range such as A-C or one name such as HLA-B. Both give
  // true, and selected_columns() settles which it is once it has the header.
  return items.size() > 1 || (items.size() == 1 && items[0].find('-') != std::string::npos);
}

namespace {

// The columns a header line and --pheno-name's items (or --all-pheno) select,
// in the order listed, each once.
std::vector<size_t> selected_columns(const std::vector<std::string> &columns, size_t first_phenotype,
                                     const PhenotypeColumns &wanted, const std::string &name) {
  std::vector<size_t> chosen;
  // Marks the columns chosen so far across items, so that overlaps are caught too: "A-C,B" is
  // refused at B.
  std::vector<char> taken(columns.size(), 0);
  const auto take = [&](size_t k, const std::string &item) {
    if (taken[k])
      throw ScanError(name + ":1: " + (wanted.numbers.empty() ? "--pheno-name" : "--pheno-col-nums") +
                      " lists the column '" + columns[k] + "' twice (at " + item + ")");
    taken[k] = 1;
    chosen.push_back(k);
  };
  const auto find = [&](const std::string &column) -> size_t {
    // Returns 0 for "not found", which cannot be a real match because first_phenotype is at least
    // 1.
    for (size_t k = first_phenotype; k < columns.size(); ++k)
      if (columns[k] == column) return k;
    return 0;
  };
  if (!wanted.numbers.empty()) {
    for (size_t number : wanted.numbers)
      take(numbered_column(columns, first_phenotype, number, name, true), std::to_string(number));
    return chosen;
  }
  if (wanted.all) {
    for (size_t k = first_phenotype; k < columns.size(); ++k)
      if (!is_id_or_sample_column(columns[k])) take(k, columns[k]);
    if (chosen.empty()) throw ScanError(name + ":1: the header names no phenotype column after the IDs");
    return chosen;
  }
  for (const std::string &item : wanted.items) {
    // The whole item is tried as a name before it is split, so a column whose name contains a dash
    // can still be selected.
    const size_t whole = find(item);
    if (whole != 0) {
      take(whole, item);
      continue;
    }
    const size_t dash = item.find('-');
    if (dash == std::string::npos) throw ScanError(name + ":1: no phenotype column named '" + item + "' in the header");
    const std::string from = item.substr(0, dash), to = item.substr(dash + 1);
    // The split is at the first dash, so a range cannot begin with a name that contains one,
    // though it may end with one. Both ends must be columns after the IDs.
    const size_t first = from.empty() ? 0 : find(from), last = to.empty() ? 0 : find(to);
    if (first == 0 || last == 0)
      throw ScanError(name + ":1: --pheno-name range '" + item + "': no phenotype column named '" +
                      (first == 0 ? from : to) + "' in the header");
    if (last < first)
      throw ScanError(name + ":1: --pheno-name range '" + item + "': '" + to + "' comes before '" + from + "'");
    for (size_t k = first; k <= last; ++k) take(k, item);
  }
  return chosen;
}

}  // namespace

void apply_phenotype_columns(Samples &samples, std::istream &in, const std::string &name, bool match_iid_only,
                             const PhenotypeColumns &wanted) {
  std::vector<std::string> iids;
  const std::vector<std::string> *keys = &samples.keys;
  KeyIndex index(samples.keys.size());
  std::string line;
  std::vector<std::string> fields;
  int64_t number = 0;
  PhenotypeLayout layout;
  std::vector<size_t> chosen;
  std::unordered_map<std::string, int64_t> first_line;
  int64_t not_in_file = 0, matched = 0;
  std::vector<std::string> unmatched_ids;
  std::vector<Trait> traits;
  size_t needed = 0;
  while (std::getline(in, line)) {
    ++number;
    split_whitespace(line, fields);
    if (fields.empty()) continue;
    // `chosen` is empty until the header has been read, so it also serves as the flag for the
    // first line with words.
    if (chosen.empty()) {
      const std::string &head = fields[0];
      if (head != "FID" && head != "#FID" && head != "IID" && head != "#IID")
        throw ScanError(name + ": several phenotypes (--pheno-name A,B / A-C, --pheno-col-nums, --all-pheno) need a "
                        "header line naming the columns (FID IID NAME..., #FID IID NAME... or #IID NAME...)");
      // Called for the ID columns and the check of the header; the phenotype column it finds is
      // not used.
      layout = layout_from(fields, name, "");
      std::vector<std::string> columns = fields;
      columns[0] = head[0] == '#' ? head.substr(1) : head;
      chosen = selected_columns(columns, layout.iid_column + 1, wanted, name);
      // Becomes the width that reaches the last chosen column: with FID and IID and columns 3 and
      // 6 chosen (from 0), a line needs 7 fields.
      needed = layout.iid_column + 1;
      for (size_t k : chosen) {
        needed = std::max(needed, k + 1);
        Trait trait;
        trait.name = columns[k];
        trait.groups.assign(samples.keys.size(), kNoPhenotype);
        traits.push_back(std::move(trait));
      }
      keys = &index_people(samples, layout, match_iid_only, name, iids, index);
      continue;
    }
    if (fields.size() < needed)
      throw ScanError(at_line(name, number) + "expected " + std::to_string(needed) +
                      " fields as the header names, found " + std::to_string(fields.size()) + " field" +
                      (fields.size() == 1 ? "" : "s"));
    const std::string &iid = fields[layout.iid_column];
    const std::string key = match_iid_only || !layout.has_fid ? iid : fields[0] + " " + iid;
    const auto inserted = first_line.emplace(key, number);
    if (!inserted.second)
      throw ScanError(at_line(name, number) + "duplicate sample ID '" + key + "' (first on line " +
                      std::to_string(inserted.first->second) + ")");
    const int64_t found = index.find(*keys, key);
    // traits[t] belongs to chosen[t]. Values are parsed even for a person the genotypes lack, so a
    // bad one is reported in either case.
    for (size_t t = 0; t < chosen.size(); ++t) {
      const std::string &value = fields[chosen[t]];
      Group group;
      if (!parse_phenotype(value, group))
        throw ScanError(at_line(name, number) + "phenotype '" + value + "' (" + traits[t].name +
                        ") is not 2 (case), 1 (control) or missing (0, -9, non-numeric)");
      if (found >= 0) traits[t].groups[static_cast<size_t>(found)] = group;
    }
    if (found < 0) {
      ++not_in_file;
      if (unmatched_ids.size() < 4) unmatched_ids.push_back(key);
    } else {
      ++matched;
    }
  }
  if (in.bad()) throw ScanError(name + ": read error");
  if (chosen.empty()) throw ScanError(name + ": empty; several phenotypes need a header line naming the columns");
  if (matched == 0 && not_in_file > 0) throw_no_match(name, unmatched_ids, *keys, match_iid_only);
  samples.traits = std::move(traits);
  samples.phenotypes_not_in_file = not_in_file;
  samples.phenotype_source = name;
  // Fills the counts of each trait and derives samples.groups from the traits, which must be in
  // place by now.
  settle_traits(samples);
}

void settle_traits(Samples &samples) {
  const size_t people = samples.keys.size();
  // With several traits, groups no longer tells cases from controls: kCase marks a person with a
  // phenotype in at least one testable trait. Someone missing for ASTHMA but a control for T2D is
  // marked if T2D is testable. Afterwards samples.cases is the number of such people and
  // samples.controls is 0.
  samples.groups.assign(people, kNoPhenotype);
  for (Trait &trait : samples.traits) {
    trait.cases = trait.controls = trait.without_phenotype = 0;
    for (size_t i = 0; i < people; ++i) {
      if (i < samples.listed_out.size() && samples.listed_out[i]) {
        // Clears the phenotype for good, so that people the lists leave out enter neither the
        // counts of the trait nor the union below.
        trait.groups[i] = kNoPhenotype;
        continue;
      }
      const Group g = trait.groups[i];
      if (g == kCase) ++trait.cases;
      else if (g == kControl) ++trait.controls;
      else ++trait.without_phenotype;
    }
    // A trait that is not testable keeps its counts but adds nobody to the union.
    if (!trait.testable()) continue;
    for (size_t i = 0; i < people; ++i)
      if (trait.groups[i] != kNoPhenotype) samples.groups[i] = kCase;
  }
  samples.count_groups();
}

std::unique_ptr<std::istream> open_phenotype_file(const std::string &path) {
  // The new stream shares the buffer of std::cin without owning it, so deleting the stream leaves
  // standard input open.
  if (path == "-") return std::unique_ptr<std::istream>(new std::istream(std::cin.rdbuf()));
  check_readable_file(path);
  std::unique_ptr<std::istream> in(new std::ifstream(path));
  if (!*in) throw ScanError(path + ": cannot open: " + std::strerror(errno));
  return in;
}

}  // namespace tesmora_scan
