#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "brovik/client_accessibility.h"
#include "brovik/client_json.h"
#include "brovik/client_options.h"
#include "brovik/client_records.h"
#include "brovik/client_result.h"
#include "brovik/client_target.h"

// Typed client of the daemon's HTTP command interface. A call takes an idle kept-alive
// connection of the client (or opens one) and gives it back once the reply is read, so one
// Client may be used from any number of threads at once; its copies made by the With...
// methods share those connections, except WithUnixSocket's, which goes elsewhere.
// The headers need only the standard library.
namespace brovik::client {

using Params = std::map<std::string, std::string>;

// The daemon's reply to a command.
struct Response {
  bool success = false;
  std::optional<Json> data;  // absent when the daemon wrote none (or null)
  std::string error;
  // Of a failed command: what kind of failure it was, as the daemon named it in the reply's
  // X-Brovik-Error-Kind header ("invalid-argument", "no-such-tab", "no-such-element",
  // "timeout", "javascript-error", "browser-gone", "stale-ref", ...; see docs/actions.md). Empty
  // on success.
  std::string errorKind;
};

class Tab;
namespace detail {
struct Endpoint;
struct Pool;
}  // namespace detail

class Client {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

  Client(std::string host, int port);

  // "http://host:port", no trailing slash; "unix:PATH" for a client of a Unix socket.
  const std::string& serverURL() const { return serverURL_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // A copy whose requests each end after `timeout` (connection to end of body) instead of 60 s.
  // It bounds every call, so give it room for actions with long timeouts and large transfers.
  Client WithTimeout(std::chrono::milliseconds timeout) const;
  // A copy whose /command and /status requests work in the daemon's client session `name`
  // (header X-Brovik-Session): its own current tab, history and iframe contexts. The daemon
  // opens a plain session of that name on first use; "" is the shared view again.
  Client WithSession(std::string name) const;
  const std::string& session() const { return session_; }
  // A copy that reaches the daemon through its Unix socket at `path` (brovikd -listen
  // unix:PATH) instead of host:port.
  Client WithUnixSocket(std::string path) const;
  // A copy whose requests carry "Authorization: Bearer <token>": what a daemon started with
  // -token-file asks of every request on its TCP socket. "" sends none again.
  Client WithToken(std::string token) const;

  // GET /status: the reply's `success`.
  Result<bool> CheckStatus() const;

  // POST /command. A reply with `success` false is returned as is; judging it is the caller's.
  Result<Response> SendCommand(std::string_view action, const Params& params) const;

  // A `timeout` of 0 or less is not sent, so the daemon applies its default. A daemon failure
  // reads "<what failed>: <the daemon's error>".
  Result<std::string> OpenTab(int timeout) const;
  Status LoadURL(std::string_view tabID, std::string_view url, int timeout) const;
  Status CloseTab(std::string_view tabID, int timeout) const;
  Result<AccessibilityTreeResult> GetAccessibilityTree(std::string_view tabID,
                                                       std::optional<int> depth, int timeout) const;
  Result<AccessibilityTreeResult> GetPartialAccessibilityTree(std::string_view tabID,
                                                              const Target& element,
                                                              bool fetchRelatives,
                                                              int timeout) const;
  Result<AccessibilityQueryResult> QueryAccessibilityTree(std::string_view tabID,
                                                          std::string_view selector,
                                                          std::string_view accessibleName,
                                                          std::string_view role, int timeout) const;

  // ---- Every other action, typed. ----
  // `tab` empty means the daemon's current tab. A daemon failure comes back as
  // ErrorKind::daemon with the daemon's error as `message` and `daemonError`, word for word.
  // A `const Target&` is a CSS selector (any string) or a ref from Snapshot or Find
  // (Target::Ref); a ref that no longer names its element fails with daemonKind "stale-ref".

  // Any action: its `data` (null when the reply has none), or the daemon's failure. The reserved
  // actions (touch-*, pinch-zoom, scroll-element, scroll-to-coordinates, select-text,
  // select-all-text) are reached only through this; the daemon answers them with an error.
  Result<Json> Run(std::string_view action, const Params& params) const;

  // GET /status as a record.
  Result<StatusReport> GetStatus() const;
  Result<std::string> Version() const;

  // Tabs: a handle that closes its tab when it goes away.
  Result<Tab> NewTab(const TimeoutOptions& options = {}) const;

  // Navigation.
  Status WaitNavigation(std::string_view tab, const TimeoutOptions& options = {}) const;
  Result<std::string> GetSource(std::string_view tab, const TimeoutOptions& options = {}) const;
  // The outer HTML of the element (of a selector, its first match).
  Result<std::string> GetElement(std::string_view tab, const Target& element,
                                 const SelectionOptions& options = {}) const;

  // Frames.
  Status SwitchIframe(std::string_view tab, const Target& element,
                      const TimeoutOptions& options = {}) const;
  Status SwitchMain(std::string_view tab) const;

  // Clicks, scripts and forms.
  Status ClickElement(std::string_view tab, const Target& element,
                      const ClickOptions& options = {}) const;
  // The script's value as text.
  Result<std::string> EvalJS(std::string_view tab, std::string_view code,
                             const TimeoutOptions& options = {}) const;
  Status FillForm(std::string_view tab, const Target& element, std::string_view value,
                  const ElementActionOptions& options = {}) const;
  Status SelectElement(std::string_view tab, const Target& element, std::string_view value,
                       const ElementActionOptions& options = {}) const;
  // `file` is a path on the daemon's host (see Upload).
  Status UploadFile(std::string_view tab, const Target& element, std::string_view file,
                    const ElementActionOptions& options = {}) const;
  Status SubmitForm(std::string_view tab, const Target& element,
                    const ElementActionOptions& options = {}) const;

  // Console.
  Result<std::vector<ConsoleLog>> ConsoleLogs(std::string_view tab,
                                              const ConsoleLogsOptions& options = {}) const;
  Result<std::string> ConsoleCommand(std::string_view tab, std::string_view command,
                                     const TimeoutOptions& options = {}) const;

  // JavaScript dialogs. `policy`: "keep", "accept" or "dismiss".
  Result<ClosedDialog> HandleDialog(std::string_view tab,
                                    const HandleDialogOptions& options = {}) const;
  Status SetDialogPolicy(std::string_view tab, std::string_view policy,
                         const DialogPolicyOptions& options = {}) const;
  Result<TabDialogs> GetDialogs(std::string_view tab) const;

  // Requests: the tab's log, one request, the idle wait, HAR files (`output` on the daemon's host).
  Result<NetworkRequestPage> NetworkRequests(std::string_view tab,
                                             const NetworkRequestsOptions& options = {}) const;
  Result<NetworkRequestDetail> GetNetworkRequest(std::string_view tab, std::string_view id,
                                                 const NetworkRequestOptions& options = {}) const;
  Status WaitNetworkIdle(std::string_view tab, const WaitNetworkIdleOptions& options = {}) const;
  Status HarStart(std::string_view tab) const;
  Result<HarWritten> HarStop(std::string_view tab, std::string_view output,
                             const TimeoutOptions& options = {}) const;
  // Documents, devices and history. PrintPDF writes the PDF at `output` on the daemon's host.
  Result<PdfFile> PrintPDF(std::string_view tab, std::string_view output,
                           const PrintPdfOptions& options = {}) const;
  Result<Emulation> Emulate(std::string_view tab, const EmulateOptions& options) const;
  Result<Emulation> ResetEmulation(std::string_view tab, const TimeoutOptions& options = {}) const;
  Result<HistoryEntry> Reload(std::string_view tab, const ReloadOptions& options = {}) const;
  Result<HistoryEntry> GoBack(std::string_view tab, const TimeoutOptions& options = {}) const;
  Result<HistoryEntry> GoForward(std::string_view tab, const TimeoutOptions& options = {}) const;
  // Mocked requests: routes answer the tab's matching requests in the daemon.
  Result<Route> AddRoute(std::string_view tab, const RouteOptions& options) const;
  Result<std::vector<Route>> Routes(std::string_view tab) const;
  // Removes the route `id`, or every route of the tab when `id` is empty; gives how many went.
  Result<std::int64_t> RemoveRoute(std::string_view tab, std::string_view id,
                                   const TimeoutOptions& options = {}) const;

  // Downloads into the daemon's directory; `tab` empty lists every tab's.
  Result<std::vector<DownloadRecord>> ListDownloads(std::string_view tab = {}) const;
  Result<DownloadRecord> WaitDownload(const WaitDownloadOptions& options = {}) const;
  // Cookies and saved state, in the tab's browser context. `urls` empty: every cookie.
  Result<std::vector<Cookie>> GetCookies(std::string_view tab,
                                         const std::vector<std::string>& urls = {},
                                         const TimeoutOptions& options = {}) const;
  // The number of cookies set; a bad cookie fails the call and none is set.
  Result<std::int64_t> SetCookies(std::string_view tab, const std::vector<Cookie>& cookies,
                                  const TimeoutOptions& options = {}) const;
  // Deletes the cookies `name` of `url`, or of `domain` (and `path`, when not empty).
  Status DeleteCookies(std::string_view tab, std::string_view name, const Cookie& where,
                       const TimeoutOptions& options = {}) const;
  // `output` and `input` are paths on the daemon's host (see Upload and Download).
  Result<SavedState> SaveState(std::string_view tab, std::string_view output,
                               const TimeoutOptions& options = {}) const;
  Result<LoadedState> LoadState(std::string_view tab, std::string_view input,
                                const TimeoutOptions& options = {}) const;

  // Element state.
  Result<ElementCheckResult> CheckElement(std::string_view tab, const Target& element,
                                          const CheckElementOptions& options = {}) const;
  // `attributes`: "all" or a comma-separated list (names, style_<property>, prop_<name>).
  Result<std::map<std::string, Json>> GetElementAttributes(
      std::string_view tab, const Target& element, std::string_view attributes,
      const TimeoutOptions& options = {}) const;
  Result<std::int64_t> CountElements(std::string_view tab, std::string_view selector,
                                     const TimeoutOptions& options = {}) const;

  // Extraction.
  Result<TextExtractionResult> ExtractText(std::string_view tab, std::string_view selector,
                                           const ExtractTextOptions& options = {}) const;
  Result<LinksExtractionResult> ExtractLinks(std::string_view tab,
                                             const ExtractLinksOptions& options = {}) const;
  Result<TableExtractionResult> ExtractTable(std::string_view tab, const Target& element,
                                             const ExtractTableOptions& options = {}) const;
  // `selectors`: a name for each CSS selector; the results come back under the same names.
  Result<MultipleExtractionResult> ExtractMultiple(
      std::string_view tab, const std::map<std::string, std::string>& selectors,
      const TimeoutOptions& options = {}) const;

  // Form analysis and batches.
  Result<FormAnalysisResult> AnalyzeForm(std::string_view tab, const Target& element,
                                         const TimeoutOptions& options = {}) const;
  Result<MultipleInteractionResult> InteractMultiple(
      std::string_view tab, const std::vector<InteractionItem>& interactions,
      const TimeoutOptions& options = {}) const;
  // `fields`: field name to value.
  Result<FormBulkFillResult> FillFormBulk(std::string_view tab,
                                          const std::map<std::string, std::string>& fields,
                                          const FillFormBulkOptions& options = {}) const;

  // Page reports.
  Result<PageInfo> GetPageInfo(std::string_view tab, const TimeoutOptions& options = {}) const;
  Result<ViewportInfo> GetViewportInfo(std::string_view tab,
                                       const TimeoutOptions& options = {}) const;
  Result<PerformanceMetrics> GetPerformance(std::string_view tab,
                                            const TimeoutOptions& options = {}) const;
  // `type`: "images", "scripts", "styles", "forms", "links", "iframes" or "errors".
  Result<ContentCheck> CheckContent(std::string_view tab, std::string_view type,
                                    const TimeoutOptions& options = {}) const;

  // Snapshots: the tab's outline, one line per meaningful node, with refs for its controls.
  // A piece of it within `maxChars`; its `cursor` (with the same `maxChars`) gives the next.
  Result<SnapshotResult> Snapshot(std::string_view tab, const SnapshotOptions& options = {}) const;
  // The whole text: Snapshot, then each following piece, joined line to line.
  Result<std::string> SnapshotAll(std::string_view tab, const SnapshotOptions& options = {}) const;
  // The lines of the tab's outline as it is now that match every one of role, name and text given.
  Result<FindResult> Find(std::string_view tab, const FindOptions& options) const;

  // Screenshots: PNG files written at `output` on the daemon's host; fetch them with Download.
  Status Screenshot(std::string_view tab, std::string_view output,
                    const ScreenshotOptions& options = {}) const;
  Status ScreenshotElement(std::string_view tab, const Target& element, std::string_view output,
                           const TimeoutOptions& options = {}) const;
  Result<ScreenshotMetadata> ScreenshotEnhanced(std::string_view tab, std::string_view output,
                                                const ScreenshotOptions& options = {}) const;

  // Files on the daemon's host. `operation`: "upload" or "download" (bulk-files), "info",
  // "list" or "cleanup" (manage-files).
  Result<BulkFileResult> BulkFiles(std::string_view operation,
                                   const std::vector<FileOperation>& files,
                                   const TimeoutOptions& options = {}) const;
  Result<FileManagementResult> ManageFiles(std::string_view operation,
                                           const ManageFilesOptions& options = {}) const;

  // Cache and site data.
  Status ClearCache(std::string_view tab, const TimeoutOptions& options = {}) const;
  Status DisableCache(std::string_view tab, const TimeoutOptions& options = {}) const;
  Status EnableCache(std::string_view tab, const TimeoutOptions& options = {}) const;
  Status ClearCookies(std::string_view tab, const TimeoutOptions& options = {}) const;
  Status ClearStorage(std::string_view tab, const TimeoutOptions& options = {}) const;
  Status ClearAllSiteData(std::string_view tab, const TimeoutOptions& options = {}) const;

  // Mouse, drag and drop, keyboard. Coordinates are CSS pixels of the viewport.
  Status Hover(std::string_view tab, const Target& element,
               const TimeoutOptions& options = {}) const;
  Status RightClick(std::string_view tab, const Target& element,
                    const TimeoutOptions& options = {}) const;
  Status DoubleClick(std::string_view tab, const Target& element,
                     const TimeoutOptions& options = {}) const;
  Status MiddleClick(std::string_view tab, const Target& element,
                     const TimeoutOptions& options = {}) const;
  Status MouseMove(std::string_view tab, int x, int y, const TimeoutOptions& options = {}) const;
  Status ScrollWheel(std::string_view tab, int x, int y, int deltaX, int deltaY,
                     const TimeoutOptions& options = {}) const;
  Status DragAndDrop(std::string_view tab, const Target& source, const Target& target,
                     const TimeoutOptions& options = {}) const;
  Status DragAndDropCoordinates(std::string_view tab, const Target& source, int targetX,
                                int targetY, const TimeoutOptions& options = {}) const;
  Status DragAndDropOffset(std::string_view tab, const Target& source, int offsetX, int offsetY,
                           const TimeoutOptions& options = {}) const;
  // `keys`: e.g. "Ctrl+A"; `key`: e.g. "Enter"; `modifiers`: e.g. "ctrl+shift".
  Status KeyCombination(std::string_view tab, std::string_view keys,
                        const TimeoutOptions& options = {}) const;
  Status SpecialKey(std::string_view tab, std::string_view key,
                    const TimeoutOptions& options = {}) const;
  Status ModifierClick(std::string_view tab, const Target& element, std::string_view modifiers,
                       const TimeoutOptions& options = {}) const;

  // ---- Whole files between this machine and the daemon's host, streamed in chunks. ----

  // POST /upload of the local file; `remotePath` empty stores it as "/tmp/<its name>".
  Result<UploadResult> Upload(const std::filesystem::path& localPath,
                              std::string_view remotePath = {}) const;
  // GET /download of the daemon host's `remotePath` into `localPath` (created or truncated only
  // once the daemon has answered 200; removed again if the transfer then fails). The result is
  // the number of bytes written.
  Result<std::uint64_t> Download(std::string_view remotePath,
                                 const std::filesystem::path& localPath) const;
  Result<std::uint64_t> Download(std::string_view remotePath, std::ostream& out) const;

  // GET /events: hands each record (the daemon's EventRecord, a `gap` record included) to
  // `onRecord` as it comes, until `onRecord` returns false (then the result is success), the
  // daemon ends the stream (success too), or the client's timeout passes (a transport error;
  // give a watch its room with WithTimeout). To resume, pass the `id` of the last record
  // handled (gap records have none) as `lastEventId`.
  Status FollowEvents(const EventStreamOptions& options,
                      const std::function<bool(const Json& record)>& onRecord) const;

 private:
  // SendCommand, with a reply of `success` false turned into "<failurePrefix>: <error>".
  Result<Response> run(std::string_view action, const Params& params,
                       std::string_view failurePrefix) const;
  // Run, with `data` decoded as a T.
  template <class T>
  Result<T> call(std::string_view action, const Params& params) const;
  // Where every request goes, and the token it carries.
  detail::Endpoint endpoint() const;

  std::string host_;
  int port_;
  std::string serverURL_;
  std::string socketPath_;  // not empty: requests go to this Unix socket
  std::string token_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::string session_;
  std::shared_ptr<detail::Pool> pool_;  // idle connections to host_:port_ or socketPath_
};

// A client for the daemon at host:port with the 60-second request timeout.
Client NewClient(std::string_view host, int port);
// A client for the daemon on the Unix socket at `path`, with the 60-second request timeout.
Client NewUnixClient(std::string_view path);

// A tab opened through Client::NewTab, closed (errors ignored) when the handle goes away or is
// assigned over. Movable, not copyable.
class Tab {
 public:
  Tab() = default;
  Tab(Client client, std::string id) : client_(std::move(client)), id_(std::move(id)) {}
  ~Tab() { (void)Close(); }
  Tab(Tab&& other) noexcept;
  Tab& operator=(Tab&& other) noexcept;
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;

  // The tab's ID; empty once closed or released.
  const std::string& id() const { return id_; }
  // Closes the tab now and reports how that went; later calls and the destructor do nothing.
  Status Close(const TimeoutOptions& options = {});
  // Gives up the tab without closing it; returns its ID.
  std::string Release();

 private:
  std::optional<Client> client_;
  std::string id_;
};

}  // namespace brovik::client
