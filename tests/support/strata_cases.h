// Strata written as the stratified tests' tables list them, and shown as a
// failure message prints them.
#ifndef TESMORA_TEST_SUPPORT_STRATA_CASES_H
#define TESMORA_TEST_SUPPORT_STRATA_CASES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tesmora.h"

namespace tesmora_test {

inline tesmora_stratum diploid(int32_t a1, int32_t h1, int32_t b1, int32_t a2, int32_t h2, int32_t b2) {
  return {{a1, h1, b1, a2, h2, b2}, 2};
}
inline tesmora_stratum haploid(int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
  return {{a1, 0, b1, a2, 0, b2}, 1};
}

// "ploidy:AA/AB/BB,AA/AB/BB" per stratum, space-separated.
inline std::string show(const std::vector<tesmora_stratum> &strata) {
  std::string text;
  for (const tesmora_stratum &s : strata) {
    char item[128];
    std::snprintf(item, sizeof item, "%s%d:%d/%d/%d,%d/%d/%d", text.empty() ? "" : " ", s.ploidy, s.counts[0],
                  s.counts[1], s.counts[2], s.counts[3], s.counts[4], s.counts[5]);
    text += item;
  }
  return text;
}

}  // namespace tesmora_test

#endif
