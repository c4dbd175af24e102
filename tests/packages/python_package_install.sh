#!/usr/bin/env bash
# Installs the Python package from the clone into a fresh virtual environment
# that sees the system's site packages (numpy, pandas, pytest), offline, with
# the system's setuptools: pip install --no-build-isolation --no-index.
# usage: python_package_install.sh PYTHON PACKAGE_DIR VENV_DIR
set -euo pipefail
python=$1 package=$2 venv=$3
rm -rf "$venv"
mkdir -p "$(dirname "$venv")"
venv=$(cd "$(dirname "$venv")" && pwd)/$(basename "$venv")
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-index "$package"
# Importable from anywhere: the extension was built and installed.
cd /
"$venv/bin/python" -c 'import tesmora, tesmora._native; print(tesmora.__file__, tesmora.p_value(2, 0, 0, 0, 0, 2))'
