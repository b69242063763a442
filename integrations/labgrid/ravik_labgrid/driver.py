"""A labgrid driver that writes a firmware image into a board with
ravik-update-cli, through the board's serial port: a local one
(RawSerialPort, USBSerialPort) or one an exporter serves with ser2net
(NetworkSerialPort)."""

import json
import logging
import os
import signal
import subprocess
import tempfile
import time

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.protocol import BootstrapProtocol
from labgrid.resource import NetworkSerialPort
from labgrid.step import step
from labgrid.util.proxy import proxymanager

from .texts import text

__all__ = ["RavikUpdateDriver", "RavikUpdateError", "update_all"]

TOOL = "ravik-update-cli"

# The tool's scheme for each protocol a NetworkSerialPort names.
SCHEMES = {"rfc2217": "rfc2217", "raw": "socket"}

# The default bound on one run: the tool ends every run by its own limits
# (silence, answer, --wait); this only catches a tool that hangs. Three
# times the line's time for the image (10 bits a byte), plus a minute for
# opening, pauses and the report.
LIMIT_SLACK = 60.0
LIMIT_LINE_FACTOR = 3.0

# After SIGTERM the tool stops within a fraction of a second and still
# writes its outcome; a tool that does not is killed.
STOP_GRACE = 5.0


class RavikUpdateError(ExecutionError):
    """An update that failed: ``status`` is the tool's exit status (negative:
    the signal that ended it), ``outcome`` its JSON outcome when it wrote
    one, ``stderr`` the lines it wrote for a person, ``driver`` the driver
    (set by update_all)."""

    def __init__(self, words, status, outcome=None, stderr="", lang=None):
        super().__init__(words, stderr=stderr.splitlines())
        self.status = status
        self.outcome = outcome
        self.name = outcome.get("name") if outcome else None
        self.driver = None
        self.lang = lang

    def __str__(self):
        tag = text("status", self.lang, status=self.status)
        if self.name:
            tag = f"{self.name}, {tag}"
        return f"{self.msg} [{tag}]"


def _positive(instance, attribute, value):
    if value is not None and not value > 0:
        raise ValueError(text("positive", None, name=attribute.name, value=value))


def _number(value):
    # As the tool reads decimal seconds: no exponent, no locale.
    return f"{float(value):.3f}".rstrip("0").rstrip(".")


@target_factory.reg_driver
@attr.s(eq=False)
class RavikUpdateDriver(Driver, BootstrapProtocol):
    """Updates the bound board's firmware with ravik-update-cli. As a
    BootstrapProtocol, load() is update(), for strategies that ask for one.

    Args:
        image (str): key in the environment's ``images`` for update()
            without a file
        silence_timeout (float): --timeout: how long the device may stay
            silent once it has answered
        answer_timeout (float): --answer-timeout: how long it may take to
            answer the header
        wait_for_port (int): --wait: seconds to wait for the port to appear
            (a board that resets into its update mode)
        lang (str): --lang, ``ru`` or ``en``; default from the locale
        force (bool): --force: write an image that looks like HEX or ELF
        limit (float): seconds after which a run that has not ended is
            stopped; default from the image's size and the line's rate
    """

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    image = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    silence_timeout = attr.ib(default=None, validator=[attr.validators.optional(
        attr.validators.instance_of((int, float))), _positive])
    answer_timeout = attr.ib(default=None, validator=[attr.validators.optional(
        attr.validators.instance_of((int, float))), _positive])
    wait_for_port = attr.ib(default=None, validator=[attr.validators.optional(attr.validators.instance_of(int)), _positive])
    lang = attr.ib(default=None, validator=attr.validators.optional(attr.validators.in_(["ru", "en"])))
    force = attr.ib(default=False, validator=attr.validators.instance_of(bool))
    limit = attr.ib(default=None, validator=[attr.validators.optional(
        attr.validators.instance_of((int, float))), _positive])

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(f"{self}:{self.target}")
        tool = self.target.env.config.get_tool(TOOL) if self.target.env else None
        self.tool = tool or TOOL
        self.outcome = None
        self._run = None

    def on_activate(self):
        pass

    def on_deactivate(self):
        self._abandon()

    def _abandon(self):
        if self._run is not None:
            self._run.stop()
            self._run = None

    def port_name(self):
        """The port as the tool names it."""
        if isinstance(self.port, NetworkSerialPort):
            scheme = SCHEMES.get(self.port.protocol)
            if scheme is None:
                raise ExecutionError(text("protocol", self.lang, port=self.port, protocol=self.port.protocol))
            # Through the proxy labgrid is told to use, as its SerialDriver does.
            host, port = proxymanager.get_host_and_port(self.port)
            if ":" in host:
                host = f"[{host}]"
            return f"{scheme}://{host}:{port}"
        if not self.port.port:
            raise ExecutionError(text("no_device", self.lang, port=self.port))
        return str(self.port.port)

    def command(self, filename):
        """The argument list of one run; never a shell string, since the
        port and the file come from outside."""
        args = [self.tool, "--json", f"--baud={self.port.speed}"]
        if self.lang:
            args.append(f"--lang={self.lang}")
        if self.silence_timeout is not None:
            args.append(f"--timeout={_number(self.silence_timeout)}")
        if self.answer_timeout is not None:
            args.append(f"--answer-timeout={_number(self.answer_timeout)}")
        if self.wait_for_port is not None:
            args.append(f"--wait={self.wait_for_port}")
        if self.force:
            args.append("--force")
        # Whatever the names begin with, they are a port and a file.
        args += ["--", self.port_name(), filename]
        return args

    def _image_path(self, filename):
        if filename is None:
            if self.image is None:
                raise ExecutionError(text("no_image", self.lang, driver=self))
            filename = self.target.env.config.get_image_path(self.image)
        return os.path.abspath(os.fspath(filename))

    def _limit(self, filename):
        if self.limit is not None:
            return float(self.limit)
        try:
            size = os.path.getsize(filename)
        except OSError:
            size = 0  # the tool says why it cannot use the file
        limit = LIMIT_SLACK + LIMIT_LINE_FACTOR * size * 10 / self.port.speed
        return limit + (self.wait_for_port or 0)

    @Driver.check_active
    @step(args=["filename"])
    def start(self, filename=None):
        """Starts an update and returns at once; wait() gives its outcome.
        Several boards' updates run side by side this way (update_all)."""
        if self._run is not None:
            raise ExecutionError(text("running", self.lang, driver=self))
        filename = self._image_path(filename)
        command = self.command(filename)
        self.outcome = None
        self._run = _Run(command, self._limit(filename), self.logger, self.lang)

    @Driver.check_active
    @step(result=True)
    def wait(self):
        """Waits for the update that start() began; returns the tool's JSON
        outcome, or raises RavikUpdateError with its words and status."""
        if self._run is None:
            raise ExecutionError(text("not_started", self.lang, driver=self))
        run, self._run = self._run, None
        try:
            self.outcome = run.finish()
        except RavikUpdateError as e:
            self.outcome = e.outcome
            raise
        return self.outcome

    @Driver.check_active
    @step(args=["filename"], result=True)
    def update(self, filename=None):
        """Writes the image (a file, or the configured ``image``) into the
        board; returns the tool's JSON outcome, or raises
        RavikUpdateError."""
        self.start(filename)
        return self.wait()

    @Driver.check_active
    def load(self, filename=None):
        return self.update(filename)


class _Run:
    """One run of the tool. Its output goes to unnamed files, so that it
    never waits for us to read a pipe while several run at once."""

    def __init__(self, command, limit, logger, lang):
        self.logger = logger
        self.lang = lang
        self.logger.info("running %s", " ".join(command))
        self.stdout = tempfile.TemporaryFile()
        self.stderr = tempfile.TemporaryFile()
        self.deadline = time.monotonic() + limit
        self.limit = limit
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                            stderr=self.stderr)
        except OSError as e:
            self._close()
            raise ExecutionError(f"{command[0]}: {e.strerror}") from e

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_GRACE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._close()

    def finish(self):
        self.expired = False
        try:
            status = self.process.wait(max(0.0, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.expired = True
            self.logger.warning("no end after %.0f s: stopping it", self.limit)
            self.process.send_signal(signal.SIGTERM)
            try:
                status = self.process.wait(STOP_GRACE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                status = self.process.wait()
        try:
            return self._verdict(status)
        finally:
            self._close()

    def _verdict(self, status):
        self.stdout.seek(0)
        self.stderr.seek(0)
        lines = self.stdout.read().decode("utf-8", "replace").splitlines()
        stderr = self.stderr.read().decode("utf-8", "replace").strip()
        if stderr:
            self.logger.debug("%s", stderr)
        outcome = None
        for line in lines:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if isinstance(event, dict) and event.get("event") == "outcome":
                outcome = event
        if status == 0 and outcome is not None and outcome.get("code") == 0:
            return outcome
        if outcome is not None and outcome.get("code") and outcome.get("message"):
            words = outcome["message"]
            if outcome.get("hint"):
                words += "\n" + outcome["hint"]
        else:
            # No port ran (a usage error, an unusable image), or the update
            # went well but its outcome could not be written (74): only the
            # words for a person say why.
            words = stderr or text("no_outcome", self.lang, tool=TOOL)
        if self.expired:
            words += "\n" + text("expired", self.lang, seconds=self.limit)
        raise RavikUpdateError(words, status, outcome, stderr, self.lang)

    def _close(self):
        self.stdout.close()
        self.stderr.close()


def update_all(drivers, filename=None):
    """Updates several boards at once, each through its own driver; returns
    their outcomes in order. When any failed, raises an ExceptionGroup of
    their RavikUpdateErrors (each with ``driver`` set) after every run has
    ended; each driver's ``outcome`` holds what its tool reported."""
    drivers = list(drivers)
    outcomes, errors, started = [], [], []
    try:
        for driver in drivers:
            driver.start(filename)
            started.append(driver)
        for driver in drivers:
            try:
                outcomes.append(driver.wait())
            except RavikUpdateError as e:
                e.driver = driver
                errors.append(e)
                outcomes.append(e.outcome)
    finally:
        # Whatever went wrong here, no run is left behind.
        for driver in started:
            driver._abandon()  # pylint: disable=protected-access
    if errors:
        raise ExceptionGroup(text("failed", errors[0].lang, failed=len(errors), all=len(drivers)), errors)
    return outcomes
