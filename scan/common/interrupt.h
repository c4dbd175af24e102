// Signals that end a scan early.  SIGINT (Ctrl-C), SIGTERM (schedulers,
// `timeout`) and SIGHUP (a closed terminal) remove the output's temporary
// file, print one line and end the process with 128 + the signal number.
// SIGPIPE, a reader of standard output that went away (`| head`), ends it
// quietly with 141, as the shell expects of a pipeline's writer.
//
// Everything the handler touches is fixed in advance: it only unlinks a
// name copied here beforehand, writes a prepared line and calls _exit, so it
// may run on any thread at any moment.
#ifndef TESMORA_SCAN_INTERRUPT_H
#define TESMORA_SCAN_INTERRUPT_H

namespace tesmora_scan {

// Installs the handlers; once, at the start of main.
void install_interrupt_handlers();

// The temporary file an interrupted scan removes (with the tabix index
// PATH.tbi a bgzipped output builds beside it), or none (nullptr).  A name
// too long to keep is an error the caller reports (returns false).
bool set_interrupt_temporary(const char *path);

// The temporary directory of a scan's several outputs, which an interrupted
// scan removes with the files it holds: DIR/K, DIR/K.tbi, DIR/K-meta.yaml,
// DIR/K.p and DIR/K.pooled.p for K from 0 to files - 1, the only names
// written there.  Replaces any temporary file set before; nullptr for none.
// A name too long to keep returns false.
bool set_interrupt_temporary_directory(const char *directory, unsigned long files);

// A directory of P values a λ spills beside an output that has no
// temporary directory of its own (the long table): DIR/K.p and
// DIR/K.pooled.p for K from 0 to files - 1 and the directory are removed
// by an interrupted scan, whatever its output.  Independent of the
// temporary above; nullptr for none.  A name too long to keep returns
// false.
bool set_interrupt_spill_directory(const char *directory, unsigned long files);

// Whether rows have gone to standard output (or a device written in
// place), so that an interruption says the output is incomplete rather
// than that none was written.
void set_interrupt_writes_in_place(bool in_place);

// Brackets the rename that publishes the output.  A signal arriving in
// between waits for end_publish(), which returns that signal (0 for none):
// the output is then complete, and the caller reports the interruption.
// begin_publish() does not return when a signal has already removed the
// temporary (the handler is ending the process); it returns true otherwise.
bool begin_publish();
int end_publish();

// "SIGINT", "SIGTERM", "SIGHUP"...
const char *signal_name(int signal_number);

}  // namespace tesmora_scan

#endif
