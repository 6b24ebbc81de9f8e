#!/usr/bin/env python3
"""Download throughput: a 1 GiB attachment fetched by the browser through brovikd (a click, then
wait-download's reply with the file's sha256) against cp and cp + sha256sum of the same file on
the same disk, and GET /download of the downloaded file against cat and cp. Rounds interleave
every measurement so load from elsewhere on the machine falls on all alike; figures are medians.
Usage: bench.py <daemon-port> <work-dir> <size-mib> <rounds> <out.md>"""
import hashlib, http.server, json, os, platform, statistics, subprocess, sys, threading, time
import urllib.request

port, work, size_mib, rounds, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
size = size_mib << 20
src = os.path.join(work, "big.bin")
downloads = os.path.join(work, "downloads")
daemon = f"http://127.0.0.1:{port}"

PAGE = b'<!doctype html><a id="dl" href="/big.bin">big.bin</a>'


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        if self.path != "/big.bin":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        with open(src, "rb") as f:
            self.connection.sendfile(f)  # the server's own cost stays near zero


def command(action, params=None, timeout=600):
    body = json.dumps({"action": action, "params": params or {}}).encode()
    req = urllib.request.Request(daemon + "/command", body, {"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        reply = json.load(r)
    if not reply.get("success"):
        raise SystemExit(f"{action} failed: {reply}")
    return reply.get("data")


class Completions(threading.Thread):
    """Notes when each download's 'completed' record arrives on GET /events: the browser has
    finished writing the file, before the daemon hashes it."""
    def __init__(self):
        super().__init__(daemon=True)
        self.times, self.cond = {}, threading.Condition()

    def run(self):
        with urllib.request.urlopen(daemon + "/events?types=download", timeout=3600) as r:
            for line in r:
                if not line.startswith(b"data:"):
                    continue
                rec = json.loads(line[5:]).get("data") or {}
                if rec.get("state") == "completed":
                    with self.cond:
                        self.times[rec["guid"]] = time.perf_counter()
                        self.cond.notify_all()

    def wait(self, guid):
        with self.cond:
            self.cond.wait_for(lambda: guid in self.times, timeout=60)
            return self.times[guid]


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True)
    return time.perf_counter() - t


def main():
    with open(src, "wb") as f:  # random bytes: nothing compresses, nothing is sparse
        for _ in range(size_mib):
            f.write(os.urandom(1 << 20))
    h = hashlib.sha256()
    with open(src, "rb") as f:
        while chunk := f.read(1 << 22):
            h.update(chunk)
    want = h.hexdigest()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{server.server_address[1]}/"
    events = Completions()
    events.start()
    time.sleep(0.5)  # let the event stream attach
    command("open-tab", {"timeout": "10"})
    command("load-url", {"url": page, "timeout": "10"})

    res = {k: [] for k in ("dl", "dlhash", "cp", "cpsha", "get_null", "cat", "get_file", "cp2", "sha", "hash")}
    copy, fetched = os.path.join(work, "copy.bin"), os.path.join(work, "fetched.bin")
    for _ in range(rounds):
        # brovik: wait-download is sent first (it waits for the next download), then the click
        reply = {}
        waiter = threading.Thread(target=lambda: reply.update(
            command("wait-download", {"timeout": "600"}, timeout=700)))
        waiter.start()
        time.sleep(0.2)
        t0 = time.perf_counter()
        command("click-element", {"selector": "#dl", "skip-wait": "true"})
        waiter.join()
        t_reply = time.perf_counter()
        t_done = events.wait(reply["guid"])
        if reply["sha256"] != want or reply["size"] != size:
            raise SystemExit(f"wrong download: {reply}")
        res["dl"].append(t_done - t0)
        res["dlhash"].append(t_reply - t0)
        res["hash"].append(t_reply - t_done)
        got = reply["path"]

        res["cp"].append(timed(f"cp '{src}' '{copy}'"))
        os.remove(copy)
        res["cpsha"].append(timed(f"cp '{src}' '{copy}' && sha256sum '{copy}' >/dev/null"))
        os.remove(copy)

        q = urllib.parse.quote(got, safe="")
        res["get_null"].append(timed(f"curl -fsS -o /dev/null '{daemon}/download?path={q}'"))
        res["cat"].append(timed(f"cat '{got}' >/dev/null"))
        res["get_file"].append(timed(f"curl -fsS -o '{fetched}' '{daemon}/download?path={q}'"))
        if os.path.getsize(fetched) != size:
            raise SystemExit("GET /download gave a wrong size")
        os.remove(fetched)
        res["cp2"].append(timed(f"cp '{got}' '{copy}'"))
        res["sha"].append(timed(f"sha256sum '{got}' >/dev/null"))
        os.remove(copy)
        os.remove(got)

    med = {k: statistics.median(v) for k, v in res.items()}
    mbs = lambda k: size / med[k] / 1e6
    rows = [
        ("click → download complete (`/events` record), no hash", "dl", "`cp`", "cp"),
        ("click → `wait-download` reply (with sha256)", "dlhash", "`cp` + `sha256sum`", "cpsha"),
        ("click → `wait-download` reply (with sha256)", "dlhash", "`cp`", "cp"),
        ("download complete → `wait-download` reply (rename + sha256)", "hash", "`sha256sum file`", "sha"),
        ("`GET /download` → curl `-o /dev/null`", "get_null", "`cat file >/dev/null`", "cat"),
        ("`GET /download` → curl `-o file`", "get_file", "`cp`", "cp2"),
    ]
    lines = ["| brovik | s | MB/s | baseline | s | MB/s | ratio (baseline time / brovik time) |",
             "|---|---:|---:|---|---:|---:|---:|"]
    for name, k, bname, b in rows:
        lines.append(f"| {name} | {med[k]:.2f} | {mbs(k):.0f} | {bname} | {med[b]:.2f} | {mbs(b):.0f} | {med[b] / med[k]:.2f} |")

    def ver(cmd):
        try:
            return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip().splitlines()[0]
        except Exception:
            return "?"
    cpu = ver("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip()
    fs = ver(f"df -T '{work}' | tail -1 | awk '{{print $2}}'")
    with open(out, "w") as f:
        f.write(f"""# Downloads: a {size_mib} MiB attachment through the browser, against `cp`

The page (served on loopback by a small Python server that sends the file with sendfile(2),
`Content-Disposition: attachment`) has one link; `wait-download` is sent, then `click-element`
(`skip-wait` "true") clicks the link, and the time runs from sending the click to
`wait-download`'s reply, whose sha256 and size are checked. The same download without the hash is
timed to the `completed` record of `GET /events` (the browser has written the file; the daemon
then renames it and hashes it before it replies); that part is mostly the browser's own work
(its network stack and file writer), the daemon's being the click and the wait. The time from
that record to the reply, the daemon's rename and hash, is set against `sha256sum` of the
downloaded file. Baselines on the same disk and the same
source file, in the same run: `cp`, and `cp` + `sha256sum` of the copy. Then the downloaded file
is fetched with `GET /download` by curl, to `/dev/null` against `cat file >/dev/null` and to a
file against `cp`. Random data, {rounds} interleaved rounds, medians; all files are in the page
cache (nothing is dropped), so these are memory and CPU costs more than disk ones.
MB/s is 10^6 bytes per second; a ratio of 1.00 means as fast as the baseline.
Produced by `bench/run-download`.

{chr(10).join(lines)}

Runs (s): {json.dumps({k: [round(x, 3) for x in v] for k, v in res.items()})}

Versions and machine: brovikd {ver("git rev-parse --short HEAD")}, {ver("chromium --version")},
Python {platform.python_version()}, {ver("cp --version")}, {ver("curl --version | cut -d' ' -f1,2")},
Linux {platform.release()}, {os.cpu_count()} CPUs ({cpu}), file system {fs}.
""")
    print(open(out).read())


import urllib.parse
main()
