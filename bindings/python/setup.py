"""Builds tesmora._native: the package's glue and the library's core, whose
sources, flags and definitions are listed in tesmora_core/core.mk.
tesmora_core, tesmora_include and tesmora_shared are links to the library's
src and include directories and to bindings/shared in a clone, copies in a
source distribution."""

import os
import re
import shutil

from setuptools import Extension, setup
from setuptools.command.build import build

here = os.path.dirname(os.path.abspath(__file__))
LINKS = {"tesmora_core": "src", "tesmora_include": "include", "tesmora_shared": "bindings/shared"}


def missing_links():
    return [name for name in LINKS if not os.path.isdir(os.path.join(here, name))]


if missing_links():
    raise SystemExit(
        "tesmora: %s must be links to the source tree's %s; this checkout has none (a ZIP "
        "download, or git with core.symlinks=false): clone with git, or install from the "
        "source distribution" % (", ".join(missing_links()),
                                 ", ".join(LINKS[n] for n in missing_links())))


def core_list():
    """The variables of tesmora_core/core.mk, each a list of words."""
    with open(os.path.join(here, "tesmora_core", "core.mk")) as f:
        text = re.sub(r"\\\n", " ", f.read())
    variables = {}
    for line in text.splitlines():
        line = line.split("#", 1)[0]
        name, equals, value = line.partition("=")
        if equals:
            variables[name.strip()] = value.split()
    return variables


core = core_list()
core_sources = [os.path.join("tesmora_core", name) for name in core["TESMORA_CORE_SOURCES"]]
core_headers = sorted(os.path.join("tesmora_core", name) for name in
                      os.listdir(os.path.join(here, "tesmora_core")) if name.endswith(".h"))
core_headers += [os.path.join("tesmora_include", "tesmora.h"),
                 os.path.join("tesmora_shared", "row_chunks.h")]
defines = [(flag[2:].partition("=")[0], flag[2:].partition("=")[2] or None)
           for flag in core["TESMORA_CORE_DEFINES"]]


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
    sources=["src/tesmora/_native.cpp"] + core_sources,
    depends=core_headers,
    include_dirs=["tesmora_include", "tesmora_core", "tesmora_shared"],
    # The refusal line is compiled out: the package warns in Python instead.
    define_macros=defines + [("TESMORA_NO_STDERR", None)],
    # The core's flags, on the glue too (it throws nothing); the optimisation
    # level is the interpreter's own (sysconfig's CFLAGS) or the user's.
    extra_compile_args=["-std=c++17"] + core["TESMORA_CORE_FLAGS"],
    extra_link_args=["-pthread"],
    language="c++",
)

setup(ext_modules=[native], cmdclass={"build": FreshBuild})
