#!/usr/bin/env python3
"""Signs in on the example site through brovikd, reads the orders table and saves a screenshot.

usage: login_and_extract.py <daemon-url> <site-url> <output-dir>
  e.g. login_and_extract.py http://127.0.0.1:8989 http://127.0.0.1:8765 /tmp/out

Prints each order as a line of tab-separated cells and writes <output-dir>/summary.png.
Needs the Python client: pip install ./clients/python
"""
import os
import sys

import brovik

# Where the daemon writes the screenshot on its own host; it is fetched from there with
# GET /download, so the daemon may run as another user or on another machine.
DAEMON_SHOT = "/tmp/brovik-example-summary.png"
REQUEST_LIMIT = 60  # seconds; every action below carries its own, shorter timeout


class Failure(Exception):
    pass


def sign_in_and_read(tab, daemon, out_dir):
    tab.fill_form("input[name=username]", value="ada")
    tab.fill_form("input[name=password]", value="secret")
    tab.click_element("#sign-in")

    # The greeting exists only on the welcome page, so finding it waits for that page.
    tab.get_element("#greeting", selection_timeout=10)
    greeting = tab.extract_text("#greeting").text
    if greeting != "Signed in as ada":
        raise Failure(f'the welcome page says "{greeting}", not "Signed in as ada"')

    for row in tab.extract_table("#orders", include_headers=True).rows:
        print("\t".join(row))

    tab.screenshot_element("#summary", DAEMON_SHOT)
    daemon.download(DAEMON_SHOT, os.path.join(out_dir, "summary.png"))


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} <daemon-url> <site-url> <output-dir>", file=sys.stderr)
        return 2
    daemon_url, site, out_dir = argv[1], argv[2].rstrip("/"), argv[3]
    daemon = brovik.Client(daemon_url, timeout=REQUEST_LIMIT)
    try:
        os.makedirs(out_dir, exist_ok=True)
        # The tab is closed on every way out of the block, also an interrupt.
        with daemon.tab(site + "/login.html", timeout=10) as tab:
            sign_in_and_read(tab, daemon, out_dir)
    except (Failure, brovik.BrovikError, OSError) as error:
        where = f"{error.action}: " if getattr(error, "action", None) else ""
        print(f"login_and_extract: {where}{error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
