#!/usr/bin/env python3
"""Signs in on the example site through brovikd, reads the orders table and saves a screenshot.

usage: login_and_extract.py <daemon-url> <site-url> <output-dir>
  e.g. login_and_extract.py http://127.0.0.1:8989 http://127.0.0.1:8765 /tmp/out

Prints each order as a line of tab-separated cells and writes <output-dir>/summary.png.
Python 3 standard library only.
"""
import json
import os
import sys
import urllib.parse
import urllib.request

# Where the daemon writes the screenshot on its own host; it is fetched from there with
# GET /download, so the daemon may run as another user or on another machine.
DAEMON_SHOT = "/tmp/brovik-example-summary.png"
REQUEST_LIMIT = 60  # seconds; every action below carries its own, shorter timeout


class Failure(Exception):
    pass


class Daemon:
    def __init__(self, url):
        self.url = url.rstrip("/")

    def command(self, action, **params):
        """Runs one action and returns its `data` (None when it has none)."""
        body = json.dumps({"action": action, "params": params}).encode()
        request = urllib.request.Request(
            self.url + "/command", data=body, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=REQUEST_LIMIT) as response:
                reply = json.load(response)
        except (OSError, ValueError) as error:
            raise Failure(f"{action}: {error}") from None
        if not reply.get("success"):
            raise Failure(f"{action}: {reply.get('error', 'failed without a message')}")
        return reply.get("data")

    def download(self, path, target):
        query = urllib.parse.urlencode({"path": path})
        try:
            with urllib.request.urlopen(
                f"{self.url}/download?{query}", timeout=REQUEST_LIMIT
            ) as response, open(target, "wb") as out:
                out.write(response.read())
        except OSError as error:
            raise Failure(f"download {path}: {error}") from None


def sign_in_and_read(daemon, tab, site, out_dir):
    daemon.command("load-url", tab=tab, url=site + "/login.html", timeout="10")
    daemon.command("fill-form", tab=tab, selector="input[name=username]", value="ada")
    daemon.command("fill-form", tab=tab, selector="input[name=password]", value="secret")
    daemon.command("click-element", tab=tab, selector="#sign-in")

    # The greeting exists only on the welcome page, so finding it waits for that page.
    daemon.command("get-element", tab=tab, selector="#greeting", **{"selection-timeout": "10"})
    greeting = daemon.command("extract-text", tab=tab, selector="#greeting")["text"]
    if greeting != "Signed in as ada":
        raise Failure(f'the welcome page says "{greeting}", not "Signed in as ada"')

    table = daemon.command(
        "extract-table", tab=tab, selector="#orders", **{"include-headers": "true"}
    )
    for row in table["rows"]:
        print("\t".join(row))

    daemon.command("screenshot-element", tab=tab, selector="#summary", output=DAEMON_SHOT)
    daemon.download(DAEMON_SHOT, os.path.join(out_dir, "summary.png"))


def run(daemon, site, out_dir):
    tab = daemon.command("open-tab")
    try:
        sign_in_and_read(daemon, tab, site, out_dir)
    except BaseException:  # also an interrupt: the tab is closed on every way out
        try:
            daemon.command("close-tab", tab=tab)
        except Failure as error:
            print(f"login_and_extract: {error}", file=sys.stderr)
        raise
    daemon.command("close-tab", tab=tab)


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} <daemon-url> <site-url> <output-dir>", file=sys.stderr)
        return 2
    daemon_url, site, out_dir = argv[1], argv[2].rstrip("/"), argv[3]
    try:
        os.makedirs(out_dir, exist_ok=True)
        run(Daemon(daemon_url), site, out_dir)
    except (Failure, OSError) as error:
        print(f"login_and_extract: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
