"""The README's picture of a night's page (docs/night.png), made by the
build target docs-night:

    python3 tools/night_picture.py BUILD OUT.png

A night of 16 exposures, one every 20 minutes from 20:00 UTC: the test
chart, but noise (ten times the dead samples) at 23:40 and 00:40, and one
file cut short. Written under BUILD/night/ (removed first), converted with
BUILD/rawrgb-export into small PNG previews, its page made by
`python3 -m rawrgb.report` (from BUILD/python), and the page's first screen
(1280 x 800) taken by headless chromium."""
import datetime
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile


def main(build, picture):
    build, picture = pathlib.Path(build).resolve(), pathlib.Path(picture).resolve()
    night = build / "night"
    shutil.rmtree(night, ignore_errors=True)
    (night / "in").mkdir(parents=True)
    chart, noise = night / "chart.source", night / "noise.source"
    subprocess.run([build / "rawrgb-chart", chart], check=True)
    subprocess.run([build / "rawrgb-chart", "--noise", noise], check=True)
    start = datetime.datetime(2027, 1, 2, 20, 0, tzinfo=datetime.timezone.utc).timestamp()
    for i in range(16):
        name = night / "in" / f"m31-{i + 1:03d}.raw"
        if i == 6:
            name.write_bytes(chart.read_bytes()[:4096])  # cut short
        else:
            shutil.copyfile(noise if i in (11, 14) else chart, name)
        os.utime(name, (start + 1200 * i, start + 1200 * i))
    chart.unlink()
    noise.unlink()
    subprocess.run([build / "rawrgb-export", "--format", "png", "--preview", "--shrink", "4", "-q", "-o", "out",
                    "in/"], cwd=night)  # exits 1: the short file fails
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    subprocess.run([sys.executable, "-m", "rawrgb.report", "out"], cwd=night, env=env, check=True)
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="rawrgb-chromium-")
    try:
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--hide-scrollbars", "--window-size=1280,800", "--virtual-time-budget=10000",
                 f"--screenshot={picture}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        subprocess.run([chromium, *flags, (night / "out" / "index.html").as_uri()], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    print(f"the night's page: {night / 'out' / 'index.html'}; its picture: {picture}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 tools/night_picture.py BUILD OUT.png")
    main(*sys.argv[1:])
