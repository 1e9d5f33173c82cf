"""The module's build backend (pyproject.toml): setuptools' own, after a check
of everything the build needs, so that what is missing is said at once, in
one line that says what to install, rather than as the first step that
fails (setuptools' "invalid command 'bdist_wheel'" where the wheel package
is missing, a CMake error where NumPy is).

What a wheel needs: setuptools 61 or later, and the wheel package where
setuptools has no bdist_wheel of its own (before 70.1); NumPy, whose
headers the extension is built with; pybind11 (its Python package, or its
CMake package: pybind11-dev); CMake 3.25 or later on the PATH; a C++
compiler and this Python's headers. The last four are asked of CMake itself
(probe.cmake, beside this file), as the build will find them.

The words to install are Debian's packages for Debian's own python3, and
pip's (into this interpreter) for any other: a pyenv or conda Python sees
none of Debian's Python packages.

This file imports nothing that may be missing before it has checked it: it
runs where setuptools itself may be missing.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# What the build may need: its name in the message, pip's package and
# Debian's (None where pip has none).
NEEDS = {
    "setuptools": ("setuptools 61 or later", "setuptools", "python3-setuptools"),
    "wheel": ("wheel", "wheel", "python3-wheel"),
    "numpy": ("NumPy", "numpy", "python3-numpy"),
    "pybind11": ("pybind11", "pybind11", "pybind11-dev"),
    "cmake": ("CMake 3.25 or later", "cmake", "cmake"),
    "compiler": ("a C++ compiler", None, "g++"),
    "headers": ("this Python's headers (Python.h)", None, "python3-dev"),
}


SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"


def _debians():
    """Whether this is Debian's own python3 (or a venv made from it), whose
    packages come with apt-get."""
    return os.path.realpath(sys.base_prefix) == "/usr" and os.path.isdir(SYSTEM_PACKAGES)


def _version(text):
    return tuple(int(n) for n in re.findall(r"\d+", text)[:3])


def _has(module):
    try:
        return importlib.util.find_spec(module) is not None
    except (ImportError, ValueError):
        return False


def _python_needs(wheel):
    """What is missing of the Python packages the build imports."""
    missing = []
    if not _has("setuptools"):
        missing.append("setuptools")
    else:
        import setuptools
        if _version(setuptools.__version__) < (61,):
            missing.append("setuptools")
        elif wheel and not _has("setuptools.command.bdist_wheel") and not _has("wheel"):
            missing.append("wheel")
    if wheel and not _has("numpy"):
        missing.append("numpy")
    return missing


def _cmake():
    """CMake's path if it is on the PATH and new enough, else None."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    try:
        said = subprocess.run([cmake, "--version"], capture_output=True, text=True, timeout=120).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return cmake if _version(said) >= (3, 25) else None


def _probed(cmake):
    """What CMake finds of the compiler, the headers and pybind11 for this
    Python: the names of NEEDS it does not find."""
    configure = [cmake, "-S", "", "-B", "", f"-DPython_EXECUTABLE={sys.executable}"]
    if _has("pybind11"):
        import pybind11
        configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    with tempfile.TemporaryDirectory(prefix="rawrgb-probe-") as folder:
        source = os.path.join(folder, "source")
        os.mkdir(source)
        shutil.copyfile(os.path.join(HERE, "probe.cmake"), os.path.join(source, "CMakeLists.txt"))
        configure[2:5] = ["-S", source, "-B", os.path.join(folder, "build")]
        try:
            done = subprocess.run(configure, capture_output=True, text=True, timeout=600)
        except (OSError, subprocess.SubprocessError):
            return []  # no word from CMake: the build itself will tell
    found = re.search(r"rawrgb-probe compiler=(\S*) headers=(\S*) numpy=(\S*) pybind11=(\S*)", done.stdout)
    if not found:
        return []
    compiler, headers, _, pybind11_found = found.groups()
    missing = []
    if not compiler or compiler.endswith("NOTFOUND"):
        missing.append("compiler")
    if headers.upper() not in ("TRUE", "1", "ON", "YES"):
        missing.append("headers")
    if pybind11_found.upper() not in ("TRUE", "1", "ON", "YES"):
        missing.append("pybind11")
    return missing


def missing(wheel=True):
    """The names of NEEDS that are missing, in their order: for a wheel (or
    an editable install) everything, else the Python packages alone."""
    found = _python_needs(wheel)
    if wheel:
        cmake = _cmake()
        if cmake is not None:
            found += _probed(cmake)
        else:
            # Without CMake to ask, what can be seen from here.
            found.append("cmake")
            if not any(shutil.which(c) for c in (os.environ.get("CXX", "c++"), "c++", "g++", "clang++")):
                found.append("compiler")
            if not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
                found.append("headers")
    return [name for name in NEEDS if name in found]


def _listed(words):
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def message(names):
    """The one line that says what is missing and what to install."""
    what = _listed([NEEDS[n][0] for n in names])
    debians = " ".join(NEEDS[n][2] for n in names)
    if _debians() and SYSTEM_PACKAGES in sys.path:
        return f"rawrgb: the build needs {what}: apt-get install {debians}"
    by_pip = [NEEDS[n][1] for n in names if NEEDS[n][1] is not None]
    by_apt = [NEEDS[n][2] for n in names if NEEDS[n][1] is None]
    ways = []
    if by_pip:
        ways.append(f"{sys.executable} -m pip install {' '.join(by_pip)}")
    if by_apt:
        ways.append(f"apt-get install {' '.join(by_apt)}")
    if _debians():
        # Debian's python3 in a venv that does not see Debian's packages.
        return (f"rawrgb: the build needs {what} for {sys.executable}: {', and '.join(ways)}; or apt-get "
                f"install {debians} and a venv made with --system-site-packages")
    return (f"rawrgb: the build needs {what} for {sys.executable}: {', and '.join(ways)} "
            f"(or build with Debian's /usr/bin/python3)")


def _checked(wheel=True):
    names = missing(wheel)
    if names:
        raise SystemExit(message(names))
    from setuptools import build_meta
    return build_meta


# The hooks: each checks, then hands over to setuptools'.

def get_requires_for_build_wheel(config_settings=None):
    return _checked(wheel=False).get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    return _checked(wheel=False).get_requires_for_build_sdist(config_settings)


def get_requires_for_build_editable(config_settings=None):
    return _checked(wheel=False).get_requires_for_build_editable(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _checked().prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _checked().prepare_metadata_for_build_editable(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _checked().build_wheel(wheel_directory, config_settings, metadata_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _checked().build_editable(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    return _checked(wheel=False).build_sdist(sdist_directory, config_settings)
