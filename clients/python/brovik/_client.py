"""The client: HTTP (over TCP or a Unix socket) to brovikd, parameters in, typed replies out."""
import contextlib
import dataclasses
import http.client
import json
import os
import socket
import threading
import urllib.parse
import uuid

from . import _actions
from ._errors import BrovikError, InstanceChanged, error_for
from ._required import REQUIRED

CHUNK = 1 << 16  # bytes per read and write of /upload and /download bodies
SESSION_HEADER = "X-Brovik-Session"
KIND_HEADER = "X-Brovik-Error-Kind"
INSTANCE_HEADER = "X-Brovik-Instance"
REQUEST_ID_HEADER = "X-Request-Id"


# --- parameters -------------------------------------------------------------------------------


def _plain(value):
    """A record given as a dataclass, as the JSON object the daemon reads (keys it omits when
    empty are left out); anything else as it is."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        out = {}
        for key, attr, _, omitted_when_empty in type(value)._brovik_fields:
            item = getattr(value, attr)
            if omitted_when_empty and item in ("", False, 0, [], {}, None):
                continue
            out[key] = item
        return out
    raise TypeError(f"{type(value).__name__} is not JSON serializable")


def param_text(name, value, kind):
    """The string the daemon reads for a parameter value: bools as "true"/"false", numbers in
    decimal, a Tab as its ID, lists and dicts as JSON text where the parameter takes JSON."""
    if isinstance(value, str):
        return value
    if isinstance(value, Tab):  # a Tab stands for its ID
        return value.id
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if kind in ("json-list", "json-object") and isinstance(value, (list, tuple, dict)):
        return json.dumps(value, default=_plain, separators=(",", ":"))
    raise TypeError(f"{name}: {type(value).__name__} is not a value for a {kind} parameter")


def params_dict(action, params):
    """{daemon name: string} of the (name, value, kind) triples whose value is not None."""
    missing = [name for name, value, _ in params if value is REQUIRED]
    if missing:
        raise TypeError(f"{action.replace('-', '_')}() missing required argument: {missing[0].replace('-', '_')!r}")
    return {name: param_text(name, value, kind) for name, value, kind in params if value is not None}


# --- replies ----------------------------------------------------------------------------------


def _split(type_text):
    head, _, rest = type_text.partition("<")
    if not rest:
        return head, None
    inner = rest[:-1]
    if head == "map":
        return head, inner.partition(",")[2]  # map<string,T>: the values' type
    return head, inner


def decode(type_text, value):
    """A reply value as its declared type: records become their dataclasses, recursively; keys
    a record does not declare are dropped."""
    if value is None:
        return None
    head, inner = _split(type_text)
    if head == "list" and isinstance(value, list):
        return [decode(inner, item) for item in value]
    if head == "map" and isinstance(value, dict):
        return {key: decode(inner, item) for key, item in value.items()}
    record = _actions.RECORDS.get(head)
    if record is not None and isinstance(value, dict):
        return record(
            **{attr: decode(t, value[key]) for key, attr, t, _ in record._brovik_fields if key in value}
        )
    return value


# --- transport --------------------------------------------------------------------------------


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout):
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(self.timeout)
            sock.connect(self._path)
        except BaseException:
            sock.close()
            raise
        self.sock = sock


def _connector(base_url):
    """A function making a new connection to the daemon, and the path prefix of its routes."""
    if base_url.startswith("unix:"):
        path = base_url[len("unix:") :]
        return (lambda timeout: _UnixConnection(path, timeout)), ""
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError(f"base_url must be http://host:port, https://... or unix:/path, not {base_url!r}")
    cls = http.client.HTTPSConnection if parts.scheme == "https" else http.client.HTTPConnection
    host, port = parts.hostname, parts.port
    return (lambda timeout: cls(host, port, timeout=timeout)), parts.path.rstrip("/")


class _Pool:
    """The idle kept-alive connections of a client, taken and given back by any thread."""

    SIZE = 8  # idle connections kept at most; more are closed when given back

    def __init__(self):
        self._lock = threading.Lock()
        self._idle = []

    def take(self):
        with self._lock:
            return self._idle.pop() if self._idle else None

    def give_back(self, connection):
        with self._lock:
            if len(self._idle) < self.SIZE:
                self._idle.append(connection)
                return
        connection.close()

    def close(self):
        with self._lock:
            idle, self._idle = self._idle, []
        for connection in idle:
            connection.close()

    __del__ = close


# Errors of a request that got no byte of its reply: the peer closed or reset the connection.
_UNANSWERED = (BrokenPipeError, ConnectionResetError, ConnectionAbortedError)


class _Reply:
    """A reply whose body is still to be read. Read whole, its connection goes back to `pool`
    (when there is one and the daemon keeps it open); else it is closed."""

    def __init__(self, connection, response, pool=None):
        self.connection = connection
        self.response = response
        self.status = response.status
        self.headers = response.headers
        self._pool = pool

    def read(self):
        try:
            body = self.response.read()
        except BaseException:
            self.close()
            raise
        if self._pool is not None and not self.response.will_close:
            self._pool.give_back(self.connection)
        else:
            self.close()
        return body

    def close(self):
        self.response.close()
        self.connection.close()


# --- the client -------------------------------------------------------------------------------


class Client(_actions.Actions):
    """A connection to one brovikd.

    base_url: "http://host:port" or "unix:/path/to/socket". token: sent as
    `Authorization: Bearer TOKEN`. session: sent as X-Brovik-Session, so the client works in
    that client session. timeout: seconds for connecting and for each read of the socket (None
    waits as long as it takes; every action carries its own timeout besides). pin_instance:
    remember the X-Brovik-Instance of the first reply and raise InstanceChanged when a later one
    comes from another daemon (behind a load balancer, tabs live on one daemon).

    A request takes an idle kept-alive connection of the client (or opens one) and gives it
    back once its reply is read, so one client may be shared between threads. Event streams,
    uploads and downloads go over connections of their own.
    """

    def __init__(
        self, base_url="http://localhost:8989", *, token=None, session=None, timeout=None, pin_instance=False
    ):
        self.base_url = base_url
        self.token = token
        self.session = session
        self.timeout = timeout
        self.pin_instance = pin_instance
        self.instance = None  # the X-Brovik-Instance of the latest reply that had one
        self._connect, self._prefix = _connector(base_url)
        self._pool = _Pool()

    def __repr__(self):
        return f"Client({self.base_url!r})"

    def close(self):
        """Closes the idle kept connections (a later request opens a new one). A with block
        calls it on the way out."""
        self._pool.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The methods of the actions call this.
    def _action(self, action, reply, params):
        return decode(reply, self.command(action, params_dict(action, params)))

    def command(self, action, params=None):
        """Runs any action with params given as the daemon's {name: string}; returns the
        reply's data as plain JSON (None when it has none)."""
        body = json.dumps({"action": action, "params": params or {}}).encode()
        reply = self._send("POST", "/command", body, {"Content-Type": "application/json"})
        return self._data(reply, reply.read(), action)

    def status(self):
        """GET /status: the registered tabs, the current tab and the tab history."""
        reply = self._send("GET", "/status")
        return decode("StatusReport", self._data(reply, reply.read()))

    def health(self):
        """GET /health: {"browser": "connected"}; raises BrovikError when the browser is gone."""
        reply = self._send("GET", "/health")
        return self._data(reply, reply.read())

    def ready(self):
        """GET /readyz: (True, []) while the browser is attached, answers a short probe and the
        daemon is not draining, else (False, the reasons the daemon gives)."""
        reply = self._send("GET", "/readyz")
        body = reply.read()
        try:
            answer = json.loads(body or b"{}")
        except ValueError:
            answer = {}
        if reply.status == 200:
            return True, []
        if reply.status == 503 and isinstance(answer, dict) and "reasons" in answer:
            return False, list(answer["reasons"])
        return self._data(reply, body)  # any other refusal (401, 403) raises its error

    def metrics(self):
        """GET /metrics: the daemon's metrics in the Prometheus text format, as text."""
        reply = self._send("GET", "/metrics")
        body = reply.read()
        if reply.status != 200:
            return self._data(reply, body)
        return body.decode()

    @contextlib.contextmanager
    def tab(self, url=None, *, timeout=None):
        """Opens a tab (and loads url in it, allowing timeout seconds), yields it as a Tab and
        closes it on the way out, also when the block raises."""
        tab = Tab(self, self.open_tab())
        try:
            if url is not None:
                tab.load_url(url=url, timeout=timeout)
            yield tab
        except BaseException:
            with contextlib.suppress(BrovikError, OSError):  # the block's error is the one to see
                tab.close()
            raise
        tab.close()

    def upload(self, source, dest=None):
        """POST /upload: stores a file on the daemon's host at dest (None: /tmp/<its name>).
        source is a path or a binary file object, sent in chunks. Returns an UploadResult."""
        with contextlib.ExitStack() as stack:
            if isinstance(source, (str, os.PathLike)):
                source = stack.enter_context(open(source, "rb"))
            name = os.path.basename(getattr(source, "name", "") or "") or "upload"
            boundary = uuid.uuid4().hex
            head = b""
            if dest is not None:
                head += _form_part(boundary, 'name="path"') + os.fspath(dest).encode() + b"\r\n"
            quoted = name.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "").replace("\n", "")
            head += _form_part(boundary, f'name="file"; filename="{quoted}"', "application/octet-stream")
            tail = f"\r\n--{boundary}--\r\n".encode()
            size = _size_left(source)
            headers = {"Content-Type": f"multipart/form-data; boundary={boundary}"}
            if size is not None:  # else http.client sends the parts chunked
                headers["Content-Length"] = str(len(head) + size + len(tail))
            reply = self._send("POST", "/upload", _chunks(source, head, tail), headers, kept=False)
            return decode("UploadResult", self._data(reply, reply.read()))

    def download(self, path, target):
        """GET /download: writes the daemon's file at path into target (a path or a binary
        file object), in chunks. Returns the number of bytes written."""
        reply = self._send(
            "GET", "/download?" + urllib.parse.urlencode({"path": os.fspath(path)}), kept=False
        )
        if reply.status != 200:
            self._data(reply, reply.read())
        written = 0
        try:
            with contextlib.ExitStack() as stack:
                out = target
                if isinstance(target, (str, os.PathLike)):
                    out = stack.enter_context(open(target, "wb"))
                while True:
                    chunk = reply.response.read(CHUNK)
                    if not chunk:
                        break
                    out.write(chunk)
                    written += len(chunk)
        finally:
            reply.close()
        return written  # a body cut short raises http.client.IncompleteRead

    def events(self, types=None, *, tab=None, redact=None, last_event_id=None):
        """GET /events: an EventStream of EventRecords as they come (types: a list or a
        comma-separated text; the daemon's default leaves out network records). Close it, or use
        it in a with block, to end the stream."""
        query = {"types": ",".join(types) if isinstance(types, (list, tuple)) else types, "tab": tab}
        query["redact"] = param_text("redact", redact, "text") if redact is not None else None
        headers = {"Accept": "text/event-stream"}
        if last_event_id:
            headers["Last-Event-ID"] = last_event_id
        text = urllib.parse.urlencode({k: v for k, v in query.items() if v is not None})
        reply = self._send("GET", "/events" + ("?" + text if text else ""), headers=headers, kept=False)
        if reply.status != 200:
            self._data(reply, reply.read())
        return EventStream(reply, last_event_id)

    # --- HTTP -------------------------------------------------------------------------------

    def _send(self, method, route, body=None, headers=None, kept=True):
        """Sends a request, on a kept connection when `kept` (else on a new one that the reply
        closes); returns the reply with its body unread."""
        headers = dict(headers or {})
        if self.token is not None:
            headers["Authorization"] = f"Bearer {self.token}"
        if self.session is not None:
            headers[SESSION_HEADER] = self.session
        connection = self._pool.take() if kept else None
        while True:
            reused = connection is not None
            if reused:
                connection.timeout = self.timeout
                connection.sock.settimeout(self.timeout)
            else:
                connection = self._connect(self.timeout)
            try:
                connection.request(method, self._prefix + route, body=body, headers=headers)
                response = connection.getresponse()
                break
            except _UNANSWERED:
                connection.close()
                # The daemon closes a kept connection only between requests (idle timeout,
                # restart), so a reused one closed or reset before a byte of the reply means the
                # request came too late to be read, not that it ran: it goes once more on a new
                # connection. A new connection's failure is the caller's to see.
                if not reused:
                    raise
                connection = None
            except BaseException:
                connection.close()
                raise
        reply = _Reply(connection, response, self._pool if kept else None)
        instance = reply.headers.get(INSTANCE_HEADER)
        if instance is not None:
            if self.pin_instance and self.instance is not None and instance != self.instance:
                reply.close()
                raise InstanceChanged(
                    "instance-changed",
                    f"the reply came from the daemon {instance}, not {self.instance}",
                    reply.status,
                    request_id=reply.headers.get(REQUEST_ID_HEADER),
                )
            self.instance = instance
        return reply

    def _data(self, reply, body, action=None):
        """The data of a {"success":true} reply; raises the error of any other."""
        kind = reply.headers.get(KIND_HEADER)
        where = {"action": action, "request_id": reply.headers.get(REQUEST_ID_HEADER)}
        decoded = None
        if "json" in (reply.headers.get("Content-Type") or ""):
            try:
                decoded = json.loads(body)
            except ValueError:
                pass
        if isinstance(decoded, dict) and "success" in decoded:
            if decoded["success"] and reply.status == 200:
                return decoded.get("data")
            message = decoded.get("error", "")
        else:
            message = body.decode("utf-8", "replace").rstrip("\n")
        raise error_for(kind or ("failed" if reply.status == 200 else "http"), message, reply.status, **where)


def _form_part(boundary, disposition, content_type=None):
    head = f"--{boundary}\r\nContent-Disposition: form-data; {disposition}\r\n"
    if content_type:
        head += f"Content-Type: {content_type}\r\n"
    return (head + "\r\n").encode()


def _size_left(fileobj):
    """Bytes from the file's position to its end, or None when that cannot be told."""
    try:
        if not fileobj.seekable():
            return None
        here = fileobj.tell()
        end = fileobj.seek(0, os.SEEK_END)
        fileobj.seek(here)
        return end - here
    except (AttributeError, OSError):
        return None


def _chunks(fileobj, head, tail):
    yield head
    while True:
        chunk = fileobj.read(CHUNK)
        if not chunk:
            break
        yield chunk
    yield tail


# --- tabs and events --------------------------------------------------------------------------


class Tab(_actions.Actions):
    """A tab of a client: its action methods work on this tab unless given another one."""

    def __init__(self, client, tab_id):
        self.client = client
        self.id = tab_id

    def __repr__(self):
        return f"Tab({self.id!r})"

    def __str__(self):
        return self.id

    def _action(self, action, reply, params):
        params = tuple(
            (name, self.id if name == "tab" and value is None else value, kind) for name, value, kind in params
        )
        return self.client._action(action, reply, params)

    def close(self):
        """Closes the tab (close-tab)."""
        self.close_tab()


class EventStream:
    """The records of GET /events as EventRecords; `last_id` is the id of the latest one (pass
    it as last_event_id to a new stream to go on from there)."""

    def __init__(self, reply, last_id=None):
        self._reply = reply
        self.last_id = last_id

    def __iter__(self):
        data = []
        for raw in self._reply.response:
            line = raw.decode("utf-8").rstrip("\r\n")
            if line.startswith("data:"):
                value = line[len("data:") :]
                data.append(value[1:] if value.startswith(" ") else value)
            elif line == "" and data:
                record = decode("EventRecord", json.loads("\n".join(data)))
                data = []
                if record.id:
                    self.last_id = record.id
                yield record

    def close(self):
        self._reply.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
