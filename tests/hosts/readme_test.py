"""Runs the code blocks of a documentation page (docs/hosts.md) as written.

usage: python3 readme_test.py PAGE SOURCE_DIR BUILD_DIR

The blocks run in order in a scratch directory where `build` is the build tree
and `examples` the source tree's examples; `/opt/tesmora` stands for a scratch
install prefix.  sh blocks run under bash, python blocks under this
interpreter, r blocks under Rscript; cmake blocks must appear verbatim in
examples/c/CMakeLists.txt.  A block whose tool is missing is skipped and
named, and with CI=true that is a failure.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PREFIX_IN_README = "/opt/tesmora"


def blocks(page):
    return re.findall(r"^```(\w+)\n(.*?)^```$", open(page).read(), flags=re.S | re.M)


def tools_for(lang, code):
    tools = {"sh": ["bash"], "r": ["Rscript"]}.get(lang, [])
    for tool in ("Rscript", "pkg-config", "cmake", "cc", "python3"):
        if re.search(r"(^|[\s$(])%s\b" % re.escape(tool), code):
            tools.append(tool)
    return tools


def main(page, source_dir, build_dir):
    found = blocks(page)
    if not found:
        print("FAIL: no code blocks in %s" % page)
        return 1
    failures, skipped = 0, []
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.abspath(build_dir), os.path.join(work, "build"))
        os.symlink(os.path.join(os.path.abspath(source_dir), "examples"), os.path.join(work, "examples"))
        prefix = os.path.join(work, "prefix")
        for number, (lang, code) in enumerate(found, 1):
            label = "block %d (%s)" % (number, lang)
            if lang == "cmake":
                listing = open(os.path.join(source_dir, "examples", "c", "CMakeLists.txt")).read()
                ok = code in listing
                print("%s: %s examples/c/CMakeLists.txt" % (label, "found in" if ok else "NOT FOUND in"))
                failures += not ok
                continue
            missing = [t for t in tools_for(lang, code) if shutil.which(t) is None]
            if missing:
                print("SKIPPED %s: %s not found" % (label, ", ".join(missing)))
                skipped.append(label)
                continue
            code = code.replace(PREFIX_IN_README, prefix)
            if lang == "sh":
                command = ["bash", "-euo", "pipefail", "-c", code]
            elif lang == "python":
                command = [sys.executable, "-c", code]
            elif lang == "r":
                command = ["Rscript", "--vanilla", "-e", code]
            else:
                print("FAIL %s: no runner for this language" % label)
                failures += 1
                continue
            print("--- %s\n%s" % (label, code.rstrip()), flush=True)
            result = subprocess.run(command, cwd=work, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=300)
            print(result.stdout.rstrip())
            if result.returncode != 0:
                print("FAIL %s: exit status %d" % (label, result.returncode))
                failures += 1
    if skipped and os.environ.get("CI") == "true":
        print("FAIL: CI=true and blocks were skipped: " + ", ".join(skipped))
        failures += 1
    print("%d blocks, %d skipped, %d failed" % (len(found), len(skipped), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
