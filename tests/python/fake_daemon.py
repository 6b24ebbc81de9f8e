"""A stand-in for brovikd on loopback TCP or a Unix socket: records each request and answers
with the replies a test queued."""
import http.server
import os
import socketserver
import tempfile
import threading


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.server.fake.connections += 1

    def _handle(self):
        fake = self.server.fake
        length = self.headers.get("Content-Length")
        if length is not None:
            body = self.rfile.read(int(length))
        elif self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                chunk = self.rfile.read(size + 2)[:size]
                if size == 0:
                    break
                body += chunk
        else:
            body = b""
        fake.requests.append({"method": self.command, "path": self.path, "headers": self.headers, "body": body})
        queued = fake.replies.pop(0) if fake.replies else (200, {}, b'{"success":true}')
        status, headers, payload, after = (*queued, fake.after)[:4]
        if after == "drop":
            self.close_connection = True
            return
        self.send_response(status)
        headers = dict(headers)
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        if after == "close":
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = after != "keep"

    do_GET = do_POST = do_DELETE = _handle

    def log_message(self, *args):
        pass

    def address_string(self):  # a Unix socket's peer has no address
        return "fake"


class _TCPServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class _UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class FakeDaemon:
    """with FakeDaemon("tcp" | "unix") as fake: fake.url is the base_url to give a Client."""

    def __init__(self, transport):
        self.transport = transport
        self.requests = []
        self.replies = []  # (status, headers, body bytes[, after]), answered in order
        self.connections = 0  # accepted so far
        # What follows a reply: "close" (saying so in the reply), "keep" (the next request may
        # come), "hang-up" (a kept-alive reply, then the connection closes as an idle one does);
        # "drop" closes the connection at once instead of replying.
        self.after = "close"

    def reply(self, status=200, body=b'{"success":true}', after=None, **headers):
        headers = {k.replace("_", "-"): v for k, v in headers.items()}
        self.replies.append((status, headers, body, after or self.after))

    def __enter__(self):
        if self.transport == "unix":
            self._dir = tempfile.TemporaryDirectory()
            path = os.path.join(self._dir.name, "brovikd.sock")
            self._server = _UnixServer(path, _Handler)
            self.url = "unix:" + path
        else:
            self._server = _TCPServer(("127.0.0.1", 0), _Handler)
            self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._server.fake = self
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        if self.transport == "unix":
            self._dir.cleanup()
