"""The build of the Python module for pip and python3 -m build (pyproject.toml).

The package's Python files are python/rawrgb/; its extension, rawrgb._core,
is built by this folder's own CMake build (the target rawrgb_python_core of
python/CMakeLists.txt, on the static library of the same sources as the
programs), for the Python that runs this build, and copied into the wheel.
The version is the CMake project's (CMakeLists.txt), the one place it is set.

The build's own files (setuptools' and CMake's) go to a temporary folder,
removed when the build ends, never into the source tree: several builds
from one tree may run at once. CMAKE_BUILD_PARALLEL_LEVEL sets the compile
jobs (by default as many as the processors).
"""
import atexit
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*rawrgb\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        sys.exit("setup.py: no project(rawrgb VERSION ...) in CMakeLists.txt")
    return found.group(1)


_scratch = None


def scratch():
    """This build's temporary folder, made on first use."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="rawrgb-setup-")
        atexit.register(shutil.rmtree, _scratch, True)
    return _scratch


class Build(build):
    def initialize_options(self):
        super().initialize_options()
        self.build_base = os.path.join(scratch(), "build")


class EggInfo(egg_info):
    def initialize_options(self):
        super().initialize_options()
        self.egg_base = scratch()


class CMakeBuild(build_ext):
    """Builds rawrgb._core with CMake, only that target and what it needs."""

    def build_extension(self, ext):
        if not (ROOT / "src").is_dir() or not (ROOT / "python" / "core.cpp").is_file():
            sys.exit("setup.py: the C++ sources are missing: build from the source tree "
                     "(pip install ., python3 -m build --wheel)")
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: cmake is needed to build the module (apt-get install cmake)")
        tree = pathlib.Path(self.build_temp) / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                     "-DRAWRGB_TOOLS=OFF", "-DBUILD_TESTING=OFF", "-DRAWRGB_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        try:
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # pybind11-dev's CMake package, where CMake finds it
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(tree), "--target", "rawrgb_python_core", "--parallel", jobs],
                       check=True)
        built = sorted((tree / "python" / "rawrgb").glob("_core*"))
        if len(built) != 1:
            sys.exit(f"setup.py: CMake made no one rawrgb._core in {tree / 'python' / 'rawrgb'} "
                     "(is pybind11-dev or python3-pybind11 installed, and python3-dev?)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=version(),
    packages=["rawrgb"],
    package_dir={"": "python"},
    package_data={"rawrgb": ["__init__.pyi", "py.typed", "templates/*.j2", "templates/*.css", "templates/*.svg"]},
    ext_modules=[Extension("rawrgb._core", sources=[])],
    cmdclass={"build": Build, "egg_info": EggInfo, "build_ext": CMakeBuild},
    zip_safe=False,
)
