// Counts of the work the exact test does, for measuring how its cost grows.
// Compiled in only when TESMORA_WALK_COUNTERS is defined (the benchmark
// tools build such a copy); the library proper has none.
#ifndef TESMORA_WALK_COUNTERS_H
#define TESMORA_WALK_COUNTERS_H

#ifdef TESMORA_WALK_COUNTERS
struct TesmoraWalkCounters {
  long long rows;      // rows visited
  long long tables;    // tables summed one by one (small samples, and each tail's first row)
  long long restarts;  // tails walked again from a higher first row
};
extern "C" TesmoraWalkCounters tesmora_walk_counters;
#define TESMORA_COUNT(what, n) (tesmora_walk_counters.what += (n))
#else
#define TESMORA_COUNT(what, n) ((void)0)
#endif

#endif
