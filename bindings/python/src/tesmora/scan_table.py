"""Reading tesmora-scan's output: plain or gzip/bgzip-compressed, tab-separated,
with a header line that names the columns.  A file whose header has no tab
is read as whitespace-separated (runs of spaces or tabs), as PLINK's .assoc
files are.  The path "-" is standard input.

Columns are found by name, so added or reordered columns do not matter: P
(or p, p_value) or -log10 P (LOG10_P, neg_log_10_p_value, LOG10P) is
required, and -log10 P, where there is one, gives the heights, exact also
for P below the range of a double; CHROM (or CHR, chromosome) and POS (or
BP, base_pair_location, GENPOS) give the genome positions, which the
counts-file output lacks; ID (or SNP, marker, rsid) names the variants.  A
leading '#' on the header is ignored, as are names' case and '##' lines
before it.  Fields are separated by tabs, or by spaces where the header has
no tab (regenie's output).  `NA` (or `#NA`) in P leaves the row out and is
counted.

The file is read in blocks of a few megabytes; each block is split and
converted with a handful of C-level passes, so 10 million rows take seconds
and memory holds only the kept columns (about 20 bytes a row, plus the IDs
when asked for).
"""

from __future__ import annotations

import collections
import gzip
import itertools
import os
import re
import stat
import sys
from typing import Dict, List, Optional

import numpy

__all__ = ["ScanFileError", "ScanTable", "read_scan", "chromosome_name", "chromosome_order",
           "is_stream", "MAIN_CHROMOSOMES"]

BLOCK_BYTES = 8 << 20
#: IDs are kept for the rows with P up to this, enough to label the hits;
#: others are read again when asked for (ScanTable.id_of).
IDS_KEPT_TO = 1e-3
GZIP_MAGIC = b"\x1f\x8b"
#: The path that names standard input.
STANDARD_INPUT = "-"

_P_NAMES = ("P", "P_VALUE")
_LOG10_NAMES = ("LOG10_P", "NEG_LOG_10_P_VALUE", "LOG10P")
_CHROM_NAMES = ("CHROM", "CHR", "CHROMOSOME")
_POS_NAMES = ("POS", "BP", "BASE_PAIR_LOCATION", "GENPOS")
_ID_NAMES = ("ID", "SNP", "MARKER", "RSID")
_NA = (b"NA", b"#NA")

# PLINK's numeric codes for the human sex chromosomes and mitochondria.
_CODED = {"23": "X", "24": "Y", "25": "XY", "26": "MT", "M": "MT"}
_ORDER_AFTER_AUTOSOMES = {"X": 23, "Y": 24, "XY": 25, "MT": 26}
#: The chromosomes that keep_main_chromosomes keeps, by their shown names.
MAIN_CHROMOSOMES = frozenset([str(n) for n in range(1, 23)] + ["X", "Y", "MT"])


class ScanFileError(ValueError):
    """A file that cannot be read as a scan's output; the message names the
    file, and the line where there is one."""


class ScanTable:
    """The columns of a scan's output that the plots need, NA rows left out.

    p: float64 p-values (0 below the range of a double).  neg_log10_p:
    float64 -log10 P where the file has it, else None.  chrom: int32 codes into chromosome_names (None
    without a CHROM column); pos: int64 positions (None without POS);
    ids: the bytes IDs of some rows by index (None unless asked for, or
    without an ID column), see id_of.  rows counts every data row read, na
    the rows with P = NA.
    """

    def __init__(self, path: str, p, chrom=None, chromosome_names=None, pos=None, ids=None,
                 rows: int = 0, na: int = 0, neg_log10_p=None):
        self.path = path
        self.p = p
        self.neg_log10_p = neg_log10_p
        self.chrom = chrom
        self.chromosome_names: List[str] = list(chromosome_names or [])
        self.pos = pos
        self.ids = ids
        self.rows = rows
        self.na = na
        # Rows of the file's p (NA left out) that p holds, where it holds
        # fewer (keep_main_chromosomes); None when it holds them all.
        self.source_rows = None
        # Whether id_of may read the file again (not standard input or a pipe).
        self.rereadable = True

    @property
    def has_positions(self) -> bool:
        return self.chrom is not None and self.pos is not None

    def __len__(self) -> int:
        return len(self.p)

    def keep_main_chromosomes(self) -> "ScanTable":
        """The rows on 1-22, X, Y and MT (by their shown names: chr1, 23 and
        M count too), without the other contigs; rows and na still count
        every row read."""
        if self.chrom is None:
            raise ScanFileError("%s has no CHROM column to choose chromosomes by" % self.path)
        names = [name for name in self.chromosome_names if name in MAIN_CHROMOSOMES]
        recode = numpy.array([names.index(name) if name in MAIN_CHROMOSOMES else -1
                              for name in self.chromosome_names] or [0], dtype=numpy.int32)
        code = recode[self.chrom]
        keep = code >= 0
        kept = numpy.flatnonzero(keep)
        ids = None
        if self.ids is not None:
            new_index = numpy.cumsum(keep) - 1
            ids = {int(new_index[i]): v for i, v in self.ids.items() if keep[i]}
        table = ScanTable(self.path, self.p[keep], code[keep], names, self.pos[keep], ids,
                          self.rows, self.na)
        table.source_rows = kept if self.source_rows is None else self.source_rows[kept]
        table.rereadable = self.rereadable
        return table

    def id_of(self, rows) -> Dict[int, str]:
        """The IDs of these rows (indices into p), read again from the file
        for rows whose ID was not kept; empty without an ID column."""
        if self.ids is None:
            return {}
        missing = set(int(i) for i in rows) - set(self.ids)
        if missing and self.rereadable and os.path.isfile(self.path):
            source = {i: i if self.source_rows is None else int(self.source_rows[i]) for i in missing}
            found = read_scan(self.path, ids=set(source.values())).ids or {}
            self.ids.update({i: found[j] for i, j in source.items() if j in found})
        return {int(i): self.ids[int(i)].decode("utf-8", "replace") for i in rows if int(i) in self.ids}


def chromosome_name(name: str) -> str:
    """The name a chromosome is shown by: without a 'chr' prefix, PLINK's
    codes 23-26 and 'M' as X, Y, XY and MT."""
    if name[:3].lower() == "chr":
        name = name[3:]
    upper = name.upper()
    if upper in _ORDER_AFTER_AUTOSOMES:
        return upper
    return _CODED.get(upper, name)


def chromosome_order(name: str):
    """Sort key of a shown name: 1-22, X, Y, XY, MT, other numbers, then
    other names in text order."""
    if name.isdigit() and 1 <= int(name) <= 22:
        return (0, int(name), "")
    if name in _ORDER_AFTER_AUTOSOMES:
        return (0, _ORDER_AFTER_AUTOSOMES[name], "")
    if name.isdigit():
        return (1, int(name), "")
    return (2, 0, name)


def is_stream(path: str) -> bool:
    """Whether path is standard input, names a descriptor (/dev/stdin,
    /dev/fd/N, /proc/self/fd/N, whatever it is open on) or a pipe, terminal
    or other device that can be read only once (a FIFO)."""
    if path == STANDARD_INPUT or path.startswith(("/dev/", "/proc/")):
        return True
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _open(path: str):
    try:
        # Standard input through a descriptor of its own, which closing
        # leaves sys.stdin open.
        raw = open(os.dup(sys.stdin.fileno()) if path == STANDARD_INPUT else path, "rb")
    except OSError as error:
        raise ScanFileError("cannot open %s: %s" % (path, error.strerror or error)) from None
    if os.path.isdir(path):  # pragma: no cover - open() refuses directories on Linux
        raise ScanFileError("%s is a directory" % path)
    if raw.peek(2)[:2] == GZIP_MAGIC:
        return gzip.GzipFile(fileobj=raw, mode="rb")
    return raw


def _column(names: List[str], wanted) -> Optional[int]:
    for want in wanted:
        if want in names:
            return names.index(want)
    return None


_BLANKS = re.compile(rb"[ \t]+")
_EDGE_BLANKS = re.compile(rb"^[ \t]+|[ \t]+(?=\r?$)", re.M)


def _tabs_for_blanks(text: bytes) -> bytes:
    """Whitespace-separated lines as tab-separated ones: a run of spaces and
    tabs is one separator, and none is kept at a line's ends."""
    return _BLANKS.sub(b"\t", _EDGE_BLANKS.sub(b"", text))


class _Columns:
    def __init__(self, path, header: bytes, want_ids: bool):
        header = header.rstrip(b"\r\n")
        # No tab, but blanks between names: whitespace-separated.
        self.blank_separated = b"\t" not in header and len(header.split()) > 1
        if self.blank_separated:
            header = _tabs_for_blanks(header)
        fields = header.split(b"\t")
        self.separator = b"\t"
        names = [f.decode("utf-8", "replace").strip().lstrip("#").upper() for f in fields]
        self.count = len(names)
        self.p = _column(names, _P_NAMES)
        self.log10 = _column(names, _LOG10_NAMES)
        if self.p is None and self.log10 is None:
            shown = "".join(c if (c.isprintable() and c != "\ufffd") or c == "\t" else "?"
                            for c in header.rstrip(b"\r\n").decode("utf-8", "replace")[:120])
            raise ScanFileError("%s: line 1: no P column in the header (%s)"
                                % (path, shown.replace("\t", " ")))
        self.chrom = _column(names, _CHROM_NAMES)
        self.pos = _column(names, _POS_NAMES)
        if self.chrom is None or self.pos is None:
            self.chrom = self.pos = None
        self.id = _column(names, _ID_NAMES) if want_ids else None


class _Reader:
    def __init__(self, path: str, columns: _Columns):
        self.path = path
        self.columns = columns
        self.codes: Dict[bytes, int] = collections.defaultdict()
        self.codes.default_factory = lambda: len(self.codes)
        self.p: list = []
        self.log10: list = []
        self.chrom: list = []
        self.pos: list = []
        self.ids: Dict[int, bytes] = {}
        self.ids_wanted = None
        self.kept = 0
        self.rows = 0
        self.na = 0

    def fail(self, line: int, message: str):
        raise ScanFileError("%s: line %d: %s" % (self.path, line, message))

    def block(self, block: bytes, first_line: int):
        """Parses whole lines (block ends with a newline); first_line is the
        file's line number of the first."""
        cols = self.columns
        count = cols.count
        if cols.blank_separated:
            block = _tabs_for_blanks(block)
        buffer = numpy.frombuffer(block, dtype=numpy.uint8)
        newlines = numpy.flatnonzero(buffer == 10)
        starts = numpy.empty(len(newlines), dtype=numpy.int64)
        starts[0] = 0
        starts[1:] = newlines[:-1] + 1
        separator = cols.separator[0]
        per_line = numpy.add.reduceat((buffer == separator).view(numpy.uint8), starts, dtype=numpy.int32)
        wrong = numpy.flatnonzero(per_line != count - 1)
        if wrong.size:
            self.fail(first_line + int(wrong[0]), "%d fields, the header has %d"
                      % (int(per_line[wrong[0]]) + 1, count))
        lines = len(newlines)
        fields = block.replace(b"\n", cols.separator).split(cols.separator)
        del fields[-1]
        log10 = None
        if cols.p is not None:
            p, keep = self._p_values(fields[cols.p::count], first_line)
        if cols.log10 is not None:
            log10, log10_keep = self._p_values(fields[cols.log10::count], first_line, "-log10 P")
            if cols.p is None:
                keep = log10_keep
                with numpy.errstate(under="ignore"):
                    p = numpy.power(10.0, -log10)
        self.rows += lines
        if keep is not None:
            self.na += lines - int(keep.sum())
            p = p[keep]
            if log10 is not None:
                log10 = log10[keep]
        self.p.append(p)
        if log10 is not None:
            self.log10.append(log10)
        if cols.chrom is not None:
            chrom = numpy.fromiter(map(self.codes.__getitem__, fields[cols.chrom::count]),
                                   dtype=numpy.int32, count=lines)
            pos = self._positions(fields[cols.pos::count], first_line)
            self.chrom.append(chrom if keep is None else chrom[keep])
            self.pos.append(pos if keep is None else pos[keep])
        if cols.id is not None:
            id_text = fields[cols.id::count]
            if keep is not None:
                id_text = list(itertools.compress(id_text, keep.tolist()))
            start = self.kept
            wanted = self.ids_wanted
            if wanted is None:
                for i in numpy.flatnonzero(p <= IDS_KEPT_TO).tolist():
                    self.ids[start + i] = id_text[i]
            else:
                for i in wanted.intersection(range(start, start + len(p))):
                    self.ids[i] = id_text[i - start]
        self.kept += len(p)

    def _p_values(self, text: list, first_line: int, what: str = "P"):
        keep = None
        try:
            p = numpy.fromiter(map(float, text), dtype=numpy.float64, count=len(text))
        except ValueError:
            keep = ~numpy.fromiter(map(_NA.__contains__, text), dtype=bool, count=len(text))
            p = numpy.zeros(len(text))
            try:
                p[keep] = numpy.fromiter(map(float, itertools.compress(text, keep.tolist())),
                                         dtype=numpy.float64, count=int(keep.sum()))
                return self._checked(p, text, first_line, what), keep  # NA rows hold 0, never bad
            except ValueError:
                pass
            for i, value in enumerate(text):
                if value in _NA:
                    keep[i] = False
                    p[i] = 0.0
                    continue
                try:
                    p[i] = float(value)
                except ValueError:
                    self.fail(first_line + i, "%s is %r, not a number or NA"
                              % (what, value.decode("utf-8", "replace")[:40]))
        return self._checked(p, text, first_line, what), keep

    def _checked(self, p, text, first_line: int, what: str = "P"):
        if what == "P":
            bad = numpy.flatnonzero(~((p >= 0.0) & (p <= 1.0)))
        else:
            bad = numpy.flatnonzero(~((p >= 0.0) & (p < numpy.inf)))
        if bad.size:
            i = int(bad[0])
            self.fail(first_line + i, "%s is %r, outside %s" % (what, text[i].decode("utf-8", "replace")[:40],
                                                               "[0, 1]" if what == "P" else "[0, inf)"))
        return p

    def _positions(self, text: list, first_line: int):
        try:
            pos = numpy.fromiter(map(int, text), dtype=numpy.int64, count=len(text))
        except ValueError:
            pos = None
        if pos is not None and (pos >= 0).all():
            return pos
        for i, value in enumerate(text):
            try:
                ok = int(value) >= 0
            except ValueError:
                ok = False
            if not ok:
                self.fail(first_line + i, "POS is %r, not a position"
                          % value.decode("utf-8", "replace")[:40])
        raise AssertionError("unreachable")  # pragma: no cover

    def table(self) -> ScanTable:
        def joined(parts, dtype):
            # One column at a time, its blocks let go as it is joined.
            whole = numpy.concatenate(parts) if parts else numpy.empty(0, dtype=dtype)
            parts.clear()
            return whole

        p = joined(self.p, numpy.float64)
        log10 = joined(self.log10, numpy.float64) if self.columns.log10 is not None else None
        chrom = pos = names = None
        if self.columns.chrom is not None:
            raw_names = [name.decode("utf-8", "replace") for name in self.codes]
            shown = [chromosome_name(name) for name in raw_names]
            # Names that show the same (chr1 and 1, 23 and X) become one chromosome.
            names = sorted(set(shown), key=chromosome_order)
            index = {name: i for i, name in enumerate(names)}
            recode = numpy.array([index[name] for name in shown] or [0], dtype=numpy.int32)
            chrom = recode[joined(self.chrom, numpy.int32)]
            pos = joined(self.pos, numpy.int64)
        ids = self.ids if self.columns.id is not None else None
        return ScanTable(self.path, p, chrom, names, pos, ids, self.rows, self.na, log10)


def read_scan(path: "os.PathLike[str] | str", ids=False,
              block_bytes: int = BLOCK_BYTES) -> ScanTable:
    """Reads a scan's output file (see the module's description).

    ids: False keeps no IDs; True those of the rows with P <= IDS_KEPT_TO;
    a set of row indices (into the table's p) those rows'.

    Raises ScanFileError, whose message names the file and line, for a file
    that cannot be opened, an empty file, a header without P, a file with
    no rows, a row with the wrong number of fields, a P that is neither a
    number in [0, 1] nor NA, or a POS that is not a whole number >= 0.
    """
    path = os.fspath(path)
    stream_input = is_stream(path)
    with _open(path) as stream:
        if path == STANDARD_INPUT:
            path = "standard input"
        try:
            line_number = 1
            header = stream.readline()
            while header.startswith(b"##"):
                header = stream.readline()
                line_number += 1
            if not header.strip():
                raise ScanFileError("%s: empty file, not a scan's output" % path
                                    if line_number == 1 and not header else
                                    "%s: line %d: no header line" % (path, line_number))
            columns = _Columns(path, header, ids is not False)
            reader = _Reader(path, columns)
            if not isinstance(ids, bool):
                reader.ids_wanted = set(ids)
            next_line = line_number + 1
            rest = b""
            while True:
                data = stream.read(block_bytes)
                if not data:
                    break
                data = rest + data
                end = data.rfind(b"\n") + 1
                rest = data[end:]
                if end:
                    block = data[:end]
                    reader.block(block, next_line)
                    next_line += block.count(b"\n")
            if rest:
                reader.block(rest + b"\n", next_line)
        except (OSError, EOFError, gzip.BadGzipFile) as error:
            raise ScanFileError("%s: cannot read: %s" % (path, error)) from None
    table = reader.table()
    table.rereadable = not stream_input
    if table.rows == 0:
        raise ScanFileError("%s: a header but no rows" % path)
    return table
