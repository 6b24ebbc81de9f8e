// The hand-written prose of docs/actions.md (see reference_text.h). Kept as text in the
// daemon so that GET /openapi.json and the generator never read files.
#include "daemon/core/reference_text.h"

namespace brovik::reference_text {

// The header's extern declarations give these constants external linkage; without that include, a
// const at namespace scope would be private to this file and the generator would not link. Only
// this text is a format text, so a literal brace added here must be doubled, or it is read as the
// start of another argument. With 80 actions, `one of {actions} actions` comes out as "one of 80
// actions". The `md` delimiter lets a text hold quotes and parentheses freely: only `)md"` ends
// it. The last line has no newline, so whoever places the text supplies the break after it.
const std::string_view kIntro =
    R"md(Everything `brovikd` does for a client is one of {actions} actions posted as JSON to `/command`,
plus {endpoints}.
This page lists every action with the parameters it reads, what it replies, an example and
the errors you are most likely to meet. A machine-readable copy of the same list is in [`actions.json`](actions.json),
and an OpenAPI 3.1 description of every route and action in [`openapi.json`](openapi.json)
(the daemon serves the same document at `GET /openapi.json`).

Error texts are quoted exactly as the daemon writes them. In them, `<n>` stands for a number
of seconds, `<tab>` for a tab ID, `<selector>` and the like for the value you sent, and
`<cause>` for the underlying reason (the browser's or the system's own words).)md";

const std::string_view kCalling = R"md(## Calling an action

Post one JSON object to `/command`:

```sh
curl -s localhost:8989/command -d '{"action":"click-element","params":{"selector":"#go","selection-timeout":"10"}}'
# {"success":true}
```

`action` is matched exactly (`Version` is not `version`); the keys `action` and `params` may
be written in any case, and other keys are ignored. `params` may be left out. Every value in
`params` must be a JSON string: `"timeout":10` without quotes makes the whole request fail
with 400 "Invalid request body".

The reply is always status 200 with content type `application/json`, for failed commands
too:

| Outcome | Body |
|---|---|
| success with a value | `{"success":true,"data":...}` (also when the value is `""` or `0`) |
| success without a value | `{"success":true}` |
| failure | `{"success":false,"error":"..."}` |
| no such action | `{"success":false,"error":"Unknown action"}` |

The characters `<`, `>` and `&` inside strings are written as `\u003c`, `\u003e` and
`\u0026`, which every JSON reader turns back into the characters. Each reply ends with a
newline.

A failed reply also names the kind of failure in the response header `X-Brovik-Error-Kind`
(see [Error kinds](#error-kinds)), so a program need not match the `error` text. A
successful reply has no such header.

### Parameter rules

Each action's table lists the parameters it reads. **Parameters it does not list are
ignored without a word**, so check the names: `screenshot` writes to `output`, and a `path`
sent to it is not read at all. Started with `-debug`, the daemon logs the names a command
sent that its action ignores ("command screenshot ignores unknown parameters: path").

- **string**: used as sent, not trimmed. A missing key reads as the empty string; "—" in the
  Default column means that the empty string is handed on and the action's text says what
  it does with it.
- **integer** with a default (every `timeout`, `selection-timeout`, `action-timeout`,
  `duration`, `max-age`): whole base-10 digits with an optional sign. A value that is
  missing, empty, unparsable (`"2.5"`, `"5s"`, `" 5"`) or below 1 gives the default.
- **integer**, required (coordinates, offsets, deltas, indexes): all required parameters of
  the action are checked for presence first, with one message; then each is parsed in
  table order and the first that is not a whole number fails with its own message.
  Negative numbers are accepted.
- **boolean**: with default `false`, true only for the exact text `"true"` (`"TRUE"`, `"1"`
  and `"yes"` are false); with default `true`, false only for the exact text `"false"`.
- **JSON text**: a JSON document inside the string, such as
  `"fields":"{\"email\":\"ada@example.org\"}"`.
- **required**: the action cannot do without the parameter. Where the table gives a message
  for a missing or empty value, the action refuses such a value with it before it touches the
  browser; otherwise its own steps fail on the empty value.

### The tab an action works on

Browser actions work on the tab named by `tab`, or on the current tab when `tab` is empty.
Each action says how it treats the tab:

| Tab line | Meaning | Errors without a usable tab |
|---|---|---|
| becomes current | the tab becomes the current tab and moves to the end of the history; a tab the browser has but the daemon has not seen (one you opened by hand) is registered first | `no current tab available, please open a tab first`, `tab not found: <tab>` |
| registered tabs only | only tabs the daemon has registered; the current tab and the history do not change | `no tab specified and no current tab available`, `tab <tab> not found` |

Some areas check first that a tab is named or current and wrap the lookup error: they fail
with `no tab specified and no current tab available`, or with `failed to get page: ` and the
lookup's text. Each action's error list shows which texts it uses.

After `switch-iframe`, every action on that tab acts inside the iframe until `switch-main`
(console messages excepted: they belong to the tab).

### The page's scripts and the daemon's

The daemon's own page scripts (element searches, checks before a click, reads, form
controls, waits, reports, extraction) run in a script world of their own over the page's
document: they find the page's elements and their events reach the page's listeners, but
whatever the page does to its globals and built-ins (`delete window.Node`,
`document.querySelector = ...`, `JSON.stringify = null`) does not reach them. Code you give
(`eval-js`, `console-command`) runs in the page's own world and sees the page as its scripts
left it; so do `prop_` reads of `get-element-attributes`, which see properties the page's
scripts set on an element. The first daemon script in each new document costs one extra
round trip to the browser.

### Timeouts

All timeouts are whole seconds. `timeout` bounds the whole action unless its table says
otherwise. Actions that find an element first take two: `selection-timeout` for finding it,
and `action-timeout` for acting on it. The element keeps the selection deadline for every
later step, so the search and the action together must fit in `selection-timeout`; a step
that runs past it fails with the cause `context deadline exceeded`. When a timeout passes,
the reply comes at once, but work already handed to the browser may still finish (a click
may land, a file may still be written).

Captures and mouse and keyboard input bring their tab to the front of the browser window and
take turns at it, first come first served, so that the events of one click or key press all
reach the tab in front. A tab whose page has stopped answering (a script in an endless loop)
keeps its turn for 500 ms at most while another tab waits for one: a hung tab delays the
input and captures of other tabs by about half a second, and its own action still fails at
its own timeout.

### Reading records

Replies with structure are records, shown as tables. Keys are written in the order shown.
A key marked "left out when empty" is missing from the reply when its value is `""`,
`false`, `0` or an empty list. Objects whose keys are data (maps) are written with their
keys in sorted order. Times are RFC 3339 with the daemon host's local offset.)md";

// Unlike kCalling, this text does not bring its own heading. The link `#error-kinds` in kCalling
// depends on the heading that the page gets before it, so the two have to change together. The
// rule about wrapped errors tells clients to branch on the header and not on the text: a click
// that fails because a dialog is open still reports the dialog's kind, though its message begins
// with `failed to click element`.
const std::string_view kErrorKindsIntro =
    R"md(Every failed `/command` reply carries `X-Brovik-Error-Kind` with one of these values; the
body is the same as without it. The kind is decided where the failure arises, so an error
that wraps another (`failed to click element: <cause>`) keeps its cause's kind.)md";

// "The table below" is meant by position: placed anywhere but directly before the table by action,
// the sentence points at the wrong one. It names the kinds that an action may return without
// listing them, so that the table is not read as complete. The kind names are typed by hand here,
// while the table of kinds takes its names from errorKindName(); a renamed kind must therefore be
// changed in this text as well, and no compile error points to it.
const std::string_view kErrorKindsByAction =
    R"md(Each action lists the errors users meet most, with their kinds; the table below gathers
them by kind. Beyond those, a browser action can also fail with `browser-gone` or
`browser-error` when the connection or a call to the browser fails, and any action with
`internal`.)md";

// These replies are the exception to kCalling's rule that a reply has status 200: the request
// never became a command, so the HTTP status tells of the failure as well. 400, 405 and 413 share
// the kind `invalid-argument`, which means that a client has to look at the status to tell them
// apart. The link needs the heading "Refused requests" at the top of kRefusedRequests to keep its
// wording.
const std::string_view kErrorKindsEnd =
    R"md(A request refused before it reaches an action carries the header too: `invalid-argument`
with 400 `Invalid request body`, 405 `Method not allowed` and 413 `Request body too large`,
`forbidden` with 403 (see [Refused requests](#refused-requests)).)md";

namespace {

// One entry for each value of the header, in the order in which the page shows them, with the
// catch-all `other` last. Nothing ties the array to the enum: a new ErrorKind compiles without an
// entry and is then absent from the page. Each `what` fills a table cell, so it must stay on one
// line and hold no bare `|`. The entries draw lines that are easy to miss: a selector that matches
// nothing until its deadline is noSuchElement, although its text ends in `context deadline
// exceeded`, while a selector the browser cannot parse is javascriptError.
constexpr KindText kKindTexts[] = {
    {ErrorKind::invalidArgument,
     R"md(a required parameter is missing or empty, a number does not parse, a value is not one the action knows (`unknown check type`, `invalid selectors JSON`, `invalid href pattern`, a bad key combination))md"},
    {ErrorKind::unknownAction, R"md(no action has that name (`Unknown action`))md"},
    {ErrorKind::noSuchTab,
     R"md(the tab ID names no tab, or no tab was given and there is no current tab)md"},
    {ErrorKind::noSuchElement,
     R"md(the selector matched nothing until the search's deadline (`failed to find element ...: context deadline exceeded`))md"},
    {ErrorKind::staleRef,
     R"md(a `ref` names an element that has left the page, whose document was replaced, or that no snapshot of the tab gave (`ref e14 is stale: ...`): take a new `snapshot`)md"},
    {ErrorKind::timedOut,
     R"md(the action's `timeout` passed (`... timed out after <n> seconds`), or another deadline of the daemon's own)md"},
    {ErrorKind::javascriptError,
     R"md(a script threw: your code in `eval-js` or `console-command`, or the daemon's own page script (an invalid CSS selector is a `SyntaxError` there))md"},
    {ErrorKind::connectionClosed,
     R"md(the connection to the browser is closed: every browser-bound command fails this way until the daemon is restarted)md"},
    {ErrorKind::protocol,
     R"md(the browser refused a call for another reason (its own error text))md"},
    {ErrorKind::unsupported, R"md(a [reserved](#reserved) action, after its parameters pass)md"},
    {ErrorKind::internal, R"md(a fault in the daemon itself (`internal error: ...`))md"},
    {ErrorKind::forbidden,
     R"md(the request carries a foreign `Origin` or `Host` (403, before any route))md"},
    {ErrorKind::dialogOpen,
     R"md(a JavaScript dialog waits for an answer on the tab (`a confirm dialog is open on the tab: "Leave?" (answer it with handle-dialog)`): any command that needs the tab's page, at once; see [JavaScript dialogs](#javascript-dialogs))md"},
    {ErrorKind::noDialog, R"md(`handle-dialog` on a tab with no open dialog)md"},
    {ErrorKind::leaveCancelled,
     R"md(the dialog policy `dismiss` answered a leave-page prompt, so the `close-tab` or `load-url` that raised it did not happen)md"},
    {ErrorKind::sessionLimit,
     R"md(a request would open a client session past the `-max-sessions` bound (429, before any action runs))md"},
    {ErrorKind::draining,
     R"md(the daemon got SIGTERM or SIGINT under `-drain-timeout` and takes no new requests (503 `Draining: ...` with `Retry-After`; `/health`, `/status`, `/readyz` and `/metrics` still answer); requests already running finish)md"},
    {ErrorKind::unauthorized,
     R"md(the daemon runs with `-token-file` and a request on its TCP socket lacks `Authorization: Bearer <token>` with that token (401, before any route))md"},
    {ErrorKind::other,
     R"md(any other failure (a file that cannot be written, an option that does not exist, a value the page rejects))md"},
};

}  // namespace

// A view of the array above, not a copy. The array has static storage, so the span stays valid for
// the whole run, and its length follows the number of entries without a count to maintain. Both
// are constant-initialized, so the table can be read even while other files' static objects are
// being set up.
const std::span<const KindText> kErrorKinds = kKindTexts;

// Brings no heading of its own, like kErrorKindsIntro. The default address also appears in the
// curl example of kCalling, so a new default port has to be written in both places. The 404 for
// other paths applies only to requests that get as far as the routes: the checks in
// kRefusedRequests come before, so an unknown path asked for with a foreign `Origin` gets 403, not
// 404.
const std::string_view kEndpointsIntro =
    R"md(The daemon listens on `localhost:8989` unless started with other `-listen` or `-port`
values. Paths match exactly; any other path gets 404. Plain-text error replies are one line
with content type `text/plain; charset=utf-8`.)md";

// The heading is the target of the `#refused-requests` link in kErrorKindsEnd. The two header
// checks cover different cases. A page on another site sends its own site as `Origin`. A page
// whose DNS name has been rebound to this machine counts as the same origin, so its plain GET may
// carry no `Origin` at all, and only `Host` still shows the foreign name. The token is asked for
// before either check and before the path is looked at, so a request without it learns nothing
// about which routes exist. The 401, 403 and token wording is repeated in kKindTexts and must
// agree with it.
const std::string_view kRefusedRequests = R"md(### Refused requests

A web page you visit can make your browser send requests to `localhost`. To keep pages from
driving the daemon or reading files through it, every route refuses, with 403:

- a request with an `Origin` header that is not `http://` or `https://` on `localhost`, a
  127.x.x.x address, `[::1]` or the `-listen` host: `Forbidden origin`;
- a request whose `Host` header names a host other than an IP address, `localhost`, the
  `-listen` host or the machine's own name (a rebound DNS name): `Forbidden host`.

Programs such as `curl` send no `Origin` and are not affected.

A daemon started with `-token-file FILE` first asks every request on its TCP socket for
`Authorization: Bearer <token>`, the token being the file's text; without it, or with another,
the reply is 401 `Unauthorized` with `WWW-Authenticate: Bearer`, whatever the path. Requests on
a Unix socket (`-listen unix:PATH`) are not asked: the socket file's permissions decide who
connects.)md";

// Much of this repeats kCalling in short form, so a changed rule on strings, defaults or timeouts
// has to be edited in both. The backslashes are exactly what the reader should type, as a raw
// string leaves them alone. Traced for a newline in a string: the JSON text `\\\\n` is decoded to
// `\\n`, the template literal turns that into `\n`, and the script's own string literal reads it
// as the newline. The list of reserved actions is typed by hand, so an action that gets
// implemented must be taken out of it.
const std::string_view kRules = R"md(## Rules users trip over

- **Every parameter is a string.** `"timeout":"10"`, not `"timeout":10` (that is a 400).
  Booleans are the text `"true"`; numbers are decimal text.
- **Unknown parameters are ignored.** A misspelt or guessed name is not an error; the action
  runs with its default. Check the name in the action's table.
- **`eval-js` and `console-command` return strings, and do not await promises.** `1+1`
  gives `"2"`, an object gives its JSON text, a promise gives `"{}"`. To read an
  asynchronous result, store it in a global in one call and read it in a later one.
- **The code is spliced into a template literal.** A backtick in the code makes it fail to
  parse; `${...}` is substituted before the code runs; backslash escapes are processed
  once, so write `\\n` (in JSON: `\\\\n`) where your code needs `\n` inside a string. Code
  that throws is run a second time as statements, so its side effects may happen twice.
- **The current tab is shared by every client.** Any action that makes a tab current does so
  for everyone. When several programs share one daemon, pass `tab` explicitly.
- **`switch-iframe` redirects every later command on that tab**, from every client and for
  as long as it lasts, until `switch-main`. If the iframe goes away, commands on the tab
  fail until `switch-main`.
- **`/download` serves any file the daemon can read**, and `/upload`, `screenshot` and
  `bulk-files` write wherever the daemon may write. That is why the daemon listens on
  `localhost` by default and refuses foreign `Origin` and `Host` headers. Think before
  starting it with `-listen ""`.
- **Timeouts are whole seconds.** `"0.5"` and `"1.5"` are not numbers here and give the
  default (5, or 30 for `bulk-files`).
- **The reserved actions always fail.** `touch-tap`, `touch-long-press`, `touch-swipe`,
  `pinch-zoom`, `scroll-element`, `scroll-to-coordinates`, `select-text` and
  `select-all-text` check their parameters and then fail with "`<action>` not yet
  implemented". Use `mouse-move`, `scroll-wheel`, `key-combination` (Ctrl+A) or `eval-js`
  instead.
- **Actions that wait for elements wait for the whole timeout** when the selector never
  matches; a selector the browser rejects (including an empty one) fails at once.)md";

// The figures here are copies of limits enforced elsewhere, and nothing in this file ties them to
// the code: whoever changes a limit must change the sentence too. The batch rule by example: with
// `timeout` 5 each item may take 5 seconds and the whole batch 50, so ten items that all run out
// of time use it up, and from the eleventh on they are reported as not run. Being the end of the
// page, this text is where a new safeguard that belongs to no single action is described.
const std::string_view kBounds = R"md(## Bounds and safeguards

Every wait in the daemon has a limit, and a few actions go further than their plain
description suggests:

- Focusing a field and typing into it is one turn per tab: `fill-form`, the "fill" of
  `interact-multiple` and `fill-form-bulk` wait for each other (within their own deadlines),
  so text never lands in a field another request focused meanwhile; and a fill succeeds
  only when the field holds the value afterwards or still has the focus.
- `interact-multiple` and `fill-form-bulk` give each item (each field, when no form is
  named) its own `timeout`, so an element that never appears or never becomes enabled fails
  that item and the batch goes on. A batch holds at most 1,000 items and gets ten times
  `timeout` in all; the items it had no time for are reported as not run.
- A command whose client goes away (closes or resets its connection, or shuts down its
  sending side) stops at its next call to the browser; nothing more is done for it, and the
  daemon logs `Command <action> stopped after <ms> ms: client went away`. Letting go of held
  keys and mouse buttons and restoring the viewport still happen.
- `extract-text` matches its `pattern` within the extraction's `timeout`, and keeps at most
  100,000 matches and 4 MiB of match text (`matches_truncated` says when the list was cut).
- Names that contain `'` or `\` are CSS-escaped in the selectors that `analyze-form` and
  `fill-form-bulk` build, so such fields are found and the reported selectors work.
- `screenshot-element` captures the element's whole box, also when it is larger than the
  viewport.
- The page reports (`get-page-info`, `get-viewport-info`, `get-performance`,
  `check-content`) are bounded by `timeout`; a page whose scripts are stuck gives the
  report's timeout message instead of holding the request.
- The settling wait after `click-element` is bounded by `action-timeout`, and every step of
  `wait-navigation` by `timeout`.
- Key events carry the key's virtual key code and text, so `special-key` Enter, Backspace
  and `key-combination` Ctrl+A really act on the page.
- `drag-and-drop` and its variants complete native HTML5 drags, firing the page's drag and
  drop events.
- An upload, copy or screenshot whose destination is a named pipe, a device or a socket is
  refused, and so is any file path holding a NUL byte. Screenshots and copies reach their
  path only whole, within their timeout; a copy from a named pipe stops at 64 MiB.
- Closing a tab drops its console messages; `console-logs` for it then fails with
  `tab not found: <tab>`.)md";

}  // namespace brovik::reference_text
