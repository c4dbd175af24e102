/*
 * Opens the shared library, looks up its entry points by name and hands them back as typed
 * function pointers in a Module. Two sets of small wrappers, one per platform, hide the system
 * loader, so the code below them is almost the same everywhere. The pointers in a Module are valid
 * only until unload_module closes its handle.
 */
#include "run/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr
#endif
#include <dlfcn.h>
#endif

namespace tesmora_host {

namespace {

#if defined(_WIN32)
void *open_library(const std::string &name, std::string &error) {
  HMODULE h = LoadLibraryA(name.c_str());
  if (h == nullptr) error = "cannot load " + name + " (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void *>(h);
}
void *find_symbol(void *handle, const char *symbol) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), symbol));
}
void close_library(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *open_library(const std::string &name, std::string &error) {
  // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first call
  // in mid-scan.
  void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror clears its message once read, so it is called once and kept.
    const char *why = dlerror();
    error = why != nullptr ? why : "cannot load " + name;
  }
  return h;
}
void *find_symbol(void *handle, const char *symbol) { return dlsym(handle, symbol); }
void close_library(void *handle) { dlclose(handle); }
#endif

// Converting an object pointer to a function pointer is how both loaders
// hand back code addresses.
template <typename Function>
bool resolve(void *handle, const char *symbol, Function &out, std::string &error) {
  void *address = find_symbol(handle, symbol);
  if (address == nullptr) {
    error = std::string("the module does not export ") + symbol;
    return false;
  }
  out = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

const char *default_module_name() {
#if defined(_WIN32)
  return "tesmora.dll";
#elif defined(__APPLE__)
  return "libtesmora.1.dylib";
#else
  return "libtesmora.so.1";
#endif
}

bool load_module(const std::string &name_or_path, Module &module, std::string &error) {
  // Overwrites any handle already held without closing it; unload a loaded Module before reusing
  // it.
  module = Module{};
  void *handle = open_library(name_or_path, error);
  if (handle == nullptr) return false;
  Module loaded;
  loaded.handle = handle;
  // The first missing export ends the chain, so `error` names that one.
  if (!resolve(handle, "approximatePearsonAllelicExactTestOnGenotypicData", loaded.test, error) ||
      !resolve(handle, "init_table_of_log_factorial", loaded.table, error) ||
      !resolve(handle, "newtesmora", loaded.by_reference, error)) {
    close_library(handle);
    return false;
  }
  // From here on a missing export is no failure: the pointer stays null and `error` is untouched.
  loaded.allele_test = reinterpret_cast<TestFunction>(find_symbol(handle, "tesmora_allele_test"));
  loaded.instruction_set =
      reinterpret_cast<InstructionSetFunction>(find_symbol(handle, "tesmora_instruction_set"));
  loaded.allele_test_ex = find_symbol(handle, "tesmora_allele_test_ex");
  loaded.hwe_test = find_symbol(handle, "tesmora_hwe_test");
  loaded.strata_test = find_symbol(handle, "tesmora_strata_test");
  module = loaded;
  return true;
}

std::string module_path(const Module &module) {
  if (module.handle == nullptr) return "";
#if defined(_WIN32)
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module.handle), path, sizeof path);
  // A truncated path returns the full buffer size, MAX_PATH + 1, and so gives an empty string.
  return length > 0 && length <= MAX_PATH ? std::string(path, length) : std::string();
#else
  Dl_info info;
  // dladdr needs an address inside the library, which the handle is not.
  if (dladdr(reinterpret_cast<void *>(module.test), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
#endif
}

void unload_module(Module &module) {
  if (module.handle != nullptr) close_library(module.handle);
  // Clearing the handle makes a second call harmless, but copies of the Module keep dangling
  // pointers.
  module = Module{};
}

}  // namespace tesmora_host
