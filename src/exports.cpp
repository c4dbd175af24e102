// The module boundary: the by-reference entry and the Windows load hook.
#include "tesmora.h"

extern "C" void newtesmora(const int32_t *group1AA, const int32_t *group1AB,
                           const int32_t *group1BB, const int32_t *group2AA,
                           const int32_t *group2AB, const int32_t *group2BB,
                           double *pValue) {
  *pValue = approximatePearsonAllelicExactTestOnGenotypicData(
      *group1AA, *group1AB, *group1BB, *group2AA, *group2AB, *group2BB);
}

#if defined(_WIN32)
#include <windows.h>

// The library needs no set-up or clean-up of its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
