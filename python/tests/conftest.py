"""What several of the module's tests start from."""
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
from free_tmp_path import free_tmp_path, pytest_runtest_makereport  # noqa: E402,F401

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()


def converted_chart(folder):
    """The chart's readout, written into `folder` by rawrgb-chart, with the
    converter's image of it and the numbers of its report's four lines
    (total, red, green, blue)."""
    raw, rgb = folder / "chart.raw", folder / "chart.rgb"
    subprocess.run([BUILD / "rawrgb-chart", raw], check=True)
    report = subprocess.run([BUILD / "rawrgb", raw, rgb], check=True, capture_output=True, text=True).stdout
    return raw, rgb.read_bytes(), [int(line.split()[0]) for line in report.splitlines()]
