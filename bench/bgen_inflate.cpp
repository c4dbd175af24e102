// The floor of a BGEN scan: the seconds that walking a file's variant
// blocks and decompressing every genotype block take on THREADS threads,
// with nothing decoded or tested.  scripts/bench-bgen.sh sets the scan's
// time beside it.
//
//   bgen_inflate FILE THREADS
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/scan_common.h"
#include "input/bgen_blocks.h"

using namespace tesmora_scan;

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bgen_inflate FILE THREADS\n");
    return 2;
  }
  const std::string path = argv[1];
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const uint8_t *data = static_cast<const uint8_t *>(mapped);
  try {
    const BgenHeader header = parse_bgen_header(data, size, path);
    // The reader's walk, as the scan's, then the decompression shared out.
    std::vector<BgenVariant> variants(header.variants);
    uint64_t offset = header.first_variant;
    for (BgenVariant &variant : variants) offset = parse_bgen_variant(data, size, offset, header, path, "", variant);
    const BgenDecoder decoder(header, HardCallRule(0.1), false);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> checksum{0};
    const auto work = [&]() {
      std::vector<uint8_t> scratch;
      uint64_t sum = 0;
      for (size_t k; (k = next.fetch_add(1)) < variants.size();) {
        // The decoder's own decompression, and one byte of what it made
        // read so that nothing is optimised away.
        size_t out = 0;
        const uint8_t *genotypes = decoder.decompress(data, variants[k], scratch, out, path);
        sum += out > 0 ? genotypes[out / 2] : 0;
      }
      checksum += sum;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread &t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    std::fprintf(stderr, "bgen_inflate: %u variants, checksum %llu\n", header.variants,
                 static_cast<unsigned long long>(checksum.load()));
  } catch (const ScanError &e) {
    std::fprintf(stderr, "bgen_inflate: %s\n", e.what());
    return 1;
  }
  return 0;
}
