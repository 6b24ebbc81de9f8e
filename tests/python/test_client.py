"""The client without a daemon: keyword mapping, replies as records, errors, and the HTTP side
(headers, Unix socket, instance pinning) against a fake daemon."""
import http.client
import io
import json
import threading
import unittest

import brovik
from brovik._client import decode
from fake_daemon import FakeDaemon


class Recorder(brovik.Client):
    """Keeps the commands instead of sending them."""

    def __init__(self):
        super().__init__("http://127.0.0.1:1")
        self.sent = []

    def command(self, action, params=None):
        self.sent.append((action, params))
        return None


class KeywordMapping(unittest.TestCase):
    def test_calls_become_the_daemons_params(self):
        interaction = brovik.InteractionItem(selector="#a", action="click")
        cases = [
            # (call, action, params as the daemon gets them)
            (lambda c: c.load_url(url="http://x/", timeout=10), "load-url", {"url": "http://x/", "timeout": "10"}),
            (lambda c: c.get_element("#a", selection_timeout=10), "get-element",
             {"selector": "#a", "selection-timeout": "10"}),
            (lambda c: c.get_element(ref="e4"), "get-element", {"ref": "e4"}),
            (lambda c: c.extract_table("#t", include_headers=True), "extract-table",
             {"selector": "#t", "include-headers": "true"}),
            (lambda c: c.click_element("#b", skip_wait=False), "click-element",
             {"selector": "#b", "skip-wait": "false"}),
            (lambda c: c.mouse_move(-3, 7), "mouse-move", {"x": "-3", "y": "7"}),
            (lambda c: c.emulate(device_scale=1.5, mobile=True, media="print"), "emulate",
             {"device-scale": "1.5", "mobile": "true", "media": "print"}),
            (lambda c: c.check_element("visible", selector="#a"), "check-element", {"selector": "#a", "type": "visible"}),
            # the required parameters by position, in their declared order
            (lambda c: c.upload_file("#f", "/tmp/a"), "upload-file", {"selector": "#f", "file": "/tmp/a"}),
            (lambda c: c.upload_file(ref="e3", file="/tmp/a"), "upload-file", {"ref": "e3", "file": "/tmp/a"}),
            (lambda c: c.drag_and_drop_offset("#s", 5, -5), "drag-and-drop-offset",
             {"source": "#s", "offset-x": "5", "offset-y": "-5"}),
            # None leaves a parameter out; "" is sent as it is
            (lambda c: c.fill_form("#a", value=None), "fill-form", {"selector": "#a"}),
            (lambda c: c.fill_form("#a", value=""), "fill-form", {"selector": "#a", "value": ""}),
            # JSON parameters: lists, dicts and records as compact JSON, text unchanged
            (lambda c: c.interact_multiple([{"selector": "#a", "action": "fill", "value": "x"}]), "interact-multiple",
             {"interactions": '[{"selector":"#a","action":"fill","value":"x"}]'}),
            (lambda c: c.interact_multiple([interaction]), "interact-multiple",
             {"interactions": '[{"selector":"#a","action":"click"}]'}),
            (lambda c: c.fill_form_bulk({"user": "ada"}), "fill-form-bulk", {"fields": '{"user":"ada"}'}),
            (lambda c: c.fill_form_bulk('{"user": "ada"}'), "fill-form-bulk", {"fields": '{"user": "ada"}'}),
            # a Tab fills in its own ID unless told another one
            (lambda c: brovik.Tab(c, "T1").fill_form("#a", value="x"), "fill-form",
             {"tab": "T1", "selector": "#a", "value": "x"}),
            (lambda c: brovik.Tab(c, "T1").close_tab(tab="T2"), "close-tab", {"tab": "T2"}),
            (lambda c: brovik.Tab(c, "T1").version(), "version", {}),
            (lambda c: c.get_source(tab=brovik.Tab(c, "T9")), "get-source", {"tab": "T9"}),
        ]
        for call, action, params in cases:
            client = Recorder()
            call(client)
            with self.subTest(action=action, params=params):
                self.assertEqual(client.sent, [(action, params)])

    def test_wrong_calls_are_type_errors(self):
        cases = [
            ("unknown keyword", lambda c: c.load_url(adress="http://x/")),
            ("daemon spelling", lambda c: c.get_element("#a", **{"selection-timeout": 3})),
            ("missing required", lambda c: c.fill_form_bulk()),
            ("missing required after an alternative", lambda c: c.upload_file("#f")),
            ("missing required after a ref", lambda c: c.drag_and_drop_offset(source_ref="e1", offset_x=5)),
            ("optional given by position", lambda c: c.load_url("http://x/")),
            ("list for a text parameter", lambda c: c.fill_form("#a", value=["x"])),
            ("dict for a text parameter", lambda c: c.eval_js(code={"a": 1})),
            ("object for an integer", lambda c: c.open_tab(timeout=object())),
            ("set for a JSON list", lambda c: c.interact_multiple({"#a"})),
        ]
        for name, call in cases:
            client = Recorder()
            with self.subTest(name):
                with self.assertRaises(TypeError):
                    call(client)
                self.assertEqual(client.sent, [])

    def test_reserved_actions_are_left_out(self):
        self.assertIn("touch-tap", brovik._actions.LEFT_OUT)
        for name in brovik._actions.LEFT_OUT:
            self.assertFalse(hasattr(brovik.Client, name.replace("-", "_")), name)


class Replies(unittest.TestCase):
    def test_values_become_their_declared_types(self):
        cases = [
            ("string", "6C3F", "6C3F"),
            ("none", None, None),
            ("integer", 3, 3),
            ("map<string,any>", {"a": {"b": [1]}}, {"a": {"b": [1]}}),
            ("list<TabEntry>", [{"id": "A", "url": "u", "title": "t", "current": True}],
             [brovik.TabEntry(id="A", url="u", title="t", current=True)]),
            # keys the daemon leaves out when empty read as empty; undeclared keys are dropped
            ("TableExtractionResult", {"rows": [["1", "Lamp"]], "count": 1, "later": 5},
             brovik.TableExtractionResult(rows=[["1", "Lamp"]], count=1)),
            ("LinksExtractionResult", {"links": [{"href": "a.html", "text": "A"}], "count": 1},
             brovik.LinksExtractionResult(links=[brovik.LinkInfo(href="a.html", text="A")], count=1)),
            ("StatusReport", {"current_tab": "", "status": "running", "tab_count": 0, "tab_history": [], "tabs": {}},
             brovik.StatusReport(status="running")),
        ]
        for type_text, value, expected in cases:
            with self.subTest(type_text):
                self.assertEqual(decode(type_text, value), expected)

    def test_the_reply_type_of_an_action_is_applied(self):
        class Answering(brovik.Client):
            def command(self, action, params=None):
                return {"text": "Hi", "count": 1}

        result = Answering().extract_text("h1")
        self.assertIsInstance(result, brovik.TextExtractionResult)
        self.assertEqual((result.text, result.count, result.matches), ("Hi", 1, []))


TRANSPORTS = ("tcp", "unix")


class Errors(unittest.TestCase):
    def test_failed_replies_raise_their_kind(self):
        failed = b'{"success":false,"error":"loading URL timed out after 1 seconds"}'
        cases = [
            # (reply status, headers, body, class, kind, message)
            (200, {"X-Brovik-Error-Kind": "timeout"}, failed, brovik.BrovikTimeout, "timeout",
             "loading URL timed out after 1 seconds"),
            (200, {"X-Brovik-Error-Kind": "no-such-element"},
             b'{"success":false,"error":"failed to find element: context deadline exceeded"}',
             brovik.NoSuchElement, "no-such-element", "failed to find element: context deadline exceeded"),
            (200, {"X-Brovik-Error-Kind": "leave-cancelled"}, b'{"success":false,"error":"stays"}',
             brovik.BrovikError, "leave-cancelled", "stays"),
            (200, {}, b'{"success":false,"error":"no kind"}', brovik.BrovikError, "failed", "no kind"),
            (403, {"X-Brovik-Error-Kind": "forbidden", "Content-Type": "text/plain"}, b"Forbidden origin\n",
             brovik.Forbidden, "forbidden", "Forbidden origin"),
            (401, {"Content-Type": "text/plain"}, b"missing bearer token\n", brovik.BrovikError, "http",
             "missing bearer token"),
            (503, {"Retry-After": "5", "Content-Type": "text/plain"}, b"draining\n", brovik.BrovikError, "http",
             "draining"),
        ]
        for transport in TRANSPORTS:
            for status, headers, body, cls, kind, message in cases:
                with self.subTest(transport=transport, status=status, kind=kind), FakeDaemon(transport) as fake:
                    fake.replies.append((status, dict(headers, **{"X-Request-Id": "r-1"}), body))
                    with self.assertRaises(cls) as caught:
                        brovik.Client(fake.url).load_url(url="http://x/")
                    error = caught.exception
                    self.assertIs(type(error), cls)
                    self.assertEqual((error.kind, str(error), error.status), (kind, message, status))
                    self.assertEqual((error.action, error.request_id), ("load-url", "r-1"))

    def test_timeouts_are_timeout_errors(self):
        error = brovik.BrovikTimeout("timeout", "x timed out after 1 seconds", 200)
        self.assertIsInstance(error, TimeoutError)
        self.assertIsInstance(error, brovik.BrovikError)
        self.assertIsInstance(brovik.InvalidArgument("invalid-argument", "bad", 200), ValueError)

    def test_each_error_class_names_a_declared_kind(self):
        from brovik._errors import SUBCLASSES

        for kind in SUBCLASSES:
            if kind != "instance-changed":  # the client's own
                self.assertIn(kind, brovik.ERROR_KINDS)


class Http(unittest.TestCase):
    def test_headers_of_every_route(self):
        calls = [
            ("POST", "/command", lambda c: c.version()),
            ("GET", "/status", lambda c: c.status()),
            ("GET", "/health", lambda c: c.health()),
            ("POST", "/upload", lambda c: c.upload(io.BytesIO(b"x"), "/tmp/x")),
            ("GET", "/download?path=%2Ftmp%2Fa+b", lambda c: c.download("/tmp/a b", io.BytesIO())),
        ]
        for transport in TRANSPORTS:
            for method, path, call in calls:
                with self.subTest(transport=transport, path=path), FakeDaemon(transport) as fake:
                    call(brovik.Client(fake.url, token="s3cret", session="agent-1"))
                    call(brovik.Client(fake.url))
                    given, bare = fake.requests
                    self.assertEqual((given["method"], given["path"]), (method, path))
                    self.assertEqual(given["headers"]["Authorization"], "Bearer s3cret")
                    self.assertEqual(given["headers"]["X-Brovik-Session"], "agent-1")
                    self.assertNotIn("Authorization", bare["headers"])
                    self.assertNotIn("X-Brovik-Session", bare["headers"])

    def test_command_body(self):
        with FakeDaemon("tcp") as fake:
            fake.reply(body=b'{"success":true,"data":"6C3F"}')
            self.assertEqual(brovik.Client(fake.url).open_tab(timeout=9), "6C3F")
            request = fake.requests[0]
            self.assertEqual(request["headers"]["Content-Type"], "application/json")
            self.assertEqual(json.loads(request["body"]), {"action": "open-tab", "params": {"timeout": "9"}})

    def test_a_base_path_prefixes_the_routes(self):
        with FakeDaemon("tcp") as fake:
            brovik.Client(fake.url + "/brovik/").status()
            self.assertEqual(fake.requests[0]["path"], "/brovik/status")

    def test_instance_pinning(self):
        for pin, raises in ((False, False), (True, True)):
            with self.subTest(pin=pin), FakeDaemon("tcp") as fake:
                client = brovik.Client(fake.url, pin_instance=pin)
                fake.reply(X_Brovik_Instance="10.0.0.1:8989")
                fake.reply()  # a reply without the header changes nothing
                fake.reply(X_Brovik_Instance="10.0.0.2:8989")
                client.version()
                client.version()
                self.assertEqual(client.instance, "10.0.0.1:8989")
                if raises:
                    with self.assertRaises(brovik.InstanceChanged) as caught:
                        client.version()
                    self.assertIn("10.0.0.2:8989", str(caught.exception))
                    self.assertEqual(client.instance, "10.0.0.1:8989")
                else:
                    client.version()
                    self.assertEqual(client.instance, "10.0.0.2:8989")

    def test_upload_sends_a_multipart_form(self):
        class Unseekable(io.RawIOBase):  # a pipe: its size is unknown, the body goes chunked
            def __init__(self, data):
                self._data = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, b):
                return self._data.readinto(b)

        payload = bytes(range(256)) * 1000
        reply = b'{"success":true,"data":{"filename":"a.bin","size":256000,"target_path":"/tmp/a.bin"}}'
        for name, source in (("sized", io.BytesIO(payload)), ("unsized", Unseekable(payload))):
            with self.subTest(name), FakeDaemon("tcp") as fake:
                fake.reply(body=reply)
                result = brovik.Client(fake.url).upload(source, "/tmp/a.bin")
                self.assertEqual(result, brovik.UploadResult(filename="a.bin", size=256000, target_path="/tmp/a.bin"))
                request = fake.requests[0]
                content_type = request["headers"]["Content-Type"]
                boundary = content_type.split("boundary=")[1].encode()
                body = request["body"]
                self.assertTrue(body.startswith(b"--" + boundary + b"\r\n"))
                self.assertTrue(body.endswith(b"\r\n--" + boundary + b"--\r\n"))
                parts = body.split(b"--" + boundary)[1:-1]
                self.assertEqual(parts[0], b'\r\nContent-Disposition: form-data; name="path"\r\n\r\n/tmp/a.bin\r\n')
                head, content = parts[1].split(b"\r\n\r\n", 1)
                self.assertIn(b'name="file"; filename="upload"', head)
                self.assertEqual(content, payload + b"\r\n")
                chunked = request["headers"].get("Transfer-Encoding") == "chunked"
                self.assertEqual(chunked, name == "unsized")

    def test_download_refusal(self):
        with FakeDaemon("tcp") as fake:
            fake.reply(404, b"File not found\n", Content_Type="text/plain")
            with self.assertRaises(brovik.BrovikError) as caught:
                brovik.Client(fake.url).download("/nope", io.BytesIO())
            self.assertEqual((caught.exception.status, str(caught.exception)), (404, "File not found"))



class KeptConnections(unittest.TestCase):
    def test_calls_reuse_a_kept_connection(self):
        # A connection the daemon closes after each reply, as it closes an idle one, is
        # replaced unseen, and no request goes twice.
        calls = [lambda c: c.version(), lambda c: c.command("version"), lambda c: c.health(), lambda c: c.metrics()]
        for transport in TRANSPORTS:
            for after, connections in (("keep", 1), ("hang-up", 8)):
                with self.subTest(transport=transport, after=after), FakeDaemon(transport) as fake:
                    fake.after = after
                    client = brovik.Client(fake.url)
                    for call in calls * 2:
                        call(client)
                    self.assertEqual(len(fake.requests), 8)
                    self.assertEqual(fake.connections, connections)

    def test_dropped_requests_are_retried_only_from_a_kept_connection(self):
        # (what the daemon does with each request in turn, whether the last call raises,
        # requests, connections)
        cases = [
            (["drop"], True, 1, 1),
            (["keep", "drop", "close"], False, 3, 2),
            (["keep", "drop", "drop"], True, 3, 2),
        ]
        for transport in TRANSPORTS:
            for afters, raises, requests, connections in cases:
                with self.subTest(transport=transport, afters=afters), FakeDaemon(transport) as fake:
                    for after in afters:
                        fake.reply(after=after)
                    client = brovik.Client(fake.url)
                    if len(afters) > 1:
                        client.version()
                    if raises:
                        # What a new connection dropped without a reply has always raised.
                        with self.assertRaises(http.client.RemoteDisconnected):
                            client.version()
                    else:
                        client.version()
                    self.assertEqual(len(fake.requests), requests)
                    self.assertEqual(fake.connections, connections)

    def test_threads_share_the_kept_connections(self):
        with FakeDaemon("tcp") as fake:
            fake.after = "keep"
            client = brovik.Client(fake.url)
            failures = []

            def calls():
                try:
                    for _ in range(10):
                        client.version()
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(e)

            threads = [threading.Thread(target=calls) for _ in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(failures, [])
            self.assertEqual(len(fake.requests), 80)
            self.assertLessEqual(fake.connections, 8)

    def test_streams_keep_their_own_connection(self):
        with FakeDaemon("tcp") as fake:
            fake.after = "keep"
            client = brovik.Client(fake.url)
            client.version()
            fake.reply(body=b"abc", Content_Type="application/octet-stream")
            out = io.BytesIO()
            self.assertEqual(client.download("/tmp/a", out), 3)
            client.version()
            self.assertEqual(out.getvalue(), b"abc")
            self.assertEqual(fake.connections, 2)


if __name__ == "__main__":
    unittest.main()
