"""Builds tesmora._native: the package's glue and every source file of the
library, taken from tesmora_core and tesmora_include (links to the library's
src and include directories in a clone, copies in a source distribution)."""

import glob
import os
import shutil

from setuptools import Extension, setup
from setuptools.command.build import build

here = os.path.dirname(os.path.abspath(__file__))
core_sources = sorted(glob.glob(os.path.join("tesmora_core", "*.cpp")))
core_headers = sorted(glob.glob(os.path.join("tesmora_core", "*.h"))) + [
    os.path.join("tesmora_include", "tesmora.h")]
if not core_sources or not os.path.isfile(os.path.join(here, core_headers[-1])):
    raise SystemExit("tesmora: the library's sources are missing from tesmora_core and "
                     "tesmora_include")


class FreshBuild(build):
    """Builds afresh every time: pip builds in this directory, and a library
    source or package file that was renamed or removed must not survive as an
    old object or an old copy in build/."""

    def run(self):
        for directory in (self.build_lib, self.build_temp):
            shutil.rmtree(directory, ignore_errors=True)
        super().run()


native = Extension(
    "tesmora._native",
    sources=["tesmora/_native.cpp"] + core_sources,
    depends=core_headers,
    include_dirs=["tesmora_include", "tesmora_core"],
    define_macros=[("TESMORA_BUILDING_LIBRARY", None)],
    # The library's own flags: no exceptions or RTTI, and no fused
    # multiply-adds, so that results are bit for bit the library's; and its
    # release build's -O3, which is what its speed is measured with.
    extra_compile_args=["-O3", "-std=c++17", "-fno-exceptions", "-fno-rtti", "-ffp-contract=off"],
    extra_link_args=["-pthread"],
    language="c++",
)

setup(ext_modules=[native], cmdclass={"build": FreshBuild})
