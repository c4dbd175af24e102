#include "common/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#define TESMORA_WRITE _write
#define TESMORA_UNLINK _unlink
#else
#include <unistd.h>
#define TESMORA_WRITE write
#define TESMORA_UNLINK unlink
#endif

namespace tesmora_scan {

namespace {

enum State : int { kNoTemporary, kTemporary, kPublishing, kInterrupted };

std::atomic<int> g_state{kNoTemporary};
std::atomic<int> g_signal_during_publish{0};
std::atomic<bool> g_in_place{false};
char g_temporary[4096];
char g_temporary_index[4100];  // the tabix index a bgzipped output builds beside it
// A temporary directory rather than a file: g_temporary names it, and
// g_directory_files how many files DIR/K (and DIR/K.tbi, DIR/K-meta.yaml, DIR/K.p,
// DIR/K.pooled.p) it may hold.
bool g_temporary_is_directory = false;
unsigned long g_directory_files = 0;
char g_directory_entry[4200];
// A directory of P values that a λ spilled beside an output of its own
// (the long table's), DIR/K.p and DIR/K.pooled.p for K below g_spill_files:
// removed with the output's temporary.
std::atomic<bool> g_spill_set{false};
char g_spill_directory[4096];
unsigned long g_spill_files = 0;
char g_spill_entry[4200];
bool g_stderr_is_terminal = false;

const char *name_of(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
#endif
    default: return "a signal";
  }
}

// Prepared for each signal and each kind of output before any can arrive.
char g_messages[2][4][96];

int message_slot(int signal_number) {
  switch (signal_number) {
    case SIGINT: return 0;
    case SIGTERM: return 1;
#if !defined(_WIN32)
    case SIGHUP: return 2;
#endif
    default: return 3;
  }
}

void prepare_messages() {
  const int signals[4] = {SIGINT, SIGTERM,
#if defined(_WIN32)
                          0,
#else
                          SIGHUP,
#endif
                          0};
  for (int in_place = 0; in_place < 2; ++in_place)
    for (int k = 0; k < 4; ++k) {
      char *line = g_messages[in_place][k];
      std::strcpy(line, "tesmora-scan: interrupted by ");
      std::strcat(line, signals[k] != 0 ? name_of(signals[k]) : "a signal");
      std::strcat(line, in_place ? "; the output is incomplete" : "; no output written");
    }
}

// Only what a signal handler may call: the names are built in a fixed
// buffer, digit by digit.  Removes DIR/K with the suffixes given (the
// empty one for DIR/K itself) for K below `files`, then DIR.
void remove_numbered_files(const char *directory, unsigned long files, char *entry,
                           std::initializer_list<const char *> suffixes) {
  const size_t length = std::strlen(directory);
  std::memcpy(entry, directory, length);
  entry[length] = '/';
  for (unsigned long k = 0; k < files; ++k) {
    char digits[24];
    size_t count = 0;
    unsigned long value = k;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char *name = entry + length + 1;
    for (size_t d = 0; d < count; ++d) name[d] = digits[count - 1 - d];
    for (const char *suffix : suffixes) {
      std::memcpy(name + count, suffix, std::strlen(suffix) + 1);
      TESMORA_UNLINK(entry);
    }
  }
#if defined(_WIN32)
  _rmdir(directory);
#else
  rmdir(directory);
#endif
}

void remove_spill_directory() {
  if (g_spill_set.exchange(false))
    remove_numbered_files(g_spill_directory, g_spill_files, g_spill_entry, {".p", ".pooled.p"});
}

void remove_temporary_directory() {
  // The P values a trait's λ spilled are DIR/K.p, and with --strata its
  // pooled counts' λ DIR/K.pooled.p.
  remove_numbered_files(g_temporary, g_directory_files, g_directory_entry,
                        {"", ".tbi", "-meta.yaml", ".p", ".pooled.p"});
}

void on_signal(int signal_number) {
  int expected = kTemporary;
  if (!g_state.compare_exchange_strong(expected, kInterrupted)) {
    if (expected == kPublishing) {
      // The rename is under way: let it finish, and the scan report it.
      g_signal_during_publish.store(signal_number);
      return;
    }
  } else if (g_temporary_is_directory) {
    remove_temporary_directory();
  } else {
    TESMORA_UNLINK(g_temporary);
    TESMORA_UNLINK(g_temporary_index);
  }
  remove_spill_directory();
#if !defined(_WIN32)
  if (signal_number == SIGPIPE) _exit(128 + SIGPIPE);
#endif
  const char *line = g_messages[g_in_place.load() ? 1 : 0][message_slot(signal_number)];
  // On a terminal the line starts at the left margin, over a progress line.
  if (g_stderr_is_terminal) (void)!TESMORA_WRITE(2, "\r", 1);
  (void)!TESMORA_WRITE(2, line, static_cast<unsigned>(std::strlen(line)));
  (void)!TESMORA_WRITE(2, "\n", 1);
  _exit(128 + signal_number);
}

}  // namespace

void install_interrupt_handlers() {
  prepare_messages();
#if defined(_WIN32)
  g_stderr_is_terminal = _isatty(2) != 0;
#else
  g_stderr_is_terminal = isatty(2) != 0;
#endif
#if defined(_WIN32)
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
#else
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigfillset(&action.sa_mask);  // one handler at a time
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller ignores (nohup's SIGHUP) stays ignored, except
    // SIGPIPE: ignored, it would turn a closed reader into write errors.
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN &&
        signal_number != SIGPIPE)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

bool set_interrupt_temporary(const char *path) {
  if (path == nullptr) {
    g_state.store(kNoTemporary);
    return true;
  }
  if (std::strlen(path) >= sizeof g_temporary) return false;
  g_state.store(kNoTemporary);
  g_temporary_is_directory = false;
  std::strcpy(g_temporary, path);
  std::strcpy(g_temporary_index, path);
  std::strcat(g_temporary_index, ".tbi");
  g_state.store(kTemporary);
  return true;
}

bool set_interrupt_temporary_directory(const char *directory, unsigned long files) {
  if (directory == nullptr) {
    g_state.store(kNoTemporary);
    return true;
  }
  if (std::strlen(directory) >= sizeof g_temporary) return false;
  g_state.store(kNoTemporary);
  std::strcpy(g_temporary, directory);
  g_temporary_is_directory = true;
  g_directory_files = files;
  g_state.store(kTemporary);
  return true;
}

bool set_interrupt_spill_directory(const char *directory, unsigned long files) {
  g_spill_set.store(false);
  if (directory == nullptr) return true;
  if (std::strlen(directory) >= sizeof g_spill_directory) return false;
  std::strcpy(g_spill_directory, directory);
  g_spill_files = files;
  g_spill_set.store(true);
  return true;
}

void set_interrupt_writes_in_place(bool in_place) { g_in_place.store(in_place); }

bool begin_publish() {
  g_signal_during_publish.store(0);
  int expected = kTemporary;
  if (g_state.compare_exchange_strong(expected, kPublishing)) return true;
  if (expected != kInterrupted) return true;
  // A handler on another thread has removed the temporary and is ending
  // the process; publishing now would leave an output it says is not there.
  for (;;) {
#if defined(_WIN32)
    Sleep(1000);
#else
    pause();
#endif
  }
}

int end_publish() {
  g_state.store(kNoTemporary);
  return g_signal_during_publish.exchange(0);
}

const char *signal_name(int signal_number) { return name_of(signal_number); }

}  // namespace tesmora_scan
