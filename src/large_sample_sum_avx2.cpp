// The larger samples' summation built for x86 processors with AVX2; see
// large_sample_sum.h.
#include "large_sample_sum.h"

#if TESMORA_AVX2_SUM
#define TESMORA_SUM_FOR_AVX2
#include "large_sample_sum.cpp"
#endif
