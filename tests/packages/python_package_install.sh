#!/usr/bin/env bash
# Makes the Python package's source distribution from the clone, checks that
# it and the wheel built from it carry the licence, the core's list and the
# metadata, and installs the wheel into a fresh virtual environment that sees
# the system's site packages (numpy, pandas, pytest), offline, with the
# system's setuptools (--no-build-isolation --no-index).
# usage: python_package_install.sh PYTHON PACKAGE_DIR VENV_DIR
set -euo pipefail
python=$1 package=$2 venv=$3
rm -rf "$venv"
mkdir -p "$(dirname "$venv")"
venv=$(cd "$(dirname "$venv")" && pwd)/$(basename "$venv")
dist=$venv-dist
rm -rf "$dist"
"$python" -m venv --system-site-packages "$venv"

# The source distribution, made in a copy so that the clone stays clean.
copy=$dist/source
mkdir -p "$copy"
cp -RL "$package"/. "$copy"
rm -rf "$copy/build" "$copy"/src/*.egg-info
(cd "$copy" && "$venv/bin/python" setup.py -q sdist -d "$dist" >/dev/null)
sdist=$(ls "$dist"/tesmora-*.tar.gz)
names=$(tar -tzf "$sdist")
for wanted in LICENSE tesmora_core/core.mk tesmora_core/p_value.cpp tesmora_include/tesmora.h \
              tesmora_shared/row_chunks.h tesmora_shared/strata_markers.h tesmora_shared/test_row.h src/tesmora/_native.cpp src/tesmora/py.typed; do
  grep -qx "tesmora-[0-9.]*/$wanted" <<<"$names" || { echo "FAIL: $sdist lacks $wanted" >&2; exit 1; }
done

# The wheel, built from the source distribution alone.
"$venv/bin/python" -m pip wheel -q --no-build-isolation --no-index --no-deps -w "$dist" "$sdist"
wheel=$(ls "$dist"/tesmora-*.whl)
"$venv/bin/python" - "$wheel" <<'PY'
import re, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
info = [n for n in names if n.endswith(".dist-info/METADATA")][0]
metadata = zipfile.ZipFile(sys.argv[1]).read(info).decode()
wanted = ["License: MIT", "Classifier: License :: OSI Approved :: MIT License",
          "Author-email: the tesmora developers <tesmora@example.org>", "Requires-Python: >=3.8",
          "Requires-Dist: numpy>=1.20", "Classifier: Operating System :: POSIX :: Linux",
          "Project-URL: Source, https://example.org/tesmora/source"]
# setuptools writes "numpy (>=1.20)", "numpy >=1.20" or "numpy>=1.20" by its age.
lines = [re.sub(r"^(Requires-Dist: numpy) ?\(?(>=[\d.]+)\)?$", r"\1\2", line)
         for line in metadata.splitlines()]
missing = [w for w in wanted if w not in lines]
missing += [n for n in ("tesmora/py.typed", "tesmora/_native.pyi")
            if n not in names]
if not any(n.endswith(".dist-info/LICENSE") for n in names):
    missing.append("LICENSE")
if missing:
    sys.exit("FAIL: the wheel lacks %s" % missing)
print("wheel:", sys.argv[1].rsplit("/", 1)[-1], "with licence and metadata")
PY
"$venv/bin/python" -m pip install -q --no-index "$wheel"
# Importable from anywhere: the extension was built and installed.
cd /
"$venv/bin/python" -c 'import tesmora, tesmora._native; print(tesmora.__file__, tesmora.__version__, tesmora.p_value(2, 0, 0, 0, 0, 2))'
