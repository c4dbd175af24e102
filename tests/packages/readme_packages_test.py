"""Runs the code blocks of docs/packages.md and then those of the README's
"Packages for R and Python" section as written, in order, in a scratch directory where `bindings` is the source
tree's bindings and HOME is the scratch directory itself: sh blocks under
bash, r blocks under Rscript with the scratch R library first on the library
path (where R CMD INSTALL puts the package), python blocks under the virtual
environment's interpreter that the sh blocks make (~/tesmora-venv).

usage: python3 readme_packages_test.py PAGE README SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

SECTION = "## Packages for R and Python"


def blocks(text):
    return re.findall(r"^```(\w+)\n(.*?)^```$", text, flags=re.S | re.M)


def readme_section(readme):
    text = open(readme).read()
    start = text.index(SECTION + "\n")
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def main(page, readme, source_dir):
    found = blocks(open(page).read())
    languages = sorted({lang for lang, _ in found})
    if languages != ["python", "r", "sh"]:
        print("FAIL: expected sh, r and python blocks in %s, found %s" % (page, languages))
        return 1
    short = blocks(readme_section(readme))
    if sorted({lang for lang, _ in short}) != ["python", "r"]:
        print("FAIL: expected an r and a python block under %r" % SECTION)
        return 1
    found += short
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(os.path.abspath(source_dir), "bindings"), os.path.join(work, "bindings"))
        r_library = os.path.join(work, "r-library")
        os.mkdir(r_library)
        env = dict(os.environ, HOME=work, R_LIBS=r_library, PYTHONDONTWRITEBYTECODE="1")
        for number, (lang, code) in enumerate(found, 1):
            command = {"sh": ["bash", "-euo", "pipefail", "-c", code],
                       "r": ["Rscript", "--vanilla", "-e", code],
                       "python": [os.path.join(work, "tesmora-venv", "bin", "python"), "-c", code]}[lang]
            print("--- block %d (%s)\n%s" % (number, lang, code.rstrip()), flush=True)
            result = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=600)
            print(result.stdout.rstrip()[-3000:])
            if result.returncode != 0:
                print("FAIL block %d: exit status %d" % (number, result.returncode))
                failures += 1
        # R CMD INSTALL of a directory compiles in place.
        r_src = os.path.join(source_dir, "bindings", "r", "src")
        for name in os.listdir(r_src):
            if name.endswith((".o", ".so", ".dll")):
                os.remove(os.path.join(r_src, name))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
