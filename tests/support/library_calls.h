// How the tests call the library, and the line it writes when it refuses a
// sample beyond its table.
#ifndef TESMORA_TESTS_LIBRARY_CALLS_H
#define TESMORA_TESTS_LIBRARY_CALLS_H

#include <cmath>
#include <cstring>
#include <string>

#include "central_range.h"
#include "tesmora.h"

namespace tesmora_test {

inline double p_value(const Sextet &s) {
  return approximatePearsonAllelicExactTestOnGenotypicData(s.g1AA, s.g1AB, s.g1BB, s.g2AA,
                                                           s.g2AB, s.g2BB);
}

inline double unlimited_p_value(const Sextet &s) {
  return tesmora_allele_test(s.g1AA, s.g1AB, s.g1BB, s.g2AA, s.g2AB, s.g2BB);
}

// The refusal for `caller` asking for entry n, newline included.
inline std::string refusal_message(const std::string &caller, long long n) {
  return "[ called by " + caller + "]:log factorial needed too high (n=" + std::to_string(n) +
         ") for precomputed table, increase the TABLE_OF_LOG_FACTORIALS_SIZE #define value "
         "!!!!!!!!!\n";
}

// The first entry of a log-factorial table that is not, to the bit, the
// running sum log(1) + ... + log(k) in double precision; -1 when all are.
inline int first_entry_off_running_sum(const double *table) {
  double sum = 0.0;
  for (int k = 0; k < TABLE_OF_LOG_FACTORIALS_SIZE; ++k) {
    if (k > 0) sum = std::log(static_cast<double>(k)) + sum;
    if (std::memcmp(&table[k], &sum, sizeof sum) != 0) return k;
  }
  return -1;
}

}  // namespace tesmora_test

#endif
