"""Paths of the programs under test, handed in by CTest."""

import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(SOURCE / "integrations" / "labgrid"))


def pytest_addoption(parser):
    parser.addoption("--ravik-cli", help="the ravik-update-cli to test")
    parser.addoption("--ravik-devsim", help="the ravik-devsim to test")


def _program(request, option):
    path = request.config.getoption(option)
    if not path:
        pytest.fail(f"{option} is not given (CTest passes the built program)")
    return str(Path(path).resolve())


@pytest.fixture(scope="session")
def ravik_cli(request):
    return _program(request, "--ravik-cli")


@pytest.fixture(scope="session")
def ravik_devsim(request):
    return _program(request, "--ravik-devsim")
