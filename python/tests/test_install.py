"""The module as its users install it, offline, from this source tree: pip
into a fresh venv (made with --system-site-packages, for Debian's NumPy and
pybind11), and a wheel from python3 -m build into a second one. In each, from
a folder outside the tree and with nothing of the build on the path, the
module converts the chart exactly as the rawrgb program does, its version is
the CMake project's, and the wheel holds the type stubs. Neither build
writes into the source tree. Both are slow (each compiles the library):
marked slow.

RAWRGB_BUILD names the build folder with rawrgb and rawrgb-chart."""
import os
import pathlib
import re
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


def venv(folder):
    run([PYTHON, "-m", "venv", "--system-site-packages", folder / "venv"], folder,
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


def test_the_wheel_installs_into_a_second_venv(chart, tmp_path):
    assert not setuptools_leftovers()
    run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", ROOT], tmp_path,
        "python3 -m build (apt-get install python3-build)")
    wheels = list((tmp_path / "dist").glob("*.whl"))
    assert len(wheels) == 1 and wheels[0].name.startswith(f"rawrgb-{project_version()}-")
    names = set(zipfile.ZipFile(wheels[0]).namelist())
    assert {"rawrgb/__init__.py", "rawrgb/__init__.pyi", "rawrgb/py.typed", "rawrgb/dask.py"} <= names
    assert any(re.fullmatch(r"rawrgb/_core\..*\.so", n) for n in names), names
    assert not setuptools_leftovers()
    python = venv(tmp_path)
    run([python, "-m", "pip", "install", wheels[0]], tmp_path, "pip install of the wheel")
    converts_exactly(python, chart, tmp_path)
