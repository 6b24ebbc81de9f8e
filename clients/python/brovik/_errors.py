"""The errors the client raises for failed replies."""


class BrovikError(Exception):
    """A failed reply: `kind` is its X-Brovik-Error-Kind ("failed" when a failed command names
    none, "http" for another refusal without one), `message` the daemon's text unchanged,
    `status` the HTTP status, `request_id` the reply's X-Request-Id when it has one."""

    kind = "failed"

    def __init__(self, kind, message, status, *, action=None, request_id=None):
        super().__init__(message)
        self.kind = kind
        self.message = message
        self.status = status
        self.action = action
        self.request_id = request_id

    def __str__(self):
        return self.message

    def __repr__(self):
        return f"{type(self).__name__}({self.kind!r}, {self.message!r}, {self.status!r})"


class InvalidArgument(BrovikError, ValueError):
    kind = "invalid-argument"


class UnknownAction(BrovikError):
    kind = "unknown-action"


class NoSuchTab(BrovikError):
    kind = "no-such-tab"


class NoSuchElement(BrovikError):
    kind = "no-such-element"


class StaleRef(BrovikError):
    kind = "stale-ref"


class BrovikTimeout(BrovikError, TimeoutError):
    kind = "timeout"


class JavaScriptError(BrovikError):
    kind = "javascript-error"


class BrowserGone(BrovikError):
    kind = "browser-gone"


class BrowserError(BrovikError):
    kind = "browser-error"


class Unsupported(BrovikError):
    kind = "unsupported"


class Forbidden(BrovikError):
    kind = "forbidden"


class DialogOpen(BrovikError):
    kind = "dialog-open"


class SessionLimit(BrovikError):
    kind = "session-limit"


class InstanceChanged(BrovikError):
    """A client made with pin_instance=True got a reply from another daemon than its first."""

    kind = "instance-changed"


SUBCLASSES = {
    cls.kind: cls
    for cls in (
        InvalidArgument,
        UnknownAction,
        NoSuchTab,
        NoSuchElement,
        StaleRef,
        BrovikTimeout,
        JavaScriptError,
        BrowserGone,
        BrowserError,
        Unsupported,
        Forbidden,
        DialogOpen,
        SessionLimit,
        InstanceChanged,
    )
}


def error_for(kind, message, status, **where):
    """The error of its kind's class, BrovikError for the other kinds."""
    return SUBCLASSES.get(kind, BrovikError)(kind, message, status, **where)
