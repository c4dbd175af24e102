"""A checker of GWAS-SSF files (the GWAS Catalog's summary-statistics
format, v1.x), written from the published standard, for what the offline
machine cannot run: the Catalog's own validator.

usage: gwas_ssf_check.py DATA_FILE

Checks the data file (DATA_FILE.tsv or .tsv.gz, tab-separated):
- the mandatory columns first and in their order: chromosome,
  base_pair_location, effect_allele, other_allele, one of beta, odds_ratio
  and hazard_ratio, standard_error, effect_allele_frequency, then p_value
  or neg_log_10_p_value; other columns after them, no name twice;
- every row has as many fields as the header, none empty, missing values
  written #NA (never NA), and mandatory location and allele fields present;
- chromosome an integer 1-25; base_pair_location a positive integer;
  effect_allele and other_allele [ACGT]+; odds_ratio and hazard_ratio > 0,
  standard_error >= 0, effect_allele_frequency in [0, 1]; p_value in (0, 1]
  (decimal notation of any size, so 3.1e-5000 is a p > 0, and 0 is never
  one); neg_log_10_p_value >= 0; ci_lower <= ci_upper; n a non-negative
  integer; rsid rs<digits>; variant_id CHR_BP_OTHER_EFFECT;
and its metadata, DATA_FILE-meta.yaml (block mappings of scalars and
lists, the subset the metadata uses): data_file_name the data file's name,
file_type "GWAS-SSF v<major>.<minor>", data_file_md5sum its MD5,
genome_assembly, coordinate_system (0-based or 1-based), is_harmonised and
is_sorted booleans (is_sorted true only for rows sorted by chromosome and
position), sample_size a positive integer (case_count + control_count where
given), trait_description a non-empty list, date_metadata_last_modified a
date.  Prints each problem and exits 1 if there is any.
"""

import decimal
import gzip
import hashlib
import os
import re
import sys

MANDATORY = [("chromosome",), ("base_pair_location",), ("effect_allele",), ("other_allele",),
             ("beta", "odds_ratio", "hazard_ratio"), ("standard_error",), ("effect_allele_frequency",),
             ("p_value", "neg_log_10_p_value")]
ALLELE = re.compile(r"^[ACGT]+$")
INTEGER = re.compile(r"^[0-9]+$")
NUMBER = re.compile(r"^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$")
REQUIRED_METADATA = ["data_file_name", "file_type", "data_file_md5sum", "genome_assembly", "coordinate_system",
                     "is_harmonised", "is_sorted", "sample_size", "trait_description",
                     "date_metadata_last_modified"]


class Problems:
    def __init__(self, limit=20):
        self.count = 0
        self.limit = limit

    def add(self, text):
        self.count += 1
        if self.count <= self.limit:
            print("GWAS-SSF: " + text)


def number(text):
    """A Decimal for a decimal number of any exponent, or None."""
    if not NUMBER.match(text):
        return None
    try:
        return decimal.Decimal(text)
    except decimal.InvalidOperation:
        return None


def check_value(name, text, problems, where):
    def bad(why):
        problems.add("%s: %s %r %s" % (where, name, text, why))

    if text == "#NA":
        if name in ("chromosome", "base_pair_location", "effect_allele", "other_allele"):
            bad("is mandatory in every row")
        return
    if name == "chromosome":
        if not INTEGER.match(text) or not 1 <= int(text) <= 25:
            bad("is not an integer 1-25")
    elif name in ("base_pair_location", "n"):
        if not INTEGER.match(text) or (name == "base_pair_location" and int(text) < 1):
            bad("is not a %s integer" % ("positive" if name == "base_pair_location" else "non-negative"))
    elif name in ("effect_allele", "other_allele"):
        if not ALLELE.match(text):
            bad("is not of A, C, G, T")
    elif name in ("odds_ratio", "hazard_ratio", "standard_error", "effect_allele_frequency", "p_value",
                  "neg_log_10_p_value", "beta", "ci_upper", "ci_lower"):
        value = number(text)
        if value is None:
            bad("is not a number")
        elif name in ("odds_ratio", "hazard_ratio") and not value > 0:
            bad("is not > 0")
        elif name == "standard_error" and value < 0:
            bad("is negative")
        elif name == "effect_allele_frequency" and not 0 <= value <= 1:
            bad("is outside [0, 1]")
        elif name == "p_value" and not 0 < value <= 1:
            bad("is outside (0, 1]")
        elif name == "neg_log_10_p_value" and value < 0:
            bad("is negative")
    elif name == "rsid":
        if not re.match(r"^rs[0-9]+$", text):
            bad("is not rs<digits>")
    elif name == "variant_id":
        if not re.match(r"^[0-9]+_[0-9]+_[ACGT]+_[ACGT]+$", text):
            bad("is not CHR_BP_OTHER_EFFECT")


def read_metadata(path, problems):
    """The subset of YAML the metadata uses: key: scalar, and key: with
    '  - item' lines under it."""
    fields = {}
    last = None
    with open(path, encoding="utf-8") as meta:
        for number_, line in enumerate(meta, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            item = re.match(r"^\s+-\s+(.*)$", line.rstrip("\n"))
            if item and last is not None and isinstance(fields[last], list):
                fields[last].append(scalar(item.group(1)))
                continue
            pair = re.match(r"^([A-Za-z_][A-Za-z0-9_]*):(?:\s+(.*))?$", line.rstrip("\n"))
            if not pair:
                problems.add("%s:%d: not a key: value line: %r" % (path, number_, line))
                continue
            key = pair.group(1)
            if key in fields:
                problems.add("%s:%d: %s given twice" % (path, number_, key))
            fields[key] = scalar(pair.group(2)) if pair.group(2) is not None else []
            last = key
    return fields


def scalar(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        return re.sub(r'\\(.)', r"\1", text[1:-1])
    if text in ("true", "false"):
        return text == "true"
    if INTEGER.match(text):
        return int(text)
    return text


def check(path):
    problems = Problems()
    if not (path.endswith(".tsv") or path.endswith(".tsv.gz")):
        problems.add("%s: the data file must be .tsv or .tsv.gz" % path)
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as data:
        header = data.readline().rstrip("\n").split("\t")
        for k, names in enumerate(MANDATORY):
            if k >= len(header) or header[k] not in names:
                problems.add("column %d must be %s, found %r" % (k + 1, " or ".join(names),
                                                                 header[k] if k < len(header) else None))
        if len(set(header)) != len(header):
            problems.add("a column name appears twice: %s" % header)
        rows = 0
        previous = (0, 0)
        sorted_rows = True
        for line_number, line in enumerate(data, 2):
            rows += 1
            fields = line.rstrip("\n").split("\t")
            where = "%s:%d" % (path, line_number)
            if len(fields) != len(header):
                problems.add("%s: %d fields, the header has %d" % (where, len(fields), len(header)))
                continue
            for name, text in zip(header, fields):
                if text == "" or text == "NA":
                    problems.add("%s: %s is %r; a missing value is #NA" % (where, name, text))
                else:
                    check_value(name, text, problems, where)
            row = dict(zip(header, fields))
            if "ci_lower" in row and "ci_upper" in row and "#NA" not in (row["ci_lower"], row["ci_upper"]):
                low, high = number(row["ci_lower"]), number(row["ci_upper"])
                if low is not None and high is not None and low > high:
                    problems.add("%s: ci_lower above ci_upper" % where)
            if INTEGER.match(row["chromosome"]) and INTEGER.match(row["base_pair_location"]):
                place = (int(row["chromosome"]), int(row["base_pair_location"]))
                sorted_rows = sorted_rows and place >= previous
                previous = place
    if rows == 0:
        problems.add("%s: no rows" % path)

    meta_path = path + "-meta.yaml"
    if not os.path.exists(meta_path):
        problems.add("no metadata file %s" % meta_path)
        return problems.count
    meta = read_metadata(meta_path, problems)
    for key in REQUIRED_METADATA:
        if key not in meta or meta[key] in ("", [], "#NA"):
            problems.add("metadata: %s is missing" % key)
    with open(path, "rb") as data:
        md5 = hashlib.md5(data.read()).hexdigest()
    if meta.get("data_file_md5sum") != md5:
        problems.add("metadata: data_file_md5sum %r, the file's is %s" % (meta.get("data_file_md5sum"), md5))
    if meta.get("data_file_name") != os.path.basename(path):
        problems.add("metadata: data_file_name %r is not %s" % (meta.get("data_file_name"), os.path.basename(path)))
    if not re.match(r"^GWAS-SSF v1\.[0-9]+$", str(meta.get("file_type"))):
        problems.add("metadata: file_type %r is not GWAS-SSF v1.x" % meta.get("file_type"))
    if meta.get("coordinate_system") not in ("0-based", "1-based"):
        problems.add("metadata: coordinate_system %r" % meta.get("coordinate_system"))
    for key in ("is_harmonised", "is_sorted"):
        if not isinstance(meta.get(key), bool):
            problems.add("metadata: %s %r is not a boolean" % (key, meta.get(key)))
    if meta.get("is_sorted") is True and not sorted_rows:
        problems.add("metadata: is_sorted is true, but the rows are not sorted")
    if not isinstance(meta.get("sample_size"), int) or isinstance(meta.get("sample_size"), bool) or \
            meta.get("sample_size") < 1:
        problems.add("metadata: sample_size %r is not a positive integer" % meta.get("sample_size"))
    elif "case_count" in meta and "control_count" in meta and \
            meta["case_count"] + meta["control_count"] != meta["sample_size"]:
        problems.add("metadata: case_count + control_count is not sample_size")
    if not isinstance(meta.get("trait_description"), list) or not meta.get("trait_description"):
        problems.add("metadata: trait_description is not a non-empty list")
    if not re.match(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}$", str(meta.get("date_metadata_last_modified"))):
        problems.add("metadata: date_metadata_last_modified is not a date")
    return problems.count


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    count = check(sys.argv[1])
    if count:
        print("GWAS-SSF: %d problem(s) in %s" % (count, sys.argv[1]))
        return 1
    print("GWAS-SSF: %s and its metadata pass" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
