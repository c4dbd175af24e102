"""BGEN files for the scan's tests, written byte by byte: the cases plink2's
exports do not make (phased data, missing samples, mixed ploidy, more than
two alleles, any bit depth, damaged files), a PLINK fileset's hard calls as
BGEN, and the .bgi index that bgenix would write for a file.
"""
import os
import sqlite3
import struct
import zlib


def _s16(text):
    data = text.encode()
    return struct.pack("<H", len(data)) + data


def _s32(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def pack_bits(values, bits):
    """Little-endian bit packing, as layout 2 stores probabilities."""
    acc, held, out = 0, 0, bytearray()
    for value in values:
        acc |= value << held
        held += bits
        while held >= 8:
            out.append(acc & 255)
            acc >>= 8
            held -= 8
    if held:
        out.append(acc & 255)
    return bytes(out)


class Variant:
    """One variant.  `calls` per sample: None (missing) or a tuple of the
    stored integer values: layout 1 (P11, P12, P22) over 32768; layout 2
    unphased (P11, P12) or phased (hap1 P(1), hap2 P(1)) over 2^bits - 1,
    and one value for a haploid sample."""

    def __init__(self, chromosome, position, rsid, calls, alleles=("A", "G"), phased=False, bits=8):
        self.chromosome, self.position, self.rsid = chromosome, position, rsid
        self.calls, self.alleles, self.phased, self.bits = calls, alleles, phased, bits


def genotype_data(variant, samples, layout):
    if layout == 1:
        return b"".join(struct.pack("<HHH", *(c or (0, 0, 0))) for c in variant.calls)
    k = len(variant.alleles)
    ploidy, values = bytearray(), []
    for call in variant.calls:
        if call is None:
            ploidy.append(0x82)
            values += [0] * (2 * (k - 1) if variant.phased else (k * (k + 1) // 2 - 1))
        else:
            ploidy.append(len(call) if k == 2 else 2)
            values += list(call)
    plain = [p & 63 for p in ploidy]
    return (struct.pack("<IHBB", samples, k, min(plain), max(plain)) + bytes(ploidy) +
            bytes([1 if variant.phased else 0, variant.bits]) + pack_bits(values, variant.bits))


def write_bgen(path, sample_ids, variants, layout=2, compression=1, with_ids=True, magic=b"bgen",
               layout_flag=None, free_data=b""):
    """Writes a BGEN file; compression 0 (none) or 1 (zlib)."""
    n = len(sample_ids)
    flags = compression | ((layout if layout_flag is None else layout_flag) << 2) | ((1 << 31) if with_ids else 0)
    header = struct.pack("<I", 20 + len(free_data)) + struct.pack("<II", len(variants), n) + magic + free_data
    header += struct.pack("<I", flags)
    ids = b""
    if with_ids:
        body = b"".join(_s16(s) for s in sample_ids)
        ids = struct.pack("<II", 8 + len(body), n) + body
    out = bytearray(struct.pack("<I", len(header) + len(ids))) + header + ids
    for v in variants:
        if layout == 1:
            out += struct.pack("<I", n)
        out += _s16(v.rsid + "_id") + _s16(v.rsid) + _s16(v.chromosome) + struct.pack("<I", v.position)
        if layout == 2:
            out += struct.pack("<H", len(v.alleles))
        out += b"".join(_s32(a) for a in v.alleles)
        data = genotype_data(v, n, layout)
        if compression == 0:
            out += data if layout == 1 else struct.pack("<I", len(data)) + data
        else:
            packed = zlib.compress(data)
            out += (struct.pack("<I", len(packed)) + packed if layout == 1
                    else struct.pack("<II", len(packed) + 4, len(data)) + packed)
    with open(path, "wb") as f:
        f.write(out)


def write_sample_file(path, sample_ids, sexes=None, phenotypes=None):
    """Oxford .sample (the original form); phenotypes 1 case, 0 control, None missing."""
    with open(path, "w") as f:
        f.write("ID_1 ID_2 missing sex phenotype\n0 0 0 D B\n")
        for i, sample in enumerate(sample_ids):
            sex = sexes[i] if sexes else 0
            pheno = "NA" if not phenotypes or phenotypes[i] is None else phenotypes[i]
            f.write("%s %s 0 %s %s\n" % (sample, sample, sex, pheno))


def variant_blocks(path):
    """(chromosome, position, rsid, alleles, offset, size) of every block."""
    data = open(path, "rb").read()
    offset, header_length, count, n = struct.unpack("<IIII", data[:16])
    flags = struct.unpack("<I", data[header_length:header_length + 4])[0]
    layout, compression = (flags >> 2) & 15, flags & 3
    p = 4 + offset
    blocks = []

    def s16():
        nonlocal p
        length = struct.unpack("<H", data[p:p + 2])[0]
        text = data[p + 2:p + 2 + length].decode()
        p += 2 + length
        return text

    for _ in range(count):
        start = p
        if layout == 1:
            p += 4
        s16()
        rsid, chromosome = s16(), s16()
        position = struct.unpack("<I", data[p:p + 4])[0]
        p += 4
        k = 2
        if layout == 2:
            k = struct.unpack("<H", data[p:p + 2])[0]
            p += 2
        alleles = []
        for _ in range(k):
            length = struct.unpack("<I", data[p:p + 4])[0]
            alleles.append(data[p + 4:p + 4 + length].decode())
            p += 4 + length
        if layout == 1 and compression == 0:
            p += 6 * n
        else:
            p += 4 + struct.unpack("<I", data[p:p + 4])[0]
        blocks.append((chromosome, position, rsid, alleles, start, p - start))
    return blocks


def write_bgi(bgen_path, index_path=None):
    """The index bgenix writes: Variant (WITHOUT ROWID) and Metadata."""
    index_path = index_path or bgen_path + ".bgi"
    if os.path.exists(index_path):
        os.remove(index_path)
    db = sqlite3.connect(index_path)
    db.execute("CREATE TABLE Metadata (filename TEXT NOT NULL, file_size INT NOT NULL, last_write_time INT NOT NULL,"
               " first_1000_bytes BLOB NOT NULL, index_creation_time INT NOT NULL)")
    db.execute("CREATE TABLE Variant (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT NULL,"
               " number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL,"
               " file_start_position INT NOT NULL, size_in_bytes INT NOT NULL,"
               " PRIMARY KEY (chromosome, position, rsid, allele1, allele2, file_start_position))"
               " WITHOUT ROWID")
    with open(bgen_path, "rb") as f:
        head = f.read(1000)
    db.execute("INSERT INTO Metadata VALUES (?, ?, ?, ?, ?)",
               (os.path.basename(bgen_path), os.path.getsize(bgen_path), int(os.path.getmtime(bgen_path)), head, 0))
    for chromosome, position, rsid, alleles, start, size in variant_blocks(bgen_path):
        db.execute("INSERT INTO Variant VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   (chromosome, position, rsid, len(alleles), alleles[0], alleles[1] if len(alleles) > 1 else None,
                    start, size))
    db.commit()
    db.close()


def read_bed(prefix):
    """(fam rows, bim rows, per variant the A1 copies per person or None)."""
    fam = [line.split() for line in open(prefix + ".fam")]
    bim = [line.split() for line in open(prefix + ".bim")]
    data = open(prefix + ".bed", "rb").read()[3:]
    per = (len(fam) + 3) // 4
    codes = {0: 2, 1: None, 2: 1, 3: 0}
    genotypes = [[codes[(data[v * per + i // 4] >> (2 * (i % 4))) & 3] for i in range(len(fam))]
                 for v in range(len(bim))]
    return fam, bim, genotypes


def fileset_as_bgen(prefix, bgen_path, sample_path, compression=1):
    """A fileset's hard calls as an 8-bit BGEN v1.2 with REF (the .bim's A2)
    first, and its .sample with the .fam's sexes and phenotypes: read with
    ref-first, its rows are the fileset's."""
    fam, bim, genotypes = read_bed(prefix)
    ids = [p[1] for p in fam]
    variants = []
    for row, calls in zip(bim, genotypes):
        # Allele 1 is REF (A2): P(11) is the probability of no A1.
        probs = [None if c is None else {0: (255, 0), 1: (0, 255), 2: (0, 0)}[c] for c in calls]
        variants.append(Variant(row[0], int(row[3]), row[1], probs, alleles=(row[5], row[4])))
    write_bgen(bgen_path, ids, variants, compression=compression)
    phenotypes = [{"2": 1, "1": 0}.get(p[5]) for p in fam]
    write_sample_file(sample_path, ids, [p[4] for p in fam], phenotypes)
