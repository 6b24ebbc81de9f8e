"""The client against a running brovikd and headless Chromium (tests/python/run starts them):
BROVIK_URL is the daemon, SITE_URL serves tests/python/pages, BROVIK_FILES a folder for files
on the daemon's side."""
import hashlib
import io
import os
import unittest

import brovik

URL = os.environ.get("BROVIK_URL")
SITE = os.environ.get("SITE_URL")
FILES = os.environ.get("BROVIK_FILES")
PNG = b"\x89PNG\r\n\x1a\n"


@unittest.skipUnless(URL and SITE and FILES, "needs BROVIK_URL, SITE_URL and BROVIK_FILES")
class Live(unittest.TestCase):
    def setUp(self):
        self.client = brovik.Client(URL, timeout=60)

    def open_tabs(self):
        return set(self.client.status().tabs)

    def test_fill_click_read_screenshot(self):
        with self.client.tab(SITE + "/form.html") as tab:
            self.assertIn(tab.id, self.open_tabs())
            tab.fill_form("#name", value="Ada")
            tab.click_element("#go")
            self.assertEqual(tab.extract_text("#out").text, "Hello, Ada")

            table = tab.extract_table("#orders", include_headers=True)
            self.assertIsInstance(table, brovik.TableExtractionResult)
            self.assertEqual((table.headers, table.rows), (["Id", "Item"], [["1", "Lamp"], ["2", "Desk"]]))
            links = tab.extract_links().links
            self.assertEqual([(l.href, l.text, l.title) for l in links], [("form.html?next", "Again", "again")])
            entries = {entry.id: entry for entry in self.client.list_tabs()}
            self.assertEqual((entries[tab.id].title, entries[tab.id].current), ("Python client form", True))

            shot = os.path.join(FILES, "form.png")
            tab.screenshot(shot)
            into = io.BytesIO()
            size = self.client.download(shot, into)
            self.assertEqual((size, into.getvalue()[:8]), (len(into.getvalue()), PNG))
            target = os.path.join(FILES, "copy.png")
            self.assertEqual(self.client.download(shot, target), size)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), into.getvalue())
        self.assertNotIn(tab.id, self.open_tabs())

    def test_upload_then_pick_the_file_in_the_page(self):
        content = b"brovik upload"
        local = os.path.join(FILES, "local.txt")
        with open(local, "wb") as f:
            f.write(content)
        for name, source in (("path", local), ("unsized file object", _Unsized(content))):
            with self.subTest(name):
                dest = os.path.join(FILES, "picked.txt")
                result = self.client.upload(source, dest)
                self.assertEqual((result.size, result.target_path), (len(content), dest))
                with self.client.tab(SITE + "/form.html") as tab:
                    tab.upload_file("#attachment", dest)
                    tab.get_element("#picked:not(:empty)", selection_timeout=10)
                    self.assertEqual(tab.extract_text("#picked").text, "picked.txt 13 brovik upload")

    def test_large_upload_and_download_keep_every_byte(self):
        data = os.urandom(3 << 20)
        dest = os.path.join(FILES, "large.bin")
        self.assertEqual(self.client.upload(io.BytesIO(data), dest).size, len(data))
        back = io.BytesIO()
        self.client.download(dest, back)
        self.assertEqual(hashlib.sha256(back.getvalue()).digest(), hashlib.sha256(data).digest())

    def test_errors_carry_kind_status_and_the_daemons_text(self):
        with self.client.tab(SITE + "/form.html") as tab:
            cases = [
                # (call, class, kind, the start of the daemon's text)
                (lambda: tab.get_element("#missing", selection_timeout=1), brovik.NoSuchElement, "no-such-element",
                 "failed to find element"),
                (lambda: tab.eval_js(code="throw new Error('boom')"), brovik.JavaScriptError, "javascript-error", ""),
                (lambda: self.client.get_source(tab="NO-SUCH-TAB"), brovik.NoSuchTab, "no-such-tab",
                 "tab not found: NO-SUCH-TAB"),
                (lambda: self.client.command("no-such-action"), brovik.UnknownAction, "unknown-action",
                 "Unknown action"),
                (lambda: self.client.command("touch-tap", {"x": "1", "y": "1"}), brovik.Unsupported, "unsupported",
                 "touch-tap not yet implemented"),
                (lambda: self.client.download(os.path.join(FILES, "none"), io.BytesIO()), brovik.BrovikError, "http",
                 "File not found"),
            ]
            for call, cls, kind, text in cases:
                with self.subTest(kind):
                    with self.assertRaises(cls) as caught:
                        call()
                    self.assertEqual(caught.exception.kind, kind)
                    self.assertTrue(str(caught.exception).startswith(text), str(caught.exception))
                    if kind == "javascript-error":
                        self.assertIn("boom", str(caught.exception))
            self.assertEqual(tab.eval_js(code="1 + 1"), "2")

    def test_the_tab_closes_when_the_block_raises(self):
        with self.assertRaises(RuntimeError):
            with self.client.tab() as tab:
                self.assertIn(tab.id, self.open_tabs())
                raise RuntimeError("the block failed")
        self.assertNotIn(tab.id, self.open_tabs())

    def test_a_failing_load_closes_the_tab(self):
        before = self.open_tabs()
        with self.assertRaises(brovik.BrovikError):
            with self.client.tab("http://127.0.0.1:1/", timeout=5):
                self.fail("the block runs only after the load")
        self.assertEqual(self.open_tabs(), before)

    def test_health_and_status(self):
        self.assertEqual(self.client.health(), {"browser": "connected"})
        status = self.client.status()
        self.assertIsInstance(status, brovik.StatusReport)
        self.assertEqual(status.status, "running")

    def test_readiness_and_metrics(self):
        self.assertEqual(self.client.ready(), (True, []))
        self.client.version()
        self.assertRegex(self.client.metrics(),
                         r'(?m)^brovik_commands_total\{action="version",outcome="ok"\} [1-9]')

    def test_a_session_client_has_its_own_current_tab(self):
        session = brovik.Client(URL, session="python-suite", timeout=60)
        with session.tab() as tab:
            self.assertEqual(session.status().current_tab, tab.id)
            self.assertNotEqual(self.client.status().current_tab, tab.id)
            self.assertEqual(session.get_page_info().url, "about:blank")

    def test_events_and_resuming_after_the_last_one(self):
        with self.client.events(["tab"]) as stream:
            tab_id = self.client.open_tab()
            self.client.close_tab(tab=tab_id)
            seen = []
            for record in stream:
                self.assertIsInstance(record, brovik.EventRecord)
                if record.tab == tab_id:
                    seen.append(record.data["state"])
                if seen == ["opened", "closed"]:
                    break
            last_id = stream.last_id
        self.assertEqual(seen, ["opened", "closed"])
        # a new stream after an id gets what came after it first
        with self.client.events("tab", last_event_id=last_id) as stream:
            other = self.client.open_tab()
            self.client.close_tab(tab=other)
            record = next(iter(stream))
            self.assertEqual((record.tab, record.type, record.data), (other, "tab", {"state": "opened"}))


class _Unsized(io.RawIOBase):
    """A stream whose size cannot be told (a pipe's), so the upload goes chunked."""

    def __init__(self, data):
        self._data = io.BytesIO(data)
        self.name = "picked.txt"

    def readable(self):
        return True

    def readinto(self, b):
        return self._data.readinto(b)


if __name__ == "__main__":
    unittest.main()
