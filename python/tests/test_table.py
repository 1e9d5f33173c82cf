"""The module's methods, statuses, exception classes and option checks come
from the library's table (rawrgb._core): each status raises the class of its
kind with the library's message, a bad option is refused with the library's
message, and a table with a row more needs no edit of the module."""
import importlib.util
import pathlib
import sys
import types

import pytest

import rawrgb
from rawrgb import _core

CLASSES = {"file": (rawrgb.FileError, OSError), "memory": (rawrgb.NoMemoryError, MemoryError),
           "length": (rawrgb.LengthError, ValueError), "argument": (rawrgb.ArgumentError, ValueError)}


def test_the_table_is_the_librarys():
    assert rawrgb.METHODS == tuple(name for name, _ in _core.METHODS)
    assert rawrgb.METHODS[0] == "bilinear" and {"gradient", "directional"} <= set(rawrgb.METHODS)
    numbers = [row[0] for row in _core.STATUSES]
    assert numbers == list(range(0, -len(numbers), -1)) and -10 in numbers
    assert all(message and "\n" not in message for _, _, _, message in _core.STATUSES)


@pytest.mark.parametrize("number, name, kind, message", [row for row in _core.STATUSES if row[2] != "ok"],
                         ids=[row[1] for row in _core.STATUSES if row[2] != "ok"])
def test_each_status_raises_the_class_of_its_kind(tmp_path, number, name, kind, message):
    regular = tmp_path / "in.raw"
    regular.write_bytes(b"")
    # A kind "A or B" is A for one input and B for another: a regular file
    # (whose length was told, so memory ran out) and one that is not.
    for input, kind_here in ((str(regular), kind.split(" or ")[0]), (str(tmp_path), kind.split(" or ")[-1])):
        error = rawrgb._error(number, input, str(tmp_path / "out.rgb"))
        cls, builtin = CLASSES.get(kind_here, (rawrgb.Error, rawrgb.Error))
        assert type(error) is cls and isinstance(error, builtin), (name, input)
        assert error.status == number and message in str(error) and input in str(error)
        assert f"{number} {name}" in cls.__doc__, "the class lists its statuses"


@pytest.mark.parametrize("options, field", [
    (dict(demosaic="gradient", half=True), "half"),
    (dict(demosaic="directional", half=True), "half"),
    (dict(white_balance=(256, 1, 1)), "gains[0]"),
    (dict(white_balance=(1, float("nan"), 1)), "gains[1]"),
    (dict(white_balance=(1, 1, -0.5)), "gains[2]"),
])
def test_bad_values_are_refused_with_the_librarys_message(options, field):
    method = rawrgb.METHODS.index(options.get("demosaic", "bilinear"))
    gains = options.get("white_balance", (1.0, 1.0, 1.0))
    wb = _core.WB_GAINS if "white_balance" in options else _core.WB_NONE
    status, message = _core.check_options(method, int(options.get("half", False)), wb, *gains)
    assert status == -10 and field in message
    with pytest.raises(rawrgb.ArgumentError) as caught:
        rawrgb.convert(b"", **options)  # the options are refused before the length
    assert caught.value.status == -10 and message in str(caught.value)


@pytest.mark.parametrize("options, said", [
    (dict(demosaic="nearest"), rawrgb.METHODS),
    (dict(demosaic=None), rawrgb.METHODS),
    (dict(demosaic=["bilinear"]), rawrgb.METHODS),
    (dict(white_balance="none"), ["auto"]),
    (dict(white_balance="gains"), ["auto"]),
    (dict(white_balance=(1, 2)), ["three gains"]),
])
def test_names_not_in_the_table_are_refused_naming_those_that_are(options, said):
    with pytest.raises(rawrgb.ArgumentError) as caught:
        rawrgb.convert(b"", **options)
    assert caught.value.status == -10 and all(word in str(caught.value) for word in said)


def fresh_module(core):
    """The package's __init__.py imported anew over `core` as its _core."""
    path = pathlib.Path(rawrgb.__file__)
    found = importlib.util.spec_from_file_location("rawrgb_fresh", path,
                                                   submodule_search_locations=[str(path.parent)])
    module = importlib.util.module_from_spec(found)
    sys.modules["rawrgb_fresh"], sys.modules["rawrgb_fresh._core"] = module, core
    try:
        found.loader.exec_module(module)
    finally:
        del sys.modules["rawrgb_fresh"], sys.modules["rawrgb_fresh._core"]
    return module


def test_a_new_row_in_the_table_needs_no_edit_of_the_module():
    core = types.ModuleType("rawrgb_fresh._core")
    core.__dict__.update({k: v for k, v in vars(_core).items() if not k.startswith("__")})
    core.METHODS = _core.METHODS + (("nearest", "the nearest sample of each colour"),)
    core.WHITE_BALANCES = _core.WHITE_BALANCES + ("daylight",)
    core.STATUSES = _core.STATUSES + ((-11, "RAWRGB_NO_MEMORY_LATER", "memory", "no memory for a later stage"),)
    offered = []
    core.check_options = lambda *options: (offered.append(options), (-10, "stop here"))[1]
    module = fresh_module(core)

    assert module.METHODS[-1] == "nearest" and "nearest: the nearest sample" in module.__doc__
    error = module._error(-11, "the data")
    assert type(error) is module.NoMemoryError and isinstance(error, MemoryError) and error.status == -11
    assert "no memory for a later stage" in str(error) and "-11 RAWRGB_NO_MEMORY_LATER" in module.NoMemoryError.__doc__
    # The new names reach the library's check as its numbers.
    for options, number in ((dict(demosaic="nearest"), (len(_core.METHODS), 0, _core.WB_NONE)),
                            (dict(white_balance="daylight"), (0, 0, len(_core.WHITE_BALANCES)))):
        with pytest.raises(module.ArgumentError, match="stop here"):
            module.convert(b"", **options)
        assert offered[-1][:3] == number
