"""labgrid's own pytest plugin, in local mode, updates boards through
ser2net into simulated devices with the driver."""

import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from farm import SER2NET, Farm

HERE = Path(__file__).resolve().parent
ON_THE_FARM = HERE.parent / "labgrid_farm"
INTEGRATION = HERE.parents[2] / "integrations" / "labgrid"
IMAGE_BYTES = 32 * 1024
RUN_LIMIT = 240  # seconds for the whole inner run


def test_boards_behind_ser2net_update_side_by_side(ravik_cli, ravik_devsim):
    if not os.access(SER2NET, os.X_OK):
        pytest.skip("ser2net is not installed (scripts/setup.sh installs it)")
    # Every byte value, XON, XOFF and Telnet's IAC among them, in no order
    # that a lost or repeated block could hide in.
    image = random.Random(33).randbytes(IMAGE_BYTES)
    with tempfile.TemporaryDirectory(prefix="ravik-labgrid-") as folder, Farm(ravik_devsim, folder) as farm:
        image_path = Path(folder) / "firmware.frw"
        image_path.write_bytes(image)
        good = [farm.add_board(f"board{i}", "rfc2217" if i % 2 else "raw") for i in range(1, 9)]
        farm.add_board("faulty", "rfc2217", ["--wrong-crc"])
        good.append(farm.add_board("bench", None))
        farm.start()
        environment = farm.environment(Path(folder) / "farm.yaml", ravik_cli, image_path, lang="en")

        run = subprocess.run(
            [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-s", "-v", "--rootdir", str(ON_THE_FARM),
             "--lg-env", str(environment), str(ON_THE_FARM)],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=RUN_LIMIT,
            env={**_environ(), "PYTHONPATH": str(INTEGRATION)}, cwd=folder, check=False)
        print(run.stdout)
        assert run.returncode == 0, f"{run.stdout}\n{run.stderr}\n{farm.logs()}"
        assert "3 passed" in run.stdout

        farm.stop_devices()
        for board in good:
            assert board.saved.read_bytes() == image, f"{board.name} received another image"


def _environ():
    # The farm's file alone says where the boards are.
    return {k: v for k, v in os.environ.items() if not k.startswith("LG_")}
