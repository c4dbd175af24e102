"""Counted checks and commands that must exit as expected, for the scan's
Python tests."""

import subprocess
import sys


class Checks:
    """Counts failed checks, printing each, so that one run reports them all."""

    def __init__(self):
        self.failures = 0

    def check(self, ok, what):
        if not ok:
            print("FAIL: " + what)
            self.failures += 1
        return ok

    def verdict(self, suite):
        """The test's exit status, with a closing line."""
        if self.failures:
            print("%d check(s) failed" % self.failures)
            return 1
        print("%s: all checks passed" % suite)
        return 0


def run(command, expect=0, **kwargs):
    """Runs command, capturing its text output; any exit status but expect ends the test."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != expect:
        sys.exit("FAIL: %s exited with %d, not %d:\n%s" % (" ".join(command), result.returncode, expect,
                                                             result.stderr))
    return result


def run_main(main, usage):
    """Calls main with the command line's arguments, or exits with usage if their number is off."""
    wanted = main.__code__.co_argcount
    if len(sys.argv) != wanted + 1:
        sys.exit(usage)
    sys.exit(main(*sys.argv[1:]))
