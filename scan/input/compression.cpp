/*
 * Tells a compression format from a file's leading bytes and words the refusal of a file that
 * cannot be read. compression_of turns the bytes into a Compression value; the other functions
 * turn that value into a name, a shell command or a whole message. Nothing is kept between calls.
 */
#include "input/compression.h"

#include <cstring>

namespace tesmora_scan {

Compression compression_of(const unsigned char *b, size_t size) {
  // The size is tested first, so a short file is never compared past its end.
  const auto starts = [&](const char *magic, size_t length) {
    return size >= length && std::memcmp(b, magic, length) == 0;
  };
  if (size >= 2 && b[0] == 0x1f && b[1] == 0x8b) {
    // BGZF: gzip with FEXTRA and a BC subfield first, as bgzip writes it.
    if (size >= 16 && (b[3] & 4) != 0 && b[12] == 'B' && b[13] == 'C') return Compression::kBgzf;
    return Compression::kGzip;
  }
  // The literal is split because \xfd7 would be read as one hex escape, and the length is given
  // because the magic ends in a zero byte.
  if (starts("\xfd" "7zXZ\0", 6)) return Compression::kXz;
  if (starts("BZh", 3) && size >= 4 && b[3] >= '1' && b[3] <= '9') return Compression::kBzip2;
  if (starts("\x28\xb5\x2f\xfd", 4)) return Compression::kZstd;
  if (starts("\x04\x22\x4d\x18", 4)) return Compression::kLz4;
  if (starts("PK\x03\x04", 4)) return Compression::kZip;
  if (starts("7z\xbc\xaf\x27\x1c", 6)) return Compression::kSevenZip;
  return Compression::kNone;
}

const char *compression_name(Compression compression) {
  switch (compression) {
    case Compression::kNone: return "";
    case Compression::kBgzf: return "BGZF (bgzip)";
    case Compression::kGzip: return "gzip";
    case Compression::kXz: return "xz";
    case Compression::kBzip2: return "bzip2";
    case Compression::kZstd: return "zstd";
    case Compression::kLz4: return "lz4";
    case Compression::kZip: return "zip";
    case Compression::kSevenZip: return "7z";
  }
  return "";
}

const char *decompressor_of(Compression compression) {
  // Indexed by the enum's value, so the entries must keep the order of Compression.
  static const char *const kDecompressor[] = {"cat", "zcat", "zcat", "xz -dc", "bzip2 -dc", "zstd -dc",
                                              "lz4 -dc", "unzip -p", "7z x -so"};
  return kDecompressor[static_cast<int>(compression)];
}

std::string unsupported_compression_message(const std::string &path, Compression compression,
                                            const std::string &what) {
  const char *decompress = decompressor_of(compression);
  return path + ": compressed with " + compression_name(compression) + ", which " + what +
         " cannot be read in; recompress it with bgzip (" + decompress + " " + path + " | bgzip > FILE.gz)";
}

}  // namespace tesmora_scan
