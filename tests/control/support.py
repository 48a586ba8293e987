"""What the control tests share: a `lightshow serve` started on a free loopback port with its
stderr kept, and requests made with curl (a real client, not ours)."""
import json
import os
import signal
import subprocess
import threading
import time

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


class curl:
    @staticmethod
    def run(args, timeout=20):
        out = subprocess.run(["curl", "-s", "-S", "-m", "10", "-w", "\n%{http_code}"] + args,
                             capture_output=True, timeout=timeout)
        body, _, code = out.stdout.rpartition(b"\n")
        return int(code or 0), body

    @staticmethod
    def many(url, n):
        """n GETs of url at once (curl --parallel); their status codes."""
        each = []
        for _ in range(n):
            each += [url, "-o", "/dev/null"]
        out = subprocess.run(["curl", "-s", "--parallel", "--parallel-max", "50", "-w", "%{http_code}\n"] + each,
                             capture_output=True, timeout=60)
        return [int(c) for c in out.stdout.split()]


class Player:
    """`lightshow serve ARGS --listen 127.0.0.1:0 --verbose`, ended with SIGTERM on leaving."""

    def __init__(self, lightshow, args, listen="127.0.0.1:0", token=None, verbose=True):
        # --no-rotate: the scene stays as the test sets it.
        self.cmd = [lightshow, "serve", "--no-rotate", "--listen", listen] + (["--verbose"] if verbose else []) + args
        self.token = token
        self.lines = []
        self.port = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        started = threading.Event()

        def read():
            for raw in self.proc.stderr:
                line = raw.decode(errors="replace").rstrip("\n")
                self.lines.append(line)
                if "control on http://" in line:
                    self.port = int(line.split("http://")[1].split("/")[0].rsplit(":", 1)[1])
                    started.set()
            started.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not started.wait(60) or self.port is None:
            self.__exit__()
            raise SystemExit("serve did not start: " + "\n".join(self.lines))
        if not self.wait_for(lambda s: s.get("frame", 0) >= 1, 60):
            self.__exit__()  # never left running behind a failed start
            raise SystemExit("serve's show did not start stepping: " + "\n".join(self.lines))
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def raw(self, args, path):
        auth = ["-H", f"Authorization: Bearer {self.token}"] if self.token else []
        return curl.run(auth + args + [self.url(path)])

    def api(self, method, path, body=None):
        """(status, JSON answer) of one request; a dict body is sent as JSON, bytes as they are."""
        args = ["-X", method]
        if method == "POST":
            data = body if isinstance(body, bytes) else json.dumps({} if body is None else body).encode()
            args += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
            auth = ["-H", f"Authorization: Bearer {self.token}"] if self.token else []
            out = subprocess.run(["curl", "-s", "-S", "-m", "10", "-w", "\n%{http_code}"] + auth + args +
                                 [self.url(path)], input=data, capture_output=True, timeout=20)
            text, _, code = out.stdout.rpartition(b"\n")
            status = int(code or 0)
        else:
            status, text = self.raw(args, path)
        try:
            return status, json.loads(text) if text else {}
        except ValueError:
            return status, {"unparsed": text[:200].decode(errors="replace")}

    def wait_for(self, predicate, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if predicate(self.api("GET", "/api/state")[1]):
                return True
            time.sleep(0.05)
        return False


def env_with(**kw):
    e = dict(os.environ)
    e.update(kw)
    return e
