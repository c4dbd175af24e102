// TESMORA_SANITIZED is defined when this file is built with AddressSanitizer
// or ThreadSanitizer, whose runtimes then serve the heap and the reports.
#ifndef TESMORA_TESTS_SANITIZED_H
#define TESMORA_TESTS_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESMORA_SANITIZED 1
#endif
#endif

#ifdef TESMORA_SANITIZED
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#endif
