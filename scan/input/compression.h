// Telling compressed input by its first bytes, so that a file this scan
// cannot read is refused with one line that names its compression, before
// a reader makes nonsense of it (or, for htslib and xz, aborts).
#ifndef TESMORA_SCAN_COMPRESSION_H
#define TESMORA_SCAN_COMPRESSION_H

#include <stddef.h>

#include <string>

namespace tesmora_scan {

enum class Compression { kNone, kBgzf, kGzip, kXz, kBzip2, kZstd, kLz4, kZip, kSevenZip };

// From the first bytes of a file (at least 18 for BGZF to be told from gzip).
Compression compression_of(const unsigned char *bytes, size_t size);

// "xz", "bzip2", "zstd"...; "" for kNone.
const char *compression_name(Compression compression);

// The command that writes such a file out decompressed ("xz -dc", "zcat").
const char *decompressor_of(Compression compression);

// The one-line refusal of a file in a compression that `what` (such as "a
// VCF") cannot be read in: names it and says how to recompress with bgzip.
std::string unsupported_compression_message(const std::string &path, Compression compression,
                                            const std::string &what);

}  // namespace tesmora_scan

#endif
