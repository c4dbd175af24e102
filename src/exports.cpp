// The module boundary: the by-reference entry, the name of the build in use
// and the Windows load hook.
#include "row_tail_sum.h"
#include "tesmora.h"

extern "C" void newtesmora(const int32_t *group1AA, const int32_t *group1AB,
                           const int32_t *group1BB, const int32_t *group2AA,
                           const int32_t *group2AB, const int32_t *group2BB,
                           double *pValue) {
  *pValue = approximatePearsonAllelicExactTestOnGenotypicData(
      *group1AA, *group1AB, *group1BB, *group2AA, *group2AB, *group2BB);
}

extern "C" const char *tesmora_instruction_set(void) { return tesmora::row_steps_instruction_set(); }

#if defined(_WIN32)
#include <windows.h>

// The library needs no set-up or clean-up of its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
