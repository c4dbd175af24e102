"""Shards for examples/snakemake/Snakefile and the merge of their results.

The Snakefile imports this module to plan the shards; its merge job runs it
as a program:

  python3 tesmora_shards.py merge --out FILE --summary FILE [--bgzip PATH]
      [--tabix PATH] [--threads N] [--pheno-out files|long]
      ROWS1 SUMMARY1 ROWS2 SUMMARY2 ...

A shard is one tesmora-scan job over a part of the genome, selected with
--region (or --chr for a whole chromosome of a fileset).  Shards follow the
input's own order (the .bim's lines, the index's contigs), so that their rows
put end to end are the rows of one scan of the whole input, byte for byte.

The merged summary sums the shards' counts and recomputes lambda from every
P of the merged rows with tesmora-scan's own method (its InflationFactor): the
median of 1-d.f. chi-square quantiles over 0.4549364, found through 100,000
fixed bins of P, so that it prints as one scan's lambda does.  Shards of
several traits write long tables (a last column PHENO): the merge gives that
table, or one file per trait, each trait's lambda from its own P.
"""

import bisect
import functools
import json
import math
import os
import re
import sqlite3
import struct
import subprocess
import sys
import time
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
                fields = line.split(None, 4)
                if not fields:
                    continue
                if len(fields) < 4:
                    raise ValueError("%s:%d: expected 6 fields (CHR ID CM POS A1 A2)" % (bim, number))
                try:
                    position = int(fields[3])
                except ValueError:
                    raise ValueError("%s:%d: position %r is not a whole number" % (bim, number, fields[3]))
                yield number, fields[0], position

    return plan_in_order(variants(), lambda number: "%s:%d" % (bim, number), lambda number: "line %d" % number,
                         chunk, "sort the fileset (plink1.9 --make-bed) first")


def plan_in_order(variants, where, label, chunk, how_to_sort):
    """Shards of VARIANTS, (reference, chromosome, position) in the input's
    own order; WHERE(reference) and LABEL(reference) name a variant's place
    in a message (made only for one, since the plan reads every variant).

    A chromosome whose positions do not rise through the input, that holds a
    position 0 or whose name cannot appear in a region (it holds ':') is one
    shard, selected with --chr: region shards of it would not put its rows
    back in the file's order."""
    order, positions, first_seen = [], {}, {}
    previous = previous_name = None
    these = None
    for reference, name, position in variants:
        if name != previous_name:
            if "," in name:
                raise ValueError("%s: chromosome %r cannot be selected with --chr or --region" % (where(reference),
                                                                                                  name))
            key = canonical(name)
            previous_name = name
            if key != previous:
                if key in positions:
                    raise ValueError(
                        "%s: chromosome %s comes back after others (first at %s); shards put rows in "
                        "chromosome blocks, so %s" % (where(reference), name, first_seen[key], how_to_sort))
                order.append(name)
                these = positions[key] = []
                first_seen[key] = label(reference)
                previous = key
        these.append(position)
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
            yield offset, chromosome, position

    return plan_in_order(variants(), lambda offset: "%s: the variant at byte %d" % (index, offset),
                         lambda offset: "byte %d" % offset, chunk,
                         "write the file with each chromosome in one block and index it again")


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


def join_small(shards, samples, min_calls):
    """SHARDS with neighbours joined into one scan (their regions, or their
    chromosomes, listed together) until each holds MIN_CALLS genotype calls
    (variants x samples): a small input is then scanned by a few jobs, not
    by one per chromosome that each cost a job's start for a moment's scan.
    A --chr shard joins only --chr shards, a --region shard only --region
    shards; the joined lists keep the input's order, so the rows do too."""
    joined = []
    for shard in shards:
        last = joined[-1] if joined else None
        if (last is not None and last.select[0] == shard.select[0] and
                last.variants * max(samples, 1) < min_calls):
            joined[-1] = Shard([last.select[0], last.select[1] + "," + shard.select[1]],
                               last.variants + shard.variants)
        else:
            joined.append(shard)
    return joined


def names_several_columns(pheno_name):
    """Whether --pheno-name PHENO_NAME selects several traits, as
    tesmora-scan decides it: more than one item between commas, or one
    item with a dash (a range A-C, unless it is a column's name)."""
    items = [item for item in str(pheno_name).split(",") if item]
    return len(items) > 1 or (len(items) == 1 and "-" in items[0])


def shorten_status_wait(seconds):
    """Snakemake 7's cluster executors wait a fixed 10 s between rounds of
    status checks (1 s with CI=true), a module function of
    snakemake.executors; this sets that wait to SECONDS.  The load on the
    scheduler stays bounded by max-status-checks-per-second, which spaces
    the checks within a round.  Nothing changes where that function is
    absent (other Snakemake versions keep their own wait)."""
    try:
        import asyncio
        import snakemake.executors as executors
    except ImportError:
        return
    if not asyncio.iscoroutinefunction(getattr(executors, "sleep", None)):
        return

    async def sleep():
        await asyncio.sleep(seconds)

    executors.sleep = sleep


def python_distutils_for_jobs(environ=None):
    """Snakemake 7 imports distutils as it starts, and setuptools' shim
    (on by default where setuptools is installed) answers that import by
    loading all of setuptools: a quarter of a second of each start.  A
    cluster job starts Snakemake again, in the environment it was
    submitted from, so this sets SETUPTOOLS_USE_DISTUTILS=stdlib there
    (Python's own distutils, the same module for what Snakemake uses of
    it), unless the user set it.  Nothing changes where Python has no
    distutils of its own (3.12 and later, or a system that left it out)."""
    import sysconfig

    environ = os.environ if environ is None else environ
    if "SETUPTOOLS_USE_DISTUTILS" in environ or sys.version_info >= (3, 12):
        return
    if os.path.isfile(os.path.join(sysconfig.get_paths()["stdlib"], "distutils", "version.py")):
        environ["SETUPTOOLS_USE_DISTUTILS"] = "stdlib"


def shard_threads(shard, samples, most, calls_per_thread):
    """Threads for a shard: one per CALLS_PER_THREAD genotype calls, from 1
    to MOST, so that small shards do not hold cores they cannot use."""
    calls = shard.variants * max(samples, 1)
    return max(1, min(most, -(-calls // calls_per_thread)))


def shard_memory_mb(samples, threads, vcf, traits=1):
    """Memory for a shard's job in MB.  The scan's memory does not grow with
    the variants, only with the samples and threads (the batches in
    flight): measured at 49,999 people and 15 threads, 16 MB for a fileset
    and 72 MB for a VCF.gz.  This asks for a 256 MB base and several times
    the measured growth.  A BGEN shard (VCF true) gets the VCF's allowance:
    at 49,999 people and 15 threads its scan peaked at 47 MB, most of it
    the mapped file's pages, which a shard's region keeps to its blocks.
    Several TRAITS add each trait's groups and masks (2.5 bytes a person),
    its rows waiting (at most 1 MiB) and its lambda bins (at most 3.2 MB),
    asked for as 3 bytes a person and 5 MB a trait."""
    extra = 0 if traits < 2 else -(-traits * (3 * samples + 5000000) // 1000000)
    return 256 + -(-samples * threads // (500 if vcf else 2000)) + extra


def count_traits(pheno, pheno_name, all_pheno):
    """How many traits a scan tests, at most: PHENO_NAME's items, a range
    counted as every column of PHENO's header, or with ALL_PHENO every
    column but the IDs and parents' and sex columns."""
    if not all_pheno and not names_several_columns(pheno_name):
        return 1
    try:
        with open(pheno) as lines:
            columns = [name for name in lines.readline().split()
                       if name not in ("FID", "IID", "SID", "PAT", "MAT", "SEX")]
    except OSError:
        columns = []
    if all_pheno:
        return max(1, len(columns))
    items = [item for item in pheno_name.split(",") if item]
    return sum(len(columns) if "-" in item and item not in columns else 1 for item in items)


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


BINS = 100000
EDGE_STRIDE = 128
_COARSE_EDGES = []
_EDGE_BLOCKS = {}


def bin_of(p):
    """The bin of P: the number of edges at or above it, bin k holding the
    P whose lambda prints as k / 1000; BINS for a P below every edge."""
    if not _COARSE_EDGES:
        # The edges fall as k grows; bisect needs them rising, so negated.
        _COARSE_EDGES.extend(-_edge(k) for k in range(EDGE_STRIDE - 1, BINS, EDGE_STRIDE))
    block = bisect.bisect_right(_COARSE_EDGES, -p)
    first = block * EDGE_STRIDE
    edges = _EDGE_BLOCKS.get(block)
    if edges is None:
        edges = [-_edge(k) for k in range(first, min(BINS, first + EDGE_STRIDE))]
        _EDGE_BLOCKS[block] = edges
    return first + bisect.bisect_right(edges, -p)


def binned_lambda(ps):
    """lambda over the P values PS (NA left out) as tesmora-scan's
    InflationFactor gives it: the P are counted in BINS fixed bins, each
    keeping its largest and smallest P, and a middle P is exact when it is
    the largest or smallest of its bin or lies past the last bin, else its
    bin's value k / 1000.  Sorting the P decides both without the bins: a P
    is the largest (smallest) of its bin when the P before (after) it in
    falling order is in another bin."""
    count = len(ps)
    if count == 0:
        return "NA"
    falling = sorted(ps, reverse=True)
    upper = count // 2
    lower = upper if count % 2 == 1 else upper - 1

    def at(rank):
        p = falling[rank]
        k = bin_of(p)
        if k == BINS:
            return p, k
        first = rank == 0 or bin_of(falling[rank - 1]) != k
        last = rank == count - 1 or bin_of(falling[rank + 1]) != k
        return (p if first or last else None), k

    p_lower, bin_lower = at(lower)
    p_upper, bin_upper = at(upper)
    if p_lower is not None and p_upper is not None:
        value = (chi_square_1df_upper_quantile(p_lower) + chi_square_1df_upper_quantile(p_upper)) / 2.0 \
            / CHI_SQUARE_1DF_MEDIAN
    else:
        value = (bin_upper if p_lower is not None else bin_lower) / 1000.0
    return "%.3f" % value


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
TRAITS_LINE = re.compile(r"tesmora-scan: (\d+) traits?, (\d+) tested, (\d+) rows? written in all")
TRAIT_LINE = re.compile(r"tesmora-scan: (.+): (\d+ cases, \d+ controls, \d+ samples? without a phenotype.*)")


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
        fields = row.split(b"\t", 2)
        if len(fields) < 2:
            self.why_not = "rows without a position"
            return
        where = fields[0].decode()
        text = fields[1].decode()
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


class ShardSummary:
    """A shard's summary: the scan's one line for one trait, or for several
    its traits' lines, the line counting them and the line of totals."""

    def __init__(self, path):
        self.path = path
        with open(path) as lines:
            text = [line.rstrip("\n") for line in lines if line.strip()]
        self.traits = None
        for number, line in enumerate(text):
            match = TRAITS_LINE.fullmatch(line)
            if match and number >= int(match.group(1)) and number + 1 < len(text):
                self.traits = [TRAIT_LINE.fullmatch(trait) for trait in text[number - int(match.group(1)):number]]
                if not all(self.traits):
                    raise ValueError("%s: its traits' summary lines cannot be read" % path)
                self.counts = match
                self.totals = text[number + 1]
                break
        if self.traits is None:
            self.line = text[-1] if text else ""
            if not re.match(r"tesmora-scan: \d+ variants? tested", self.line):
                raise ValueError("%s: not a tesmora-scan summary" % path)


def merged_summary(summaries, lambda_text, shards, note=""):
    totals = dict((name, 0) for _, name in SUMMED)
    samples, x_how = None, None
    for summary in summaries:
        text = summary.line
        for pattern, name in SUMMED:
            match = re.search(pattern, text)
            if match:
                totals[name] += int(match.group(1))
        match = re.search(SAMPLES, text)
        if match is None or (samples is not None and match.group(1) != samples):
            raise ValueError("%s: its samples differ from the other shards'" % summary.path)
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


# The parts of a several-trait scan's line of totals, in the scan's order:
# (pattern, how each of its numbers is merged: "sum", "same" or "zero", and
# the merged part's text from the merged values).  What a shard adds about
# its own selection (the records its index skipped) no longer applies.
TOTALS_PARTS = [
    (r"(\d+) variants? counted for every trait, skipped (\d+) multi-allelic and (\d+) outside --chr/--region"
     r"(?: \(the index skipped [^)]*\))?", ("sum", "sum", "zero"),
     lambda v: "%s counted for every trait, skipped %d multi-allelic and %d outside --chr/--region"
     % (plural(v[0], "variant", "variants"), v[1], v[2])),
    (r"(\d+) non-diploid calls left out(?:, (\d+) records? without GT \(their calls missing\))?", ("sum", "sum"),
     lambda v: "%d non-diploid calls left out" % v[0] +
     (", %s without GT (their calls missing)" % plural(v[1], "record", "records") if v[1] else "")),
    (r"(\d+ samples?, \d+ with a phenotype in a tested trait)", ("same",), lambda v: v[0]),
    (r"(\d+) X variants? (tested .*)", ("sum", "same"),
     lambda v: "%s %s" % (plural(v[0], "X variant", "X variants"), v[1])),
    (r"(\d+) haploid variants? \(Y, MT\) skipped", ("sum",),
     lambda v: "%s (Y, MT) skipped" % plural(v[0], "haploid variant", "haploid variants")),
]


def merged_part(texts, kind, where):
    """TEXTS (each shard's part of one kind, or None where a shard has
    none) merged by TOTALS_PARTS[KIND] into one scan's part, or None."""
    pattern, rules, text_of = TOTALS_PARTS[kind]
    values = None
    for text in texts:
        if text is None:
            continue
        groups = re.fullmatch(pattern, text).groups()
        these = [0 if rule == "zero" else (int(value or 0) if rule == "sum" else value)
                 for rule, value in zip(rules, groups)]
        if values is None:
            values = these
            continue
        for number, rule in enumerate(rules):
            if rule == "sum":
                values[number] += these[number]
            elif rule == "same" and values[number] != these[number]:
                raise ValueError("%s: '%s' differs from the other shards'" % (where, text))
    return None if values is None else text_of(values)


def merged_trait_summary(summaries, lambdas, rows_written, note, shards):
    """The summary lines of a several-trait scan from its shards': each
    trait's line with its tested variants summed and its lambda LAMBDAS[t],
    the line counting the traits with ROWS_WRITTEN, and the totals summed,
    ending with NOTE (why a .gz has no index) and the shards merged."""
    first = summaries[0]
    lines = []
    for t, trait in enumerate(first.traits):
        name, rest = trait.group(1), trait.group(2)
        tested = 0
        for summary in summaries:
            other = summary.traits[t] if len(summary.traits) == len(first.traits) else None
            if other is None or other.group(1) != name:
                raise ValueError("%s: its traits differ from the other shards'" % summary.path)
            mine = re.sub(r"; \d+ variants? tested; lambda \S+$", "", other.group(2))
            if mine != re.sub(r"; \d+ variants? tested; lambda \S+$", "", rest):
                raise ValueError("%s: the trait %s differs from the other shards': %s" % (summary.path, name,
                                                                                         other.group(2)))
            match = re.search(r"; (\d+) variants? tested; lambda \S+$", other.group(2))
            tested += int(match.group(1)) if match else 0
        if re.search(r"; \d+ variants? tested; lambda \S+$", rest):
            rest = re.sub(r"; \d+ variants? tested; lambda \S+$",
                          "; %s tested; lambda %s" % (plural(tested, "variant", "variants"), lambdas[name]), rest)
        lines.append("tesmora-scan: %s: %s" % (name, rest))
    for summary in summaries:
        if summary.counts.group(1, 2) != first.counts.group(1, 2):
            raise ValueError("%s: its traits differ from the other shards'" % summary.path)
    traits, tested = int(first.counts.group(1)), int(first.counts.group(2))
    lines.append("tesmora-scan: %s, %d tested, %s written in all" % (plural(traits, "trait", "traits"), tested,
                                                                     plural(rows_written, "row", "rows")))
    # The totals: each kind of part from every shard that has it.
    kinds = [[] for _ in TOTALS_PARTS]
    for summary in summaries:
        seen = [None] * len(TOTALS_PARTS)
        for part in summary.totals[len("tesmora-scan: "):].split("; ")[:-1]:  # the last: the seconds
            for number, (pattern, _, _) in enumerate(TOTALS_PARTS):
                if re.fullmatch(pattern, part):
                    seen[number] = part
                    break
            else:
                if not part.startswith("no tabix index"):
                    raise ValueError("%s: cannot merge '%s'" % (summary.path, part))
        for number, part in enumerate(seen):
            kinds[number].append(part)
    merged = [merged_part(texts, number, summary.path) for number, texts in enumerate(kinds)]
    totals = [part for part in merged if part is not None] + ([note] if note else [])
    lines.append("tesmora-scan: " + "; ".join(totals) + "; %s merged" % plural(shards, "shard", "shards"))
    return lines


def trait_file_name(out, trait):
    """The file of TRAIT for OUT, named as tesmora-scan names it: the
    trait's name before OUT's extension (study.tsv.gz: study.T1.tsv.gz)."""
    slash = max(out.rfind("/"), out.rfind("\\"))
    base = slash + 1
    stem_end = len(out)
    for compressed in (".gz", ".bgz"):
        if stem_end - base > len(compressed) and out.endswith(compressed):
            stem_end -= len(compressed)
            break
    dot = out.rfind(".", 0, stem_end)
    split = dot if dot > base else stem_end
    return out[:split] + "." + trait + out[split:]


BLOCK_BYTES = 1 << 24


def shard_blocks(path, header_check):
    """The rows of a shard's result in blocks of whole lines (bytes), after
    HEADER_CHECK(path, header)."""
    with open(path, "rb") as rows:
        header_check(path, rows.readline())
        rest = b""
        while True:
            data = rows.read(BLOCK_BYTES)
            if not data:
                break
            data = rest + data
            end = data.rfind(b"\n") + 1
            rest = data[end:]
            if end:
                yield data[:end]
        if rest:
            yield rest + b"\n"


class Output:
    """One merged file: written to FILE.partial (plain), then bgzipped and
    indexed when it ends in .gz, and renamed into place by finish()."""

    def __init__(self, out):
        self.out = out
        self.gz = out.endswith(".gz")
        self.partial = (out[:-3] if self.gz else out) + ".partial"
        self.order = RowOrder() if self.gz else None
        self.ps = []
        self.rows = 0

    def leftovers(self):
        return [self.partial, self.out + ".partial", self.out + ".partial.tbi"]

    def compress(self, bgzip, tabix, threads):
        """Compresses and indexes the partial file (still under its
        temporary names)."""
        if not self.gz:
            return
        with open(self.out + ".partial", "wb") as sink:
            subprocess.run([bgzip or "bgzip", "-@", str(threads), "-c", self.partial], stdout=sink, check=True)
        os.remove(self.partial)
        if not self.order.why_not:
            subprocess.run([tabix or "tabix", "-f", "-s", "1", "-b", "2", "-e", "2", self.out + ".partial"],
                           check=True)

    def finish(self):
        if os.path.exists(self.out + ".tbi"):
            os.remove(self.out + ".tbi")
        if not self.gz:
            os.replace(self.partial, self.out)
            return
        # OUT's index is OUT.tbi: built beside the temporary file, and
        # renamed with it.
        os.replace(self.out + ".partial", self.out)
        if not self.order.why_not:
            os.replace(self.out + ".partial.tbi", self.out + ".tbi")


def rows_by_trait(lines, traits, wanted=None):
    """The long table's LINES, {trait: (its lines, their text without the
    PHENO column)}.  A scan writes a variant's rows in trait order, one for
    each tested trait of TRAITS, so a trait's lines are usually every
    len(TRAITS)-th from its first: taken so by slices when all of them end
    with that trait (counted in their joined text, where the trait's name
    then a newline can only end a line), else sorted out line by line.
    With WANTED, only those traits' lines are sure to be given."""
    if not lines:
        return {}
    first = lines[0].rpartition(b"\t")[2].decode()
    found = {}
    if first in traits:
        phase = traits.index(first)
        for t, trait in enumerate(traits):
            if wanted is not None and trait not in wanted:
                continue
            these = lines[(t - phase) % len(traits)::len(traits)]
            if not these:
                continue
            suffix = b"\t" + trait.encode() + b"\n"
            text = b"\n".join(these) + b"\n"
            if text.count(suffix) != len(these):
                break
            found[trait] = (these, text.replace(suffix, b"\n"))
        else:
            return found
    by_name = {}
    for line in lines:
        by_name.setdefault(line.rpartition(b"\t")[2].decode(), []).append(line)
    for trait, these in by_name.items():
        cut = len(trait.encode()) + 1
        found[trait] = (these, b"".join(line[:-cut] + b"\n" for line in these))
    return found


def p_values(texts):
    try:
        return list(map(float, texts))
    except ValueError:
        return [float(text) for text in texts if text != b"NA"]


def traits_part(pairs, from_end, head, traits, partials, gz, mine):
    """The traits MINE of TRAITS from the shards' long tables: with PARTIALS
    ({trait: path}) each one's rows, without PHENO, written under HEAD to
    its path; for each {trait: (rows, lambda, why its rows cannot be
    indexed)}.  Run by a worker process for its share of the traits."""
    mine = set(mine)
    ps = dict((trait, []) for trait in mine)
    counts = dict((trait, 0) for trait in mine)
    orders = dict((trait, RowOrder()) for trait in mine) if gz and partials else {}
    sinks = {}
    try:
        for trait in (mine if partials else ()):
            sinks[trait] = open(partials[trait], "wb")
            sinks[trait].write(head)
        for rows_path in pairs:
            for block in shard_blocks(rows_path, lambda path, line: None):
                lines = block.split(b"\n")
                lines.pop()
                for trait, (these, text) in rows_by_trait(lines, traits, mine).items():
                    if trait not in traits:
                        raise ValueError("%s: rows of a trait not tested: %s" % (rows_path, trait))
                    if trait not in mine:
                        continue
                    ps[trait].extend(p_values([line.rsplit(b"\t", from_end)[1] for line in these]))
                    counts[trait] += len(these)
                    if trait in sinks:
                        sinks[trait].write(text)
                    if trait in orders:
                        for line in these:
                            orders[trait].add(line)
    finally:
        for sink in sinks.values():
            sink.close()
    return dict((trait, (counts[trait], binned_lambda(ps[trait]), orders[trait].why_not if trait in orders else ""))
                for trait in mine)


def run_parts(work, shares, workers):
    """WORK(share) for each of SHARES, in WORKERS processes when more than
    one (forked: the shards' rows are read again by each, for its own
    traits), merged into one dict."""
    results = {}
    try:
        import multiprocessing
        context = multiprocessing.get_context("fork") if workers > 1 and len(shares) > 1 else None
    except (ImportError, ValueError):
        context = None
    if context is None:
        for share in shares:
            results.update(work(share))
        return results
    with context.Pool(min(workers, len(shares))) as pool:
        for part in pool.map(work, shares):
            results.update(part)
    return results


def merge(out, summary_out, pairs, bgzip=None, tabix=None, threads=1, pheno_out="files"):
    """Writes the shards' rows end to end to OUT (bgzipped when OUT ends in
    .gz, with a tabix index OUT.tbi when the rows allow one) and the merged
    summary to SUMMARY_OUT.  Shards of several traits (long tables, a last
    column PHENO) give with PHENO_OUT "long" that table, with "files" one
    file per trait, named as the scan names them.  Every file appears
    whole or not at all."""
    summaries = [ShardSummary(path) for _, path in pairs]
    several = summaries[0].traits is not None
    if any((summary.traits is not None) != several for summary in summaries):
        raise ValueError("%s: shards of one trait and of several cannot be merged together" % pairs[0][1])
    header = []

    def check_header(path, line):
        if not header:
            names = line.rstrip(b"\n").split(b"\t")
            if not line.startswith(b"#CHROM\t") or b"P" not in names or (several and names[-1] != b"PHENO"):
                raise ValueError("%s: not a tesmora-scan genotype result%s" % (path, " of several traits (a PHENO "
                                                                               "column)" if several else ""))
            header.extend([line, len(names) - names.index(b"P")])
        elif line != header[0]:
            raise ValueError("%s: its header differs from the first shard's" % path)

    outputs = {}
    files = several and pheno_out == "files"
    tested_traits = [trait.group(1) for trait in summaries[0].traits if "; not tested" not in trait.group(2)] \
        if several else []
    if files:
        for trait in tested_traits:
            outputs[trait] = Output(trait_file_name(out, trait))
    else:
        outputs[None] = Output(out)
    summary_partial = summary_out + ".partial"
    made = []
    try:
        for rows_path, _ in pairs:
            with open(rows_path, "rb") as rows:
                check_header(rows_path, rows.readline())
        from_end = header[1]
        shares = [share for share in (tested_traits[w::max(threads, 1)] for w in range(max(threads, 1))) if share]
        if files:
            # The traits' files, a share of the traits a worker.
            head = header[0][:-len(b"\tPHENO\n")] + b"\n"
            partials = dict((trait, output.partial) for trait, output in outputs.items())
            found = run_parts(functools.partial(traits_part, [path for path, _ in pairs], from_end, head,
                                                tested_traits, partials, out.endswith(".gz")),
                              shares, threads)
            for trait, output in outputs.items():
                output.rows = found[trait][0]
                if output.gz:
                    output.order.why_not = found[trait][2]
        else:
            output = outputs[None]
            with open(output.partial, "wb") as sink:
                sink.write(header[0])
                for rows_path, _ in pairs:
                    for block in shard_blocks(rows_path, lambda path, line: None):
                        lines = block.split(b"\n")
                        lines.pop()
                        sink.write(block)
                        output.rows += len(lines)
                        if not several:
                            output.ps.extend(p_values([line.rsplit(b"\t", from_end)[1] for line in lines]))
                        if output.order is not None:
                            for line in lines:
                                output.order.add(line)
            if several:
                found = run_parts(functools.partial(traits_part, [path for path, _ in pairs], from_end, b"",
                                                    tested_traits, None, False),
                                  shares, threads)
        if not several:
            output = outputs[None]
            note = "no tabix index: " + output.order.why_not if output.gz and output.order.why_not else ""
            lines = [merged_summary(summaries, binned_lambda(output.ps), len(pairs), note)]
        else:
            lambdas = dict((trait, found[trait][1]) for trait in tested_traits)
            if files:
                unindexed = [output for output in outputs.values() if output.gz and output.order.why_not]
                note = "no tabix index for %d of %d traits' files: %s" % (len(unindexed), len(outputs),
                                                                         unindexed[0].order.why_not) \
                    if unindexed else ""
            else:
                output = outputs[None]
                note = "no tabix index: " + output.order.why_not if output.gz and output.order.why_not else ""
            rows = sum(output.rows for output in outputs.values())
            lines = merged_trait_summary(summaries, lambdas, rows, note, len(pairs))
        with open(summary_partial, "w") as sink:
            sink.write("\n".join(lines) + "\n")
        for output in outputs.values():
            output.compress(bgzip, tabix, threads)
        for output in outputs.values():
            output.finish()
            made.append(output)
        os.replace(summary_partial, summary_out)
        made = []
    finally:
        # A failure after some files were renamed takes them back: none of
        # the traits' files stays without the others.
        for output in made:
            for path in (output.out, output.out + ".tbi"):
                if os.path.exists(path):
                    os.remove(path)
        for output in outputs.values():
            for leftover in output.leftovers():
                if os.path.exists(leftover):
                    os.remove(leftover)
        if os.path.exists(summary_partial):
            os.remove(summary_partial)
    return lines


def main(argv):
    if len(argv) < 2 or argv[1] != "merge":
        sys.stderr.write(__doc__)
        return 2
    args = argv[2:]
    options = {"--bgzip": None, "--tabix": None, "--threads": "1", "--out": None, "--summary": None,
               "--pheno-out": "files"}
    while args and args[0] in options:
        options[args[0]] = args[1]
        args = args[2:]
    if options["--out"] is None or options["--summary"] is None or not args or len(args) % 2:
        sys.stderr.write("tesmora_shards.py merge: needs --out, --summary and pairs of ROWS SUMMARY\n")
        return 2
    pairs = list(zip(args[0::2], args[1::2]))
    started = time.monotonic()
    try:
        lines = merge(options["--out"], options["--summary"], pairs, options["--bgzip"], options["--tabix"],
                      int(options["--threads"]), options["--pheno-out"])
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        sys.stderr.write("tesmora-scan merge: %s\n" % error)
        return 1
    sys.stderr.write("\n".join(lines) + "\ntesmora-scan merge: %.2f s\n" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
