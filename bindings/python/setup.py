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
from setuptools.command.build_ext import build_ext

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
                 os.path.join("tesmora_shared", "row_chunks.h"),
                 os.path.join("tesmora_shared", "strata_markers.h"),
                 os.path.join("tesmora_shared", "test_row.h")]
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


def compiler_flags(compiler_type):
    """The compile and link flags for a setuptools compiler type: the core's
    flags (GCC's spelling, in core.mk) for GCC-like compilers (GCC, clang,
    MinGW), their equivalents for MSVC, whose cl refuses the GCC forms."""
    if compiler_type == "msvc":
        # cl: C++17; no run-time type information; /fp:precise, under which
        # Visual Studio 2022 fuses no multiply and add (-ffp-contract=off).
        # setuptools adds /EHsc to C++ sources itself; the core throws nothing.
        return ["/std:c++17", "/GR-", "/fp:precise"], []
    # The glue takes the core's flags too (it throws nothing); the
    # optimisation level is the interpreter's own (sysconfig's CFLAGS) or the
    # user's.
    return ["-std=c++17"] + core["TESMORA_CORE_FLAGS"], ["-pthread"]


class CompilerFlags(build_ext):
    """Gives each extension the flags of the compiler that builds it, which
    is known only once build_ext has chosen one."""

    def build_extensions(self):
        compile_args, link_args = compiler_flags(self.compiler.compiler_type)
        for extension in self.extensions:
            extension.extra_compile_args = compile_args
            extension.extra_link_args = link_args
        super().build_extensions()


native = Extension(
    "tesmora._native",
    sources=["src/tesmora/_native.cpp"] + core_sources,
    depends=core_headers,
    include_dirs=["tesmora_include", "tesmora_core", "tesmora_shared"],
    # The refusal line is compiled out: the package warns in Python instead.
    define_macros=defines + [("TESMORA_NO_STDERR", None)],
    language="c++",
)

if __name__ == "__main__":
    setup(ext_modules=[native], cmdclass={"build": FreshBuild, "build_ext": CompilerFlags})
