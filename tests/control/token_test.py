"""The control interface beyond loopback: refused without a token, the token asked of every request
(header, or once in the page's address, then a cookie), and the token itself nowhere to be seen:
not in any line the player writes with --verbose, not in `ps`, not in the address after the first
load. Usage: token_test.py LIGHTSHOW
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from support import Player, check, curl, failures  # noqa: E402

lightshow = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="token_test_")
secret = "Zq8-token-that-must-stay-hidden-4711"
token_file = os.path.join(tmp, "token")
with open(token_file, "w") as f:
    f.write(secret + "\n")
os.chmod(token_file, 0o600)

# Beyond loopback without a token: refused before anything starts, saying why.
for listen in ["0.0.0.0:0", "[::]:0"]:
    out = subprocess.run([lightshow, "serve", "--listen", listen], capture_output=True, timeout=30)
    err = out.stderr.decode()
    check(out.returncode == 2 and "--token FILE" in err, f"--listen {listen} without a token: {out.returncode} {err}")
for bad, why in [(os.path.join(tmp, "missing"), "cannot read the token file"), ("/dev/null", "holds no token")]:
    out = subprocess.run([lightshow, "serve", "--listen", "0.0.0.0:0", "--token", bad], capture_output=True,
                         timeout=30)
    check(out.returncode in (1, 2) and why in out.stderr.decode(), f"--token {bad}: {out.stderr.decode()}")

with Player(lightshow, ["--token", token_file], listen="0.0.0.0:0", token=secret) as p:
    p.token = None  # the requests below bring it only where they say so
    status, answer = p.api("GET", "/api/state")  # no token yet
    check(status == 401 and "token" in answer.get("error", ""), f"no token: {status} {answer}")
    status, _ = curl.run(["-H", "Authorization: Bearer " + secret[:-1] + "X", p.url("/api/state")])
    check(status == 401, f"a wrong token: {status}")
    status, _ = curl.run(["-X", "POST", "-d", '{"value": 10}', p.url("/api/brightness")])
    check(status == 401, f"a command without the token: {status}")
    # From another machine's name too, as long as the token comes with it.
    status, _ = curl.run(["-H", "Authorization: Bearer " + secret, "-H", "Host: player.example:8080",
                          p.url("/api/state")])
    check(status == 200, f"the token in the header: {status}")

    # The page's first load: the token moves into a cookie and out of the address.
    jar = os.path.join(tmp, "cookies")
    out = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-c", jar,
                          p.url("/index.html?token=" + secret)], capture_output=True, timeout=20)
    head = out.stdout.decode()
    location = [line for line in head.splitlines() if line.lower().startswith("location:")]
    check(" 303 " in head.splitlines()[0] and location and secret not in location[0],
          f"first load: {head.splitlines()[:1]} {location}")
    check("HttpOnly" in head and "SameSite=Strict" in head, "the token's cookie is not HttpOnly and SameSite=Strict")
    status, _ = curl.run(["-b", jar, p.url("/api/state")])
    check(status == 200, f"the cookie: {status}")

    p.token = secret
    check(p.api("POST", "/api/brightness", {"value": 10})[0] == 200, "a command with the token")

    ps = subprocess.run(["ps", "-eo", "args"], capture_output=True).stdout.decode()
    check("--token" in ps and secret not in ps, "the token is in ps, or the player is not")
    with open(f"/proc/{p.proc.pid}/cmdline", "rb") as f:
        check(secret.encode() not in f.read(), "the token is on the command line")

logged = [line for line in p.lines if secret in line]
check(not logged and any("GET /index.html" in line for line in p.lines),
      f"the log: {len(logged)} lines with the token, of {len(p.lines)}")
print("token test:", "FAIL" if failures else "ok")
sys.exit(1 if failures else 0)
