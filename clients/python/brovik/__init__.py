"""A client for brovikd: one method per action, typed replies, errors by kind.

    import brovik
    client = brovik.Client("http://localhost:8989")
    with client.tab("https://example.org/") as tab:
        print(tab.extract_text("h1").text)
"""
from ._actions import *  # noqa: F401,F403  (the records, by name)
from ._actions import ACTIONS, DAEMON_VERSION, ERROR_KINDS, RECORDS
from ._client import Client, EventStream, Tab
from ._errors import (
    BrovikError,
    BrovikTimeout,
    BrowserError,
    BrowserGone,
    DialogOpen,
    Forbidden,
    InstanceChanged,
    InvalidArgument,
    JavaScriptError,
    NoSuchElement,
    NoSuchTab,
    SessionLimit,
    StaleRef,
    UnknownAction,
    Unsupported,
)

__version__ = DAEMON_VERSION
