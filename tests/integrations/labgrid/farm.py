"""A small board farm on loopback: a simulated device per board on a
pseudo-terminal, all served by one ser2net as an exporter serves a farm's
serial ports, on ports the system hands out, in a folder of its own; and
the labgrid environment file that names them. Every wait is bounded."""

import os
import select
import signal
import socket
import subprocess
import time
from pathlib import Path

import yaml

SER2NET = "/usr/sbin/ser2net"
BAUD = 115200
START_LIMIT = 10.0  # seconds for a device or ser2net to come up
STOP_LIMIT = 5.0  # seconds for one to end after SIGTERM
# What ser2net's accepter is for each protocol a NetworkSerialPort names;
# rfc2217 as labgrid's exporter starts it, on loopback.
ACCEPTERS = {"rfc2217": "telnet(rfc2217,mode=server),tcp", "raw": "tcp"}


def free_port():
    """A loopback port that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    wanted = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if fields[3] == "0A" and fields[1].endswith(wanted):
                    return True
    return False


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Board:
    def __init__(self, farm, name, protocol, device_args):
        self.name = name
        self.protocol = protocol
        self.device_args = list(device_args)
        self.saved = farm.folder / f"{name}.saved"
        self.device_log = farm.folder / f"{name}.devsim.log"
        self.link = farm.folder / name
        self.tcp_port = free_port() if protocol else None
        self.pts = None
        self.device = None


class Farm:
    def __init__(self, devsim, folder):
        self.devsim = devsim
        self.folder = Path(folder)
        self.boards = []
        self.ser2net = None
        self.ser2net_log = self.folder / "ser2net.log"

    def add_board(self, name, protocol, device_args=()):
        """A board behind ser2net, `protocol` "rfc2217" or "raw"; None: a
        board on a local port (its pseudo-terminal, by its link)."""
        board = Board(self, name, protocol, device_args)
        self.boards.append(board)
        return board

    def start(self):
        for board in self.boards:
            self._start_device(board)
        self._start_ser2net()

    def _start_device(self, board):
        # A device as boards are: erases first, 20 ms per 1 KiB page, at the
        # line's rate; it keeps what it received for the test to compare.
        command = [self.devsim, "--link", str(board.link), "--baud", str(BAUD),
                   "--pause", "20", "--pause-first", "--save", str(board.saved), *board.device_args]
        with open(board.device_log, "wb") as log:
            board.device = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log)
        # It prints its port once the port can be used.
        ready, _, _ = select.select([board.device.stdout], [], [], START_LIMIT)
        line = os.read(board.device.stdout.fileno(), 4096).decode().strip() if ready else ""
        if not line.startswith("/dev/"):
            raise RuntimeError(f"{board.name}: ravik-devsim gave no port within {START_LIMIT:.0f} s "
                               f"({self.log(board)})")
        board.pts = line.splitlines()[0]

    def _start_ser2net(self):
        config = self.folder / "ser2net.yaml"
        rows = ["%YAML 1.1", "---"]
        served = [b for b in self.boards if b.protocol]
        for board in served:
            rows += [f"connection: &{board.name}",
                     f"  accepter: {ACCEPTERS[board.protocol]},127.0.0.1,{board.tcp_port}",
                     f"  connector: serialdev(nouucplock=true),{board.pts},{BAUD}n81,local"]
        config.write_text("\n".join(rows) + "\n", encoding="utf-8")
        with open(self.ser2net_log, "wb") as log:
            self.ser2net = subprocess.Popen(
                [SER2NET, "-n", "-d", "-c", str(config), "-P", str(self.folder / "ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_LIMIT
        waiting = [b.tcp_port for b in served]
        while waiting:
            waiting = [p for p in waiting if not listening(p)]
            if not waiting:
                break
            if self.ser2net.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"ser2net does not listen on {waiting}: "
                                   f"{self.ser2net_log.read_text(errors='replace')}")
            time.sleep(0.01)

    def stop_devices(self):
        """Ends the devices, which then write what they received."""
        for board in self.boards:
            end(board.device)

    def close(self):
        if self.ser2net is not None:
            end(self.ser2net)
        for board in self.boards:
            if board.device is not None:
                end(board.device)
                board.device.stdout.close()

    def log(self, board):
        return board.device_log.read_text(errors="replace").strip()

    def logs(self):
        parts = [f"{b.name}: {self.log(b)}" for b in self.boards]
        if self.ser2net_log.exists():
            parts.append("ser2net: " + self.ser2net_log.read_text(errors="replace"))
        return "\n".join(parts)

    def environment(self, path, tool, image, **driver):
        """Writes the labgrid environment file of the farm: a target per
        board with its NetworkSerialPort (or RawSerialPort) and a
        RavikUpdateDriver."""
        targets = {}
        for board in self.boards:
            if board.protocol:
                resource = {"NetworkSerialPort": {
                    "host": "127.0.0.1", "port": board.tcp_port, "speed": BAUD, "protocol": board.protocol}}
            else:
                resource = {"RawSerialPort": {"port": str(board.link), "speed": BAUD}}
            targets[board.name] = {
                "resources": resource,
                "drivers": {"RavikUpdateDriver": {"image": "firmware", **driver}},
            }
        config = {"targets": targets, "tools": {"ravik-update-cli": str(tool)},
                  "images": {"firmware": str(image)}, "imports": ["ravik_labgrid"]}
        Path(path).write_text(yaml.safe_dump(config, sort_keys=False), encoding="utf-8")
        return path

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
