"""What every test of this folder shares: see free_tmp_path.py."""
from free_tmp_path import free_tmp_path, pytest_runtest_makereport  # noqa: F401
