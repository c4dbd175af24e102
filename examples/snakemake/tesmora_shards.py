"""Shards for examples/snakemake/Snakefile and the merge of their results.

The Snakefile imports this module to plan the shards; its merge job runs it
as a program:

  python3 tesmora_shards.py merge --out FILE --summary FILE [--bgzip PATH]
      [--tabix PATH] [--threads N] ROWS1 SUMMARY1 ROWS2 SUMMARY2 ...

A shard is one tesmora-scan job over a part of the genome, selected with
--region (or --chr for a whole chromosome of a fileset).  Shards follow the
input's own order (the .bim's lines, the index's contigs), so that their rows
put end to end are the rows of one scan of the whole input, byte for byte.

The merged summary sums the shards' counts and recomputes lambda from every
P of the merged rows with tesmora-scan's own method (its InflationFactor): the
median of 1-d.f. chi-square quantiles over 0.4549364, found through 100,000
fixed bins of P, so that it prints as one scan's lambda does.
"""

import bisect
import json
import math
import os
import re
import sqlite3
import struct
import subprocess
import sys
import urllib.parse

# --- shards -----------------------------------------------------------------


def parse_chunk(text):
    """('variants', N), ('bp', N) or None (a shard per chromosome).

    N alone counts variants; a suffix bp, kb or Mb (any case) counts base
    pairs: 5000 is 5,000 variants, 5Mb is 5,000,000 base pairs."""
    if text is None or str(text).strip() in ("", "0", "chromosome"):
        return None
    match = re.fullmatch(r"\s*(\d+)\s*(bp|kb|mb)?\s*", str(text), re.IGNORECASE)
    if not match or int(match.group(1)) < 1:
        raise ValueError("chunk=%r: expected a number of variants (5000) or of base pairs (500kb, 5Mb, 250000bp)"
                         % (text,))
    size = int(match.group(1))
    unit = (match.group(2) or "").lower()
    if unit == "":
        return ("variants", size)
    return ("bp", size * {"bp": 1, "kb": 1000, "mb": 1000000}[unit])


def canonical(name):
    """The chromosome as tesmora-scan's --chr and --region compare it."""
    text = name[3:] if len(name) > 3 and name[:3].upper() == "CHR" else name
    upper = text.upper()
    if upper in ("X", "Y", "XY", "MT"):
        return upper
    if upper == "M":
        return "MT"
    if text.isdigit():
        text = str(int(text))
        return {"23": "X", "24": "Y", "25": "XY", "26": "MT"}.get(text, text)
    return text


class Shard:
    """One scan job: its selection arguments and the variants it holds
    (exact for a fileset, estimated from the index for a VCF)."""

    def __init__(self, select, variants):
        self.select = select
        self.variants = variants

    def __repr__(self):
        return "Shard(%r, %r)" % (self.select, self.variants)


def split_positions(positions, chunk):
    """Runs [start, end) of a chromosome's sorted positions, never splitting
    one position between two runs (a region selects it whole)."""
    kind, size = chunk
    runs, start = [], 0
    while start < len(positions):
        if kind == "variants":
            end = min(start + size, len(positions))
            while end < len(positions) and positions[end] == positions[end - 1]:
                end += 1
        else:
            # The run of base pairs [k * size + 1, (k + 1) * size] holding the
            # first position not yet in a run.
            last = ((positions[start] - 1) // size + 1) * size
            end = bisect.bisect_right(positions, last, start)
        runs.append((start, end))
        start = end
    return runs


def region_bounds(positions, run, chunk):
    """The 1-based inclusive region of a run: its own first and last
    positions for variant chunks, the chunk's whole base pairs otherwise."""
    start, end = run
    if chunk[0] == "variants":
        return positions[start], positions[end - 1]
    size = chunk[1]
    first = (positions[start] - 1) // size * size + 1
    return first, first + size - 1


def plan_bed(bfile, chunk):
    """Shards of the fileset BFILE in the .bim's order."""
    bim = bfile + ".bim"

    def variants():
        with open(bim) as lines:
            for number, line in enumerate(lines, 1):
                fields = line.split()
                if not fields:
                    continue
                if len(fields) < 4:
                    raise ValueError("%s:%d: expected 6 fields (CHR ID CM POS A1 A2)" % (bim, number))
                try:
                    position = int(fields[3])
                except ValueError:
                    raise ValueError("%s:%d: position %r is not a whole number" % (bim, number, fields[3]))
                yield "%s:%d" % (bim, number), "line %d" % number, fields[0], position

    return plan_in_order(variants(), chunk, "sort the fileset (plink1.9 --make-bed) first")


def plan_in_order(variants, chunk, how_to_sort):
    """Shards of VARIANTS, (where, first-seen label, chromosome, position)
    in the input's own order.

    A chromosome whose positions do not rise through the input, that holds a
    position 0 or whose name cannot appear in a region (it holds ':') is one
    shard, selected with --chr: region shards of it would not put its rows
    back in the file's order."""
    order, positions, first_seen = [], {}, {}
    previous = None
    for where, label, name, position in variants:
        if "," in name:
            raise ValueError("%s: chromosome %r cannot be selected with --chr or --region" % (where, name))
        key = canonical(name)
        if key != previous:
            if key in positions:
                raise ValueError(
                    "%s: chromosome %s comes back after others (first at %s); shards put rows in "
                    "chromosome blocks, so %s" % (where, name, first_seen[key], how_to_sort))
            order.append(name)
            positions[key] = []
            first_seen[key] = label
            previous = key
        positions[key].append(position)
    shards = []
    for name in order:
        these = positions[canonical(name)]
        rising = all(a <= b for a, b in zip(these, these[1:]))
        if chunk is None or not rising or these[0] < 1 or ":" in name:
            shards.append(Shard(["--chr", name], len(these)))
            continue
        for run in split_positions(these, chunk):
            first, last = region_bounds(these, run, chunk)
            shards.append(Shard(["--region", "%s:%d-%d" % (name, first, last)], run[1] - run[0]))
    return shards


def bgen_header(bgen):
    """The BGEN file's first 1000 bytes, checked for a header."""
    with open(bgen, "rb") as source:
        head = source.read(1000)
    if len(head) < 20 or head[16:20] not in (b"bgen", b"\0\0\0\0"):
        raise ValueError("%s: not a BGEN file (no 'bgen' magic number)" % bgen)
    return head


def bgen_index(bgen):
    """BGEN's index, FILE.bgi, which must exist."""
    index = bgen + ".bgi"
    if not os.path.isfile(index):
        raise ValueError("%s: no index %s; the shards are planned from it, so build it first "
                         "(bgenix -g %s -index)" % (bgen, index, bgen))
    return index


def plan_bgen(bgen, chunk):
    """Shards of a BGEN file from its .bgi index, in the file's order (the
    variants' byte offsets).  The index holds every variant's chromosome
    and position, so variant and base-pair chunks are exact without reading
    the file; a file without an index is refused, since finding its
    chromosomes would mean reading every variant block."""
    index = bgen_index(bgen)
    head = bgen_header(bgen)
    try:
        database = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(index)), uri=True)
        try:
            metadata = database.execute("SELECT file_size, first_1000_bytes FROM Metadata").fetchone()
            if metadata is not None and (metadata[0] != os.path.getsize(bgen) or
                                         (metadata[1] is not None and bytes(metadata[1]) != head[:len(metadata[1])])):
                raise ValueError("%s: the index was made for another file (its size or first bytes differ); "
                                 "rebuild it or move it away" % index)
            rows = database.execute("SELECT chromosome, position, file_start_position FROM Variant "
                                    "ORDER BY file_start_position").fetchall()
        finally:
            database.close()
    except sqlite3.Error as error:
        raise ValueError("%s: cannot be read as a BGEN index (%s)" % (index, error))

    def variants():
        for chromosome, position, offset in rows:
            if not isinstance(chromosome, str) or not isinstance(position, int):
                raise ValueError("%s: the variant at byte %s has no chromosome or position" % (index, offset))
            yield "%s: the variant at byte %d" % (index, offset), "byte %d" % offset, chromosome, position

    return plan_in_order(variants(), chunk, "write the file with each chromosome in one block and index it again")


def count_bgen_samples(bgen):
    """The sample count in the BGEN header."""
    return struct.unpack("<I", bgen_header(bgen)[12:16])[0]


def count_fam(bfile):
    with open(bfile + ".fam") as lines:
        return sum(1 for line in lines if line.strip())


def run_tool(arguments):
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        message = result.stderr.strip().splitlines()
        raise ValueError("%s: %s" % (" ".join(arguments), message[-1] if message else "failed"))
    return result.stdout


def plan_vcf(vcf, chunk, bcftools="bcftools"):
    """Shards of an indexed VCF.gz or BCF, contig by contig in the index's
    order (the order of the file, for a file that bcftools sort or tabix
    has indexed).  Base-pair chunks come from the contigs' lengths in the
    header without reading a record; variant chunks, and a contig of no
    stated length, need its positions, read once with bcftools query."""
    contigs = []
    for line in run_tool([bcftools, "index", "--stats", vcf]).splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[2].isdigit() and int(fields[2]) > 0:
            contigs.append((fields[0], int(fields[1]) if fields[1].isdigit() else None, int(fields[2])))
    for name, _, _ in contigs:
        if ":" in name or "," in name:
            raise ValueError("%s: contig %r cannot be selected with --region" % (vcf, name))
    shards = []
    for name, length, records in contigs:
        if chunk is None:
            shards.append(Shard(["--region", name], records))
        elif chunk[0] == "bp" and length is not None:
            size = chunk[1]
            pieces = max(1, (length + size - 1) // size)
            for k in range(pieces):
                # The last region is open, for records past the stated length.
                end = "" if k == pieces - 1 else str((k + 1) * size)
                shards.append(Shard(["--region", "%s:%d-%s" % (name, k * size + 1, end)],
                                    max(1, records // pieces)))
        else:
            output = run_tool([bcftools, "query", "-r", name, "-f", "%POS\\n", vcf])
            these = [int(text) for text in output.split()]
            for run in split_positions(these, chunk):
                first, last = region_bounds(these, run, chunk)
                shards.append(Shard(["--region", "%s:%d-%d" % (name, first, last)], run[1] - run[0]))
    return shards


def count_vcf_samples(vcf, bcftools="bcftools"):
    return len(run_tool([bcftools, "query", "-l", vcf]).split())


def cached_plan(cache, files, chunk_text, plan):
    """The shards and the sample count, from CACHE when it was written for
    the same FILES (path, size, modification time) and chunk, else from
    PLAN() and written to CACHE.  Snakemake reads the workflow again in
    every job; the cache spares each job reading a .bim or a VCF's
    positions again."""
    key = {"chunk": str(chunk_text), "files": [[os.path.abspath(path), os.stat(path).st_size,
                                                 os.stat(path).st_mtime_ns] for path in files]}
    try:
        with open(cache) as source:
            saved = json.load(source)
        if saved.get("key") == key:
            return [Shard(select, variants) for select, variants in saved["shards"]], saved["samples"]
    except (OSError, ValueError, KeyError, TypeError):
        pass
    shards, samples = plan()
    os.makedirs(os.path.dirname(os.path.abspath(cache)), exist_ok=True)
    with open(cache + ".partial", "w") as sink:
        json.dump({"key": key, "shards": [[shard.select, shard.variants] for shard in shards], "samples": samples},
                  sink)
    os.replace(cache + ".partial", cache)
    return shards, samples


def shard_threads(shard, samples, most, calls_per_thread):
    """Threads for a shard: one per CALLS_PER_THREAD genotype calls, from 1
    to MOST, so that small shards do not hold cores they cannot use."""
    calls = shard.variants * max(samples, 1)
    return max(1, min(most, -(-calls // calls_per_thread)))


def shard_memory_mb(samples, threads, vcf):
    """Memory for a shard's job in MB.  The scan's memory does not grow with
    the variants, only with the samples and threads (the batches in
    flight): measured at 49,999 people and 15 threads, 16 MB for a fileset
    and 72 MB for a VCF.gz.  This asks for a 256 MB base and several times
    the measured growth.  A BGEN shard (VCF true) gets the VCF's allowance:
    at 49,999 people and 15 threads its scan peaked at 47 MB, most of it
    the mapped file's pages, which a shard's region keeps to its blocks."""
    return 256 + -(-samples * threads // (500 if vcf else 2000))


# --- lambda -------------------------------------------------------------------

CHI_SQUARE_1DF_MEDIAN = 0.4549364
TWO_OVER_ROOT_PI = 1.1283791670955126


def _log_erfc(t):
    if t < 26.0:
        return math.log(math.erfc(t))
    u = 1.0 / (2.0 * t * t)
    series = 1.0 - u * (1.0 - 3.0 * u * (1.0 - 5.0 * u * (1.0 - 7.0 * u)))
    return -t * t - math.log(t * 1.7724538509055160) + math.log(series)


def _inverse_erfc(p):
    if p > 0.5:
        target = 1.0 - p
        t = target * 0.886226925452758
        for _ in range(100):
            step = (math.erf(t) - target) / (TWO_OVER_ROOT_PI * math.exp(-t * t))
            t -= step
            if math.fabs(step) <= 1e-17 * t:
                break
        return t
    log_p = math.log(p)
    t = math.sqrt(-log_p)
    for _ in range(100):
        value = _log_erfc(t)
        slope = -TWO_OVER_ROOT_PI * math.exp(-t * t - value)
        step = (value - log_p) / slope
        t -= step
        if t < 0:
            t = 0.0
        if math.fabs(step) <= 1e-16 * t:
            break
    return t


def chi_square_1df_upper_quantile(p):
    if not p < 1.0:
        return 0.0
    if p <= 0.0:
        return math.inf
    t = _inverse_erfc(p)
    return 2.0 * t * t


def _edge(k):
    """The P of lambda = (k + 0.5) / 1000, between bins k and k + 1."""
    chi_square = CHI_SQUARE_1DF_MEDIAN * (k + 0.5) / 1000.0
    return math.erfc(math.sqrt(chi_square / 2.0))


class InflationFactor:
    """lambda over P values counted in 100,000 bins, bin k holding the P
    whose lambda prints as k / 1000, each with its largest and smallest P;
    the P beyond the last bin are kept as they are."""

    BINS = 100000
    STRIDE = 128

    def __init__(self):
        self.counts = {}
        self.largest = {}
        self.smallest = {}
        self.beyond = []
        self.count = 0
        # The edges fall as k grows; bisect needs them rising, so negated.
        self.coarse = [-_edge(k) for k in range(self.STRIDE - 1, self.BINS, self.STRIDE)]
        self.blocks = {}

    def bin_of(self, p):
        """The number of edges at or above p."""
        block = bisect.bisect_right(self.coarse, -p)
        edges = self.blocks.get(block)
        first = block * self.STRIDE
        if edges is None:
            edges = [-_edge(k) for k in range(first, min(self.BINS, first + self.STRIDE))]
            self.blocks[block] = edges
        return first + bisect.bisect_right(edges, -p)

    def add(self, p):
        if math.isnan(p):
            return
        k = self.bin_of(p)
        self.count += 1
        if k == self.BINS:
            self.beyond.append(p)
            return
        if k in self.counts:
            self.counts[k] += 1
            self.largest[k] = max(self.largest[k], p)
            self.smallest[k] = min(self.smallest[k], p)
        else:
            self.counts[k] = 1
            self.largest[k] = self.smallest[k] = p

    def _rank(self, rank):
        """(exact P or None, bin) of the P of rank RANK (0: the largest)."""
        before = 0
        for k in sorted(self.counts):
            in_bin = self.counts[k]
            if rank < before + in_bin:
                if rank == before:
                    return self.largest[k], k
                if rank == before + in_bin - 1:
                    return self.smallest[k], k
                return None, k
            before += in_bin
        return sorted(self.beyond, reverse=True)[rank - before], self.BINS

    def value(self):
        if self.count == 0:
            return math.nan
        upper = self.count // 2
        lower = upper if self.count % 2 == 1 else upper - 1
        p_lower, bin_lower = self._rank(lower)
        p_upper, bin_upper = self._rank(upper)
        if p_lower is not None and p_upper is not None:
            return (chi_square_1df_upper_quantile(p_lower) + chi_square_1df_upper_quantile(p_upper)) / 2.0 \
                / CHI_SQUARE_1DF_MEDIAN
        return (bin_upper if p_lower is not None else bin_lower) / 1000.0

    def text(self):
        return "NA" if self.count == 0 else "%.3f" % self.value()


# --- merge ---------------------------------------------------------------------

# The summary's counts that add up over shards, as (pattern, name).
SUMMED = [
    (r"(\d+) variants? tested,", "tested"),
    (r"skipped (\d+) multi-allelic", "multiallelic"),
    (r"; (\d+) non-diploid calls left out", "non_diploid"),
    (r", (\d+) records without GT", "without_gt"),
    (r"; (\d+) X variants? tested", "x_tested"),
    (r"; (\d+) haploid variants? \(Y, MT\) skipped", "haploid"),
]
SAMPLES = r"; (sample size \d+: \d+ cases, \d+ controls, \d+ samples without a phenotype" \
          r"(?:, \d+ phenotypes for samples not in the file)?)"
X_HOW = r"; \d+ X variants? (tested [^;]*)"


LARGEST_TBI_POSITION = (1 << 29) - 1


class RowOrder:
    """Whether rows can have a tabix index, as the scan decides it: each
    chromosome in one block, positions from 1 to 2^29 - 1 and not falling."""

    def __init__(self):
        self.why_not = ""
        self.chromosome = None
        self.position = 0
        self.finished = set()

    def add(self, row):
        if self.why_not:
            return
        fields = row.split("\t", 2)
        if len(fields) < 2:
            self.why_not = "rows without a position"
            return
        where, text = fields[0], fields[1].rstrip("\n")
        position = int(text) if text.isdigit() else 0
        if position < 1 or position > LARGEST_TBI_POSITION:
            self.why_not = "a position a .tbi cannot hold (%s:%s)" % (where, text)
            return
        if self.chromosome == where:
            if position < self.position:
                self.why_not = "rows not sorted by position (%s:%d after %s:%d)" % (where, position, where,
                                                                                    self.position)
        else:
            if self.chromosome is not None:
                self.finished.add(self.chromosome)
            if where in self.finished:
                self.why_not = "rows not sorted by chromosome (%s again after %s)" % (where, self.chromosome)
            self.chromosome = where
        self.position = position


def plural(n, one, many):
    return "%d %s" % (n, one if n == 1 else many)


def read_summary(path):
    with open(path) as lines:
        text = lines.read().strip()
    if not re.match(r"tesmora-scan: \d+ variants? tested", text):
        raise ValueError("%s: not a tesmora-scan summary line" % path)
    return text


def merged_summary(summaries, lambda_text, shards, note=""):
    totals = dict((name, 0) for _, name in SUMMED)
    samples, x_how = None, None
    for path, text in summaries:
        for pattern, name in SUMMED:
            match = re.search(pattern, text)
            if match:
                totals[name] += int(match.group(1))
        match = re.search(SAMPLES, text)
        if match is None or (samples is not None and match.group(1) != samples):
            raise ValueError("%s: its samples differ from the other shards'" % path)
        samples = match.group(1)
        match = re.search(X_HOW, text)
        if match:
            x_how = match.group(1)
    line = "tesmora-scan: %d variants tested, skipped %d multi-allelic and 0 outside --chr/--region; " \
           "%d non-diploid calls left out" % (totals["tested"], totals["multiallelic"], totals["non_diploid"])
    if totals["without_gt"]:
        line += ", %d records without GT (their calls missing)" % totals["without_gt"]
    line += "; " + samples
    if totals["x_tested"]:
        line += "; " + plural(totals["x_tested"], "X variant", "X variants") + " " + x_how
    if totals["haploid"]:
        line += "; " + plural(totals["haploid"], "haploid variant", "haploid variants") + " (Y, MT) skipped"
    line += "; lambda " + lambda_text
    if note:
        line += "; " + note
    line += "; %s merged" % plural(shards, "shard", "shards")
    return line


def merge(out, summary_out, pairs, bgzip=None, tabix=None, threads=1):
    """Writes the shards' rows end to end to OUT (bgzipped when OUT ends in
    .gz, with a tabix index OUT.tbi when the rows allow one) and the merged
    summary line to SUMMARY_OUT.  Every file appears whole or not at all."""
    lam = InflationFactor()
    order = RowOrder()
    plain = out[:-3] if out.endswith(".gz") else out
    partial = plain + ".partial"
    header = None
    try:
        with open(partial, "w") as merged:
            for rows_path, _ in pairs:
                with open(rows_path) as rows:
                    first = rows.readline()
                    if header is None:
                        header = first
                        names = header.rstrip("\n").split("\t")
                        if not header.startswith("#CHROM\t") or "P" not in names:
                            raise ValueError("%s: not a tesmora-scan genotype result" % rows_path)
                        p_column = names.index("P")
                        merged.write(header)
                    elif first != header:
                        raise ValueError("%s: its header differs from the first shard's" % rows_path)
                    for row in rows:
                        merged.write(row)
                        order.add(row)
                        p = row.rstrip("\n").split("\t")[p_column]
                        lam.add(math.nan if p == "NA" else float(p))
        summaries = [(path, read_summary(path)) for _, path in pairs]
        gz = out.endswith(".gz")
        note = "no tabix index: " + order.why_not if gz and order.why_not else ""
        line = merged_summary(summaries, lam.text(), len(pairs), note)
        if os.path.exists(out + ".tbi"):
            os.remove(out + ".tbi")
        with open(summary_out + ".partial", "w") as sink:
            sink.write(line + "\n")
        if gz:
            compressed = out + ".partial"
            with open(compressed, "wb") as sink:
                subprocess.run([bgzip or "bgzip", "-@", str(threads), "-c", partial], stdout=sink, check=True)
            os.remove(partial)
            # OUT's index is OUT.tbi: built beside the temporary file, and
            # renamed with it.
            if not order.why_not:
                subprocess.run([tabix or "tabix", "-f", "-s", "1", "-b", "2", "-e", "2", compressed], check=True)
            os.replace(compressed, out)
            if not order.why_not:
                os.replace(compressed + ".tbi", out + ".tbi")
        else:
            os.replace(partial, out)
        os.replace(summary_out + ".partial", summary_out)
    finally:
        for leftover in (partial, out + ".partial", out + ".partial.tbi", summary_out + ".partial"):
            if os.path.exists(leftover):
                os.remove(leftover)
    return line


def main(argv):
    if len(argv) < 2 or argv[1] != "merge":
        sys.stderr.write(__doc__)
        return 2
    args = argv[2:]
    options = {"--bgzip": None, "--tabix": None, "--threads": "1", "--out": None, "--summary": None}
    while args and args[0] in options:
        options[args[0]] = args[1]
        args = args[2:]
    if options["--out"] is None or options["--summary"] is None or not args or len(args) % 2:
        sys.stderr.write("tesmora_shards.py merge: needs --out, --summary and pairs of ROWS SUMMARY\n")
        return 2
    pairs = list(zip(args[0::2], args[1::2]))
    try:
        line = merge(options["--out"], options["--summary"], pairs, options["--bgzip"], options["--tabix"],
                     int(options["--threads"]))
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        sys.stderr.write("tesmora-scan merge: %s\n" % error)
        return 1
    sys.stderr.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
