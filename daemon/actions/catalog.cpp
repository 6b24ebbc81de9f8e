// Every action and route the daemon serves, in the order of the reference.
#include "daemon/actions/catalog.h"

#include "daemon/core/metrics.h"
#include "daemon/core/reference.h"
#include "daemon/mcp/server.h"

namespace brovik {

namespace {

// The areas the reference groups the actions in, in its order.
void addAreas(ActionTable& table) {
  table.addArea(
      {.key = "daemon", .title = "Daemon", .description = "One action that needs no browser."});
  table.addArea({.key = "tabs",
                 .title = "Tabs",
                 .description = "The daemon keeps, in memory, the tabs it opened or found, which "
                                "one is current and the order in which they were used (see `GET "
                                "/status`). It never closes tabs on its own, not even at exit."});
  table.addArea({.key = "navigation",
                 .title = "Navigation",
                 .description = "Loading pages, waiting for them and reading their markup."});
  table.addArea({.key = "frames",
                 .title = "Frames",
                 .description = "Directing a tab's commands into one of its iframes and back."});
  table.addArea({.key = "clicks and scripts",
                 .title = "Clicks and scripts",
                 .description = "The two most used actions: a real left click on an element, and "
                                "JavaScript evaluated in the page."});
  table.addArea(
      {.key = "forms",
       .title = "Forms",
       .description =
           "Putting values into one control at a time and submitting a form. For many fields at "
           "once see [Form analysis and batches](#form-analysis-and-batches)."});
  table.addArea({.key = "console",
                 .title = "Console",
                 .description = "Every tab opened with `open-tab` records what its pages write "
                                "through the console API."});
  table.addArea(
      {.key = "element state",
       .title = "Element state",
       .description =
           "Read-only questions about the elements a selector matches. These actions work only on "
           "tabs the daemon has registered and leave the current tab as it is."});
  table.addArea(
      {.key = "extraction",
       .title = "Extraction",
       .description =
           "Read-only collection of text, links and tables. Like the element-state actions they "
           "work only on registered tabs and do not change the current tab. Regular expressions "
           "use RE2 syntax (no back-references or look-around) and match anywhere in the text."});
  table.addArea({.key = "form analysis and batches",
                 .title = "Form analysis and batches",
                 .description =
                     "Whole forms and lists of interactions in one request. Only the tab, the "
                     "JSON parameter and (when named) the form can fail the request; everything "
                     "else is reported per item, with `success_count` and `error_count`."});
  table.addArea({.key = "page reports",
                 .title = "Page reports",
                 .description = "Four read-only reports, each one script evaluated in the page."});
  table.addArea(
      {.key = "screenshots",
       .title = "Screenshots",
       .description =
           R"md(All screenshots are PNG files written on the daemon's host, at the path in `output` (relative paths are relative to the daemon's working directory). Fetch them with [`GET /download`](#get-download).

The file is put in place only once it is whole: a new file appears complete (mode 0644 before umask), and an existing regular file is overwritten in place, keeping its mode, owner and links. An `output` that names anything but a regular file (a directory, a named pipe, a device such as `/dev/null`, a socket) or that holds a NUL byte is refused at once, with the cause `open <output>: is a named pipe, not a regular file` and its like, or `"<output>" holds a NUL byte`. The write counts against the action's `timeout`. Whenever saving fails, nothing is written: no new file, and an existing one keeps its content.)md"});
  table.addArea({.key = "files",
                 .title = "Files",
                 .description =
                     "Two actions on the file system of the daemon's host; no tab or browser is "
                     "involved. Paths are the daemon host's; move files to and from a client with "
                     "[`/upload`](#post-upload) and [`/download`](#get-download)."});
  table.addArea({.key = "accessibility",
                 .title = "Accessibility",
                 .description =
                     "The browser's accessibility tree, in records that keep the browser's own "
                     "camelCase keys. The tree requests themselves wait for the browser's answer; "
                     "`timeout` bounds only the element search."});
  table.addArea({.key = "cache and site data",
                 .title = "Cache and site data",
                 .description = "Each action sends one command to the browser and waits up to "
                                "`timeout` seconds for its answer."});
  table.addArea(
      {.key = "mouse",
       .title = "Mouse",
       .description =
           "Synthetic mouse input at the centre of an element or at a point of the viewport. "
           "Coordinates are CSS pixels of the viewport (1280 by 800). `timeout` bounds the whole "
           "action, the element search included: a selector that never matches fails with the "
           "timeout message. An element that has no box yet (just inserted, or still `display: "
           "none`) is waited for in the same way, up to `timeout`. When the action times out "
           "nothing it sent completes on the page afterwards: a page that handles the press late "
           "(a busy `mousedown` handler) gets no `click`, `dblclick`, `auxclick`, `contextmenu` or "
           "`drop` from it once the deadline has passed, and a button still down is let go (the "
           "page sees its `mouseup`); the reply comes at the deadline."});
  table.addArea({.key = "drag and drop",
                 .title = "Drag and drop gestures",
                 .description =
                     "Dragging with the left button. All three take the source element's centre "
                     "(as `hover` finds it, scrolled into view) as the start; the target "
                     "element's centre is taken where it is then, without scrolling."});
  table.addArea(
      {.key = "keyboard",
       .title = "Keyboard",
       .description =
           "Synthetic key presses, sent to whatever has the focus in the tab's page. Key names are "
           "matched without regard to case: the letters, the digits, F1 to F12, Enter (Return), "
           "Escape (Esc), Tab, Space (or a single blank), Backspace, Delete (Del), Insert (Ins), "
           "Home, End, PageUp (PgUp), PageDown (PgDn), ArrowUp (Up), ArrowDown (Down), ArrowLeft "
           "(Left), ArrowRight (Right) and the punctuation keys. Each key event carries the key's "
           "virtual key code and, for keys that type, its text, so Enter submits a form, Backspace "
           "deletes and Ctrl+A selects all as they would for a user. A name outside the list is "
           "sent as it is."});
  table.addArea(
      {.key = "snapshots",
       .title = "Snapshots and refs",
       .description =
           "A compact outline of what a tab shows, for programs and agents that read a page "
           "before they act on it, and refs that name its elements in every element action."});
  table.addArea(
      {.key = "dialogs",
       .title = "JavaScript dialogs",
       .description =
           R"md(The daemon follows the alerts, confirms, prompts and leave-page (`beforeunload`) prompts of every tab it knows, those of its iframes included. While one waits for an answer, every command that needs the tab's page fails at once, changing nothing, with kind `dialog-open` and a text that names the dialog: `a confirm dialog is open on the tab: "Leave?" (answer it with handle-dialog)`. A command already waiting on the page when the dialog opens (an `eval-js` of `alert(1)`) fails the same way at that moment. `close-tab` and `load-url` that meet a leave-page prompt fail so too, and the tab stays open. Answer with `handle-dialog`, or have the daemon answer with `dialog-policy`.)md"});
  table.addArea(
      {.key = "network",
       .title = "Requests",
       .description =
           "What each tab requested and what came back: its recent requests with their headers "
           "and bodies, a wait for a quiet network, and HAR files of its traffic."});
  table.addArea({.key = "devices",
                 .title = "Documents and devices",
                 .description = "A tab's page printed as a PDF, and the device, place and network "
                                "the tab emulates."});
  table.addArea({.key = "history",
                 .title = "History",
                 .description = "Reloading the tab's page and stepping through its history, "
                                "with the waits of `load-url`."});
  table.addArea(
      {.key = "mocks",
       .title = "Mocked requests",
       .description =
           "Routes that answer a tab's requests in the daemon, through the browser's request "
           "interception: abort them, fulfil them with a response of their own, or send them on "
           "changed. Each paused request is answered at once, never waiting on a client; one no "
           "route matches goes on unchanged."});
  table
      .addArea(
          {.key = "downloads",
           .title = "Downloads",
           .description = R"md(Every tab, those of isolated sessions included, downloads into the daemon's download directory (flag `-download-dir`; by default `/tmp/brovik-downloads-<uid>`, made mode 0700). The browser writes each file under its GUID; once complete the daemon renames it to a safe form of its suggested name: the last path element only, control characters replaced by `_`, leading dots and trailing dots and blanks dropped, at most 200 bytes, `download` when nothing is left, and ` (2)`, ` (3)`... before the extension when the name is taken. A name is never given over an existing file. Fetch the files with [`GET /download`](#get-download). Each download is a `download` record of [`GET /events`](#get-events) as it starts and as it ends. The browser tells every client of every download; the daemon takes as its own those started in a frame of a tab it follows (the tabs it opened or found), and leaves the others to their client. Another DevTools client of the same browser that sets its own download directory and leaves puts the browser back to its default; the daemon sets its directory again as each tab joins it and as `wait-download` begins.)md"});
  table.addArea(
      {.key = "cookies and state",
       .title = "Cookies and saved state",
       .description =
           "The cookies of a tab's browser context (a client session opened isolated has its "
           "own), and a login kept in a file on the daemon's host to be put back later, in this "
           "daemon or another tool."});
  table.addArea({.key = "reserved",
                 .title = "Reserved",
                 .description = "Eight action names are reserved. Their parameters are checked as "
                                "listed, and then they always fail; none needs a tab."});
}

}  // namespace

const ActionTable& actionCatalog() {
  static const ActionTable table = [] {
    ActionTable t;
    addAreas(t);
    registerCommandActions(t);
    registerTabActions(t);
    registerNavigationActions(t);
    registerFrameActions(t);
    registerPageActions(t);
    registerFormActions(t);
    registerConsoleActions(t);
    registerElementStateActions(t);
    registerExtractionActions(t);
    registerFormBatchActions(t);
    registerReportActions(t);
    registerScreenshotActions(t);
    registerFileActions(t);
    registerAccessibilityActions(t);
    registerSiteDataActions(t);
    registerMouseActions(t);
    registerDragActions(t);
    registerKeyboardActions(t);
    registerSnapshotActions(t);
    registerDialogActions(t);
    registerNetworkActions(t);
    registerDeviceActions(t);
    registerMockActions(t);
    registerDownloadActions(t);
    registerStateActions(t);
    registerReservedActions(t);
    registerEventRoutes(t);
    registerSessionRoutes(t);
    registerMcpRoutes(t);
    registerReferenceRoutes(t);
    registerMetricsRoutes(t);
    return t;
  }();
  return table;
}

}  // namespace brovik
