"""Run by labgrid's pytest plugin against a farm's environment file
(pytest --lg-env FILE), as a farm's user runs their tests: the boards
board1..board8 take the image side by side, the board "faulty", whose
device reports a wrong CRC-32, fails with the tool's status, and the board
"bench" is on a local port."""

import time

import pytest

from ravik_labgrid import RavikUpdateError, update_all

BOARDS = [f"board{i}" for i in range(1, 9)]
# A generous bound only: the figure itself is printed, since a busy
# machine may stretch any one run.
WALL_BOUND = 2.0


def updater(env, name):
    return env.get_target(name).get_driver("RavikUpdateDriver")


def timed_update(driver):
    began = time.monotonic()
    outcome = driver.update()
    assert outcome["code"] == 0
    assert outcome["bytes_sent"] == outcome["image_bytes"]
    return time.monotonic() - began


def test_eight_boards_at_once_take_about_the_time_of_one(env):
    # One of each protocol alone: a raw port's open takes longer (it
    # listens for a refusal first), and the eight include both.
    alone = {name: timed_update(updater(env, name)) for name in BOARDS[:2]}
    one = max(alone.values())

    drivers = [updater(env, name) for name in BOARDS]
    began = time.monotonic()
    outcomes = update_all(drivers)
    eight = time.monotonic() - began
    assert [o["name"] for o in outcomes] == ["StatusOk"] * 8
    assert all(o["reported_crc"] == o["image_crc"] for o in outcomes)
    print(f"figure: alone {', '.join(f'{n} {t:.2f} s' for n, t in alone.items())}; "
          f"eight at once {eight:.2f} s, {eight / one:.3f} of one")
    assert eight <= WALL_BOUND * one


def test_a_board_reporting_a_wrong_crc_raises_its_status(env):
    with pytest.raises(RavikUpdateError) as failed:
        updater(env, "faulty").update()
    e = failed.value
    assert e.status == 10
    assert e.name == "StatusCrcMismatch"
    assert "CRC-32 mismatch: the device reported" in str(e)
    assert "exit status 10" in str(e)
    assert e.outcome["reported_crc"] != e.outcome["image_crc"]


def test_a_board_on_a_local_port(env):
    outcome = updater(env, "bench").update()
    assert outcome["name"] == "StatusOk"
    assert outcome["port"] == env.get_target("bench").get_resource("RawSerialPort").port
