"""The module as its users install it, offline, from this source tree: pip
into a fresh venv (made with --system-site-packages, for Debian's NumPy and
pybind11), and a wheel from python3 -m build into a second one. In each, from
a folder outside the tree and with nothing of the build on the path, the
module converts the chart exactly as the rawrgb program does, its version is
the CMake project's, and the wheel holds the type stubs. Neither build
writes into the source tree. The same wheel installed with --no-deps into a
venv without the system's packages: importing the module says, last, that
it needs NumPy and how to install it. A build by an interpreter that lacks
what the build needs (a venv of pyenv's Python, or of Debian's without its
packages) says in one line what to install. All are slow (the installs
compile the library): marked slow.

RAWRGB_BUILD names the build folder with rawrgb and rawrgb-chart."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import converted_chart

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
ROOT = pathlib.Path(__file__).resolve().parents[2]
# Debian's Python, whatever else runs the tests: its packages are the ones
# the venvs see.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

pytestmark = pytest.mark.slow


def offline_env():
    """The environment of a user's shell: no build on the path, no index."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV"))}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    return env


def run(command, cwd, what):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=offline_env(), capture_output=True,
                          text=True, timeout=1500)
    assert done.returncode == 0, f"{what} failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


def project_version():
    return re.search(r"project\(\s*rawrgb\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    return converted_chart(tmp_path_factory.mktemp("chart"))


def venv(folder, python=PYTHON, system=True):
    """A new venv in `folder` of `python`, seeing the system's packages or
    not."""
    run([python, "-m", "venv", *(["--system-site-packages"] if system else []), folder / "venv"], folder,
        "python3 -m venv (apt-get install python3-venv)")
    return folder / "venv" / "bin" / "python"


def setuptools_leftovers():
    """What a setuptools build would leave in the tree by default."""
    found = list((ROOT / "python").glob("*.egg-info")) + list(ROOT.glob("*.egg-info"))
    for pattern in ("lib.*", "temp.*", "bdist.*"):
        found += list((ROOT / "build").glob(pattern))
    return found


def converts_exactly(python, chart, folder):
    """In the venv, from `folder`: the module is the venv's, of the project's
    version, and converts the chart into the rawrgb program's image and
    report."""
    raw, expected, counts = chart
    out = folder / "module.rgb"
    script = """
import importlib.metadata, sys
import rawrgb
image, report = rawrgb.read(sys.argv[1])
open(sys.argv[2], "wb").write(image.tobytes())
print(rawrgb.__file__)
print(rawrgb.__version__, importlib.metadata.version("rawrgb"))
print(report.total, report.red, report.green, report.blue)
"""
    lines = run([python, "-c", script, raw, out], folder, "converting in the venv").splitlines()
    assert pathlib.Path(lines[0]).is_relative_to(python.parent.parent), lines[0]
    assert lines[1].split() == [project_version()] * 2
    assert [int(n) for n in lines[2].split()] == counts
    assert out.read_bytes() == expected
    # rawrgb.dask is there too (Dask from the system's packages).
    run([python, "-c", "import rawrgb.dask"], folder, "importing rawrgb.dask in the venv")


def test_pip_installs_the_module_into_a_fresh_venv(chart, tmp_path):
    assert not setuptools_leftovers()
    python = venv(tmp_path)
    run([python, "-m", "pip", "install", "--no-build-isolation", ROOT], tmp_path, "pip install")
    converts_exactly(python, chart, tmp_path)
    assert not setuptools_leftovers()


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel python3 -m build makes, built once, with nothing left in
    the tree."""
    folder = tmp_path_factory.mktemp("wheel")
    assert not setuptools_leftovers()
    run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", folder / "dist", ROOT], folder,
        "python3 -m build (apt-get install python3-build)")
    wheels = list((folder / "dist").glob("*.whl"))
    assert len(wheels) == 1 and wheels[0].name.startswith(f"rawrgb-{project_version()}-")
    assert not setuptools_leftovers()
    return wheels[0]


def test_the_wheel_installs_into_a_second_venv(chart, wheel, tmp_path):
    names = set(zipfile.ZipFile(wheel).namelist())
    assert {"rawrgb/__init__.py", "rawrgb/__init__.pyi", "rawrgb/py.typed", "rawrgb/dask.py", "rawrgb/report.py",
            "rawrgb/templates/index.html.j2", "rawrgb/templates/style.css", "rawrgb/templates/icon.svg"} <= names
    assert any(re.fullmatch(r"rawrgb/_core\..*\.so", n) for n in names), names
    python = venv(tmp_path)
    run([python, "-m", "pip", "install", wheel], tmp_path, "pip install of the wheel")
    converts_exactly(python, chart, tmp_path)
    # The report's templates are found where the wheel put them.
    run([python, "-c", "import rawrgb.report as r; [r.environment().get_template(t) for t in "
         "('index.html.j2', 'style.css')]"], tmp_path, "rawrgb.report's templates in the wheel")


def attempt(command, cwd):
    return subprocess.run([str(c) for c in command], cwd=cwd, env=offline_env(), capture_output=True, text=True,
                          timeout=1500)


def test_the_wheel_without_numpy_says_what_to_install(wheel, tmp_path):
    python = venv(tmp_path, system=False)
    run([python, "-m", "pip", "install", "--no-deps", wheel], tmp_path, "pip install --no-deps of the wheel")
    assert attempt([python, "-c", "import numpy"], tmp_path).returncode != 0  # the venv has no NumPy
    imported = attempt([python, "-c", "import rawrgb"], tmp_path)
    assert imported.returncode == 1
    assert imported.stderr.strip().splitlines()[-1] == (
        "ModuleNotFoundError: rawrgb needs NumPy: pip install numpy, or apt-get install python3-numpy")
    assert "initialization failed" not in imported.stderr and "During handling" not in imported.stderr


def interpreters():
    """Debian's python3, and the python3 first on the PATH where it is
    another (pyenv's, conda's)."""
    found = {"Debian's python3": PYTHON}
    other = shutil.which("python3", path=offline_env().get("PATH"))
    if other is not None:
        prefix = subprocess.run([other, "-c", "import sys; print(sys.base_prefix)"], capture_output=True,
                                text=True, env=offline_env()).stdout.strip()
        if prefix and os.path.realpath(prefix) != "/usr":
            found["the python3 on the PATH"] = other
    return found


HAS = """
import importlib.util, sys
def has(name):
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False
print(*[name for name in sys.argv[1:] if has(name)])
"""


@pytest.mark.parametrize("python", interpreters().values(), ids=interpreters().keys())
def test_a_build_that_lacks_what_it_needs_says_what_to_install(python, tmp_path):
    """pip install --no-build-isolation . in a venv of its own, which sees
    none of the system's Python packages: no build, and one line that names
    each Python package the venv lacks (the wheel package only where
    setuptools has no bdist_wheel of its own) and how to install them."""
    assert not setuptools_leftovers()
    venv_python = venv(tmp_path, python, system=False)
    modules = ["setuptools", "setuptools.command.bdist_wheel", "wheel", "numpy"]
    has = attempt([venv_python, "-c", HAS, *modules], tmp_path).stdout.split()
    lacking = [m for m in ("setuptools", "numpy") if m not in has]
    if "setuptools" in has and "setuptools.command.bdist_wheel" not in has and "wheel" not in has:
        lacking.append("wheel")
    assert lacking, has  # the venv lacks what Debian's packages give
    built = attempt([venv_python, "-m", "pip", "install", "--no-build-isolation", ROOT], tmp_path)
    assert built.returncode != 0
    output = built.stdout + built.stderr
    said = [line.strip() for line in output.splitlines() if line.strip().startswith("rawrgb: the build needs")]
    assert len(said) == 1, output
    words = said[0].split(" -m pip install ", 1)[1].split(" (")[0].split(";")[0].split()
    assert sorted(words) == sorted(lacking), said[0]
    assert "invalid command" not in output and "Traceback" not in output, output
    assert attempt([venv_python, "-c", "import rawrgb"], tmp_path).returncode != 0
    assert not setuptools_leftovers()
