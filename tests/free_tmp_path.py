"""A test's tmp_path removed as soon as the test has passed (a failed one's
stays, to look at): the suites write many frames of 10 to 50 MB, and pytest
keeps every test's folder until the session ends, which filled a /tmp on
tmpfs (Debian's default from 13 on; a chroot's). Used by the conftest.py of
tests/ and of python/tests/."""
import shutil

import pytest


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.rawrgb_passed = report.passed


@pytest.fixture(autouse=True)
def free_tmp_path(request, tmp_path):
    # On tmp_path, so that it is torn down before tmp_path is.
    yield
    if getattr(request.node, "rawrgb_passed", False):
        shutil.rmtree(tmp_path, ignore_errors=True)
