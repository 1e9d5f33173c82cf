"""The module's arrays through FITS, with astropy as the writer and reader:
rawrgb.read's image and rawrgb.read_mosaic's mosaic round-trip exactly, a
stack of them too, and rawrgb-export's FITS read by astropy is the module's
own array, once its rows (bottom-up in the file) are turned top-down."""
import subprocess
import warnings

import numpy
import pytest

import rawrgb
from conftest import BUILD, converted_chart

try:
    from astropy.io import fits
except ImportError:
    pytest.fail("astropy is missing: apt-get install python3-astropy", pytrace=False)


def round_trip(array, path):
    """`array` written by astropy as a FITS primary image, read back with
    its checksums checked (a bad one would warn: an error here)."""
    fits.PrimaryHDU(array).writeto(path, checksum=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open(path, checksum=True) as hdus:
            return hdus[0].data.copy()


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    raw, _, _ = converted_chart(tmp_path_factory.mktemp("chart"))
    return raw


@pytest.mark.parametrize("read", [
    lambda raw: numpy.moveaxis(rawrgb.read(raw)[0], -1, 0),  # the planes R, G, B
    lambda raw: rawrgb.read_mosaic(raw),
    lambda raw: rawrgb.read_mosaic(raw, repaired=True),
    lambda raw: numpy.stack([rawrgb.read_mosaic(raw), rawrgb.read_mosaic(raw, bits=16)]),
], ids=["image", "mosaic", "repaired", "stack"])
def test_arrays_round_trip_through_astropy_exactly(chart, tmp_path, read):
    array = read(str(chart))
    back = round_trip(array, tmp_path / "out.fits")
    assert back.dtype == numpy.uint16 and back.shape == array.shape
    assert numpy.array_equal(back, array)


@pytest.mark.parametrize("options, expected", [
    ([], lambda raw: rawrgb.read(raw)[0]),
    (["--demosaic", "ri"], lambda raw: rawrgb.read(raw, demosaic="ri")[0]),
    (["--mosaic"], lambda raw: rawrgb.read_mosaic(raw, repaired=True)),
    (["--mosaic", "--unrepaired"], lambda raw: rawrgb.read_mosaic(raw, bits=16)),
], ids=["image", "ri", "mosaic", "unrepaired"])
def test_the_export_tools_fits_is_the_modules_array(chart, tmp_path, options, expected):
    out = tmp_path / "out.fits"
    subprocess.run([BUILD / "rawrgb-export", *options, chart, out], check=True)
    with fits.open(out, checksum=True) as hdus:
        data = hdus[0].data
        assert hdus[0].header["ROWORDER"] == "BOTTOM-UP"
        top_down = (numpy.moveaxis(data, 0, -1) if data.ndim == 3 else data)[::-1]
        assert numpy.array_equal(top_down, expected(str(chart)))
