"""The driver's command line and its reading of the tool's outcome, against
a stand-in for ravik-update-cli that records its arguments and plays a
scripted part."""

import json
import stat
import sys
import time
from pathlib import Path

import pytest
import yaml

from labgrid import Environment
from labgrid.driver.exception import ExecutionError

from ravik_labgrid import RavikUpdateError, update_all

HERE = Path(__file__).resolve().parent
# A name a shell would take apart: the driver must pass it whole.
IMAGE_NAME = "-- fw; $(id) 'x' *.frw"


class Fake:
    """The stand-in tool in a folder of its own."""

    def __init__(self, folder):
        self.path = folder / "ravik-update-cli"
        self.path.write_text(f"#!{sys.executable}\n" + (HERE / "fake_tool.py").read_text(encoding="utf-8"),
                             encoding="utf-8")
        self.path.chmod(self.path.stat().st_mode | stat.S_IXUSR)
        self.play({})

    def play(self, parts):
        Path(f"{self.path}.json").write_text(json.dumps(parts), encoding="utf-8")

    def runs(self):
        log = Path(f"{self.path}.argv")
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]


@pytest.fixture(autouse=True)
def english(monkeypatch):
    # The driver's own words follow the locale, as the tool's do.
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


@pytest.fixture
def fake(tmp_path):
    return Fake(tmp_path)


@pytest.fixture
def image(tmp_path):
    path = tmp_path / IMAGE_NAME
    path.write_bytes(bytes(range(256)) * 4)
    return path


def environment(folder, tool, targets):
    """An environment of targets, each {resource class: args} plus the
    driver's args under "driver"."""
    config = {"targets": {}, "tools": {"ravik-update-cli": str(tool)}}
    for name, target in targets.items():
        target = dict(target)
        driver = target.pop("driver", {})
        config["targets"][name] = {"resources": target, "drivers": {"RavikUpdateDriver": driver}}
    path = folder / "env.yaml"
    path.write_text(yaml.safe_dump(config), encoding="utf-8")
    return Environment(config_file=str(path))


def updater(env, name="main"):
    return env.get_target(name).get_driver("RavikUpdateDriver")


def outcome(port, code, name, message="", hint=""):
    return {"v": 1, "event": "outcome", "port": port, "code": code, "name": name, "message": message,
            "hint": hint, "bytes_sent": 1024, "image_bytes": 1024}


ARGUMENT_CASES = {
    "rfc2217 at the port's speed": (
        {"NetworkSerialPort": {"host": "lab-pi", "port": 2000, "speed": 921600, "protocol": "rfc2217"}},
        ["--json", "--baud=921600", "--", "rfc2217://lab-pi:2000"]),
    "raw TCP at the default speed": (
        {"NetworkSerialPort": {"host": "10.1.2.3", "port": 3001, "protocol": "raw"}},
        ["--json", "--baud=115200", "--", "socket://10.1.2.3:3001"]),
    # labgrid takes an IPv6 host in brackets, as a URL holds one.
    "an IPv6 host": (
        {"NetworkSerialPort": {"host": "[fd00::5]", "port": 2001}},
        ["--json", "--baud=115200", "--", "rfc2217://[fd00::5]:2001"]),
    "a local port by its path, every option": (
        {"RawSerialPort": {"port": "/dev/ttyUSB3", "speed": 57600},
         "driver": {"lang": "ru", "silence_timeout": 0.5, "answer_timeout": 30, "wait_for_port": 10,
                    "force": True}},
        ["--json", "--baud=57600", "--lang=ru", "--timeout=0.5", "--answer-timeout=30", "--wait=10", "--force",
         "--", "/dev/ttyUSB3"]),
}


@pytest.mark.parametrize("resources, expected", ARGUMENT_CASES.values(), ids=ARGUMENT_CASES.keys())
def test_the_tool_is_given_the_port_the_rate_and_the_file(tmp_path, fake, image, resources, expected):
    port = expected[-1]
    fake.play({port: {"stdout": [outcome(port, 0, "StatusOk")]}})
    env = environment(tmp_path, fake.path, {"main": resources})
    result = updater(env).update(str(image))
    assert result["name"] == "StatusOk"
    (args,) = fake.runs()
    assert args[:-1] == expected
    assert args[-1] == str(image)


def test_the_configured_image_is_the_default_and_load_is_update(tmp_path, fake, image):
    fake.play({"*": {"stdout": [outcome("p", 0, "StatusOk")]}})
    config = {"targets": {"main": {"resources": {"RawSerialPort": {"port": "/dev/ttyACM0"}},
                                   "drivers": {"RavikUpdateDriver": {"image": "fw"}}}},
              "tools": {"ravik-update-cli": str(fake.path)}, "images": {"fw": IMAGE_NAME}}
    (tmp_path / "env.yaml").write_text(yaml.safe_dump(config), encoding="utf-8")
    target = Environment(config_file=str(tmp_path / "env.yaml")).get_target("main")
    # A strategy asks for the protocol, not the driver.
    assert target.get_driver("BootstrapProtocol").load()["name"] == "StatusOk"
    (args,) = fake.runs()
    assert Path(args[-1]).name == IMAGE_NAME


CRC_MESSAGE = ("rfc2217://h:1: CRC-32 mismatch: the device reported 0x75E607EA for 1024 bytes, "
               "the image has 0x75E607EB")
FAILURE_CASES = {
    # The outcome's two lines are the words.
    "a device fault": (
        {"stdout": [outcome("rfc2217://h:1", 10, "StatusCrcMismatch", CRC_MESSAGE, "check the cable; run again")],
         "stderr": "ravik-update-cli: " + CRC_MESSAGE + "\n", "status": 10},
        10, "StatusCrcMismatch", [CRC_MESSAGE, "check the cable; run again", "exit status 10"]),
    # No JSON at all: what the tool said on standard error.
    "a usage error": (
        {"stderr": "ravik-update-cli: unknown option --bogus\n", "status": 64},
        64, None, ["unknown option --bogus", "exit status 64"]),
    # Only a summary: the words on standard error.
    "an image the tool cannot use": (
        {"stdout": ['{"v":1,"event":"summary","exit_status":12,"error_kind":"not_raw"}'],
         "stderr": "ravik-update-cli: {image}: looks like Intel HEX\n", "status": 12},
        12, None, ["{original}: looks like Intel HEX", "exit status 12"]),
    # The update went well but its outcome could not be written.
    "a success whose outcome was lost": (
        {"stdout": [outcome("rfc2217://h:1", 0, "StatusOk", "65536 bytes in 5.92 s")],
         "stderr": "ravik-update-cli: the outcome cannot be written: No space left on device\n", "status": 74},
        74, "StatusOk", ["No space left on device", "exit status 74"]),
    "a tool that dies": (
        {"stdout": ["not json", '{"event":"progress","percent":40}'], "status": 139},
        139, None, ["ended without an outcome", "exit status 139"]),
}


@pytest.mark.parametrize("part, status, name, words", FAILURE_CASES.values(), ids=FAILURE_CASES.keys())
def test_a_failure_raises_with_the_tools_words_and_status(tmp_path, fake, image, part, status, name, words):
    env = environment(tmp_path, fake.path, {"main": {"NetworkSerialPort": {"host": "h", "port": 1}}})
    fake.play({"rfc2217://h:1": part})
    with pytest.raises(RavikUpdateError) as failed:
        updater(env).update(str(image))
    e = failed.value
    assert e.status == status
    assert e.name == name
    for w in words:
        assert w.replace("{original}", str(image)) in str(e)


def test_a_tool_that_never_ends_is_stopped_at_the_limit(tmp_path, fake, image):
    fake.play({"*": {"hang": True}})
    env = environment(tmp_path, fake.path, {"main": {"RawSerialPort": {"port": "/dev/ttyUSB0"},
                                                     "driver": {"limit": 1}}})
    began = time.monotonic()
    with pytest.raises(RavikUpdateError) as failed:
        updater(env).update(str(image))
    # It asked the tool to stop, which told its outcome (6) in its words.
    assert failed.value.status == 6
    assert "/dev/ttyUSB0: stopped" in str(failed.value)
    assert "no end within 1 s" in str(failed.value)
    assert time.monotonic() - began < 30


def test_nothing_runs_for_a_protocol_the_tool_has_no_name_for(tmp_path, fake, image):
    env = environment(tmp_path, fake.path, {"main": {"NetworkSerialPort": {"host": "h", "port": 1,
                                                                           "protocol": "telnet"}}})
    with pytest.raises(ExecutionError, match="protocol 'telnet'"):
        updater(env).update(str(image))
    assert fake.runs() == []


@pytest.mark.parametrize("lang, words", [("en", "exit status 10"), ("ru", "код завершения 10")])
def test_the_drivers_own_words_are_in_the_chosen_language(tmp_path, fake, image, lang, words):
    fake.play({"*": {"stdout": [outcome("p", 10, "StatusCrcMismatch", "p: CRC-32")], "status": 10}})
    env = environment(tmp_path, fake.path, {"main": {"RawSerialPort": {"port": "p"}, "driver": {"lang": lang}}})
    with pytest.raises(RavikUpdateError, match=words):
        updater(env).update(str(image))
    assert fake.runs()[0][2] == f"--lang={lang}"


def test_a_missing_tool_is_named(tmp_path, image):
    env = environment(tmp_path, tmp_path / "nowhere" / "ravik-update-cli",
                      {"main": {"RawSerialPort": {"port": "/dev/ttyUSB0"}}})
    with pytest.raises(ExecutionError, match="nowhere/ravik-update-cli: No such file or directory"):
        updater(env).update(str(image))


def test_update_all_runs_every_board_and_names_each_failure(tmp_path, fake, image):
    ports = {f"b{i}": f"socket://127.0.0.1:{4000 + i}" for i in range(3)}
    fake.play({ports["b0"]: {"stdout": [outcome(ports["b0"], 0, "StatusOk")]},
               ports["b1"]: {"stdout": [outcome(ports["b1"], 11, "StatusTimeout", "b1: silent")], "status": 11},
               ports["b2"]: {"stdout": [outcome(ports["b2"], 0, "StatusOk")]}})
    env = environment(tmp_path, fake.path, {
        name: {"NetworkSerialPort": {"host": "127.0.0.1", "port": 4000 + i, "protocol": "raw"}}
        for i, name in enumerate(ports)})
    drivers = [updater(env, name) for name in ports]
    with pytest.raises(ExceptionGroup) as failed:
        update_all(drivers, str(image))
    (error,) = failed.value.exceptions
    assert error.driver is drivers[1]
    assert error.status == 11
    assert [d.outcome["name"] for d in drivers] == ["StatusOk", "StatusTimeout", "StatusOk"]
    assert sorted(args[-2] for args in fake.runs()) == sorted(ports.values())
    assert {args[-1] for args in fake.runs()} == {str(image)}


def test_an_inactive_driver_does_not_run(tmp_path, fake, image):
    env = environment(tmp_path, fake.path, {"main": {"RawSerialPort": {"port": "/dev/ttyUSB0"}}})
    target = env.get_target("main")
    driver = target.get_driver("RavikUpdateDriver", activate=False)
    with pytest.raises(Exception, match="has not been activated"):
        driver.update(str(image))
    assert fake.runs() == []
