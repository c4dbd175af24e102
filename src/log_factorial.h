// Internal view of the log-factorial table, shared by the exact test and the
// exported accessor.
#ifndef TESMORA_LOG_FACTORIAL_H
#define TESMORA_LOG_FACTORIAL_H

#include <stdint.h>

namespace tesmora {

// The table for a caller that will read entries 0 .. n, or nullptr (with the
// diagnostic line on standard error) when n lies beyond the table.  Takes a
// 64-bit n so that the test can report sample sizes beyond 32 bits as they are.
const double *log_factorial_table(int64_t n, const char *caller);

}  // namespace tesmora

#endif
