"""Stands in for ravik-update-cli: records its arguments beside itself and
plays the part its script (also beside it) gives the port it is named,
the next to last argument. "{image}" in its lines stands for the file it
was given, the last argument."""

import json
import signal
import sys
import time
from pathlib import Path

me = Path(sys.argv[0])
with open(f"{me}.argv", "a", encoding="utf-8") as out:
    out.write(json.dumps(sys.argv[1:]) + "\n")
script = json.loads(Path(f"{me}.json").read_text(encoding="utf-8"))
part = script.get(sys.argv[-2], script.get("*", {}))


def stopped(*_):
    print(json.dumps({"event": "outcome", "code": 6, "name": "StatusStopped",
                      "message": f"{sys.argv[-2]}: stopped", "hint": ""}), flush=True)
    sys.exit(6)


signal.signal(signal.SIGTERM, stopped)
if part.get("hang"):
    while True:
        signal.pause()
for line in part.get("stdout", []):
    print(json.dumps(line) if isinstance(line, dict) else line)
sys.stdout.flush()
sys.stderr.write(part.get("stderr", "").replace("{image}", sys.argv[-1]))
time.sleep(part.get("seconds", 0))
sys.exit(part.get("status", 0))
