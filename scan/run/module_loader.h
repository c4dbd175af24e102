// Loads the tesmora module at run time through the platform's loader and
// resolves its entry points.  The one place that knows about dlopen and
// LoadLibrary.
#ifndef TESMORA_SCAN_MODULE_LOADER_H
#define TESMORA_SCAN_MODULE_LOADER_H

#include <stdint.h>

#include <string>

namespace tesmora_host {

using TestFunction = double (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using TableFunction = const double *(*)(int32_t, const char *);
using ByReferenceFunction = void (*)(const int32_t *, const int32_t *, const int32_t *,
                                     const int32_t *, const int32_t *, const int32_t *,
                                     double *);
using InstructionSetFunction = const char *(*)(void);

struct Module {
  void *handle = nullptr;
  TestFunction test = nullptr;
  TableFunction table = nullptr;
  ByReferenceFunction by_reference = nullptr;
  // tesmora_allele_test, the test without the table's size limit; null for
  // a module that predates it.
  TestFunction allele_test = nullptr;
  // tesmora_instruction_set, naming the build of the sums in use; null for
  // a module that predates it.
  InstructionSetFunction instruction_set = nullptr;
  // tesmora_allele_test_ex and tesmora_hwe_test, as the loader found them
  // (cast to their tesmora.h types by the caller); null for a module that
  // predates them.
  void *allele_test_ex = nullptr;
  void *hwe_test = nullptr;
  void *strata_test = nullptr;  // tesmora_strata_test, likewise
};

// The module's file name as the loader looks it up by name on this platform.
const char *default_module_name();

// Loads `name_or_path` (a bare name is searched for as the loader does) and
// resolves the three classic exports, which every module has, and
// tesmora_allele_test, tesmora_instruction_set, tesmora_allele_test_ex and tesmora_hwe_test
// where they are there.  On failure returns false and says why in
// `error`; `module` is then left empty.
bool load_module(const std::string &name_or_path, Module &module, std::string &error);

// The file the loaded module came from, as the loader found it; empty when
// it cannot say.
std::string module_path(const Module &module);

void unload_module(Module &module);

}  // namespace tesmora_host

#endif
