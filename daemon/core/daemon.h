#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/base/log.h"
#include "daemon/cdp/browser.h"
#include "daemon/cdp/page.h"
#include "daemon/core/command.h"
#include "daemon/core/tab_registry.h"
#include "daemon/http/server.h"

namespace brovik {

struct ConsoleLog;
class ConsoleLogs;
struct FormAnalysisResult;
struct MultipleInteractionResult;
struct FormBulkFillResult;
namespace cdp {
class Mouse;
}

inline constexpr int kBrowserPort = 9222;

// The records of the modules' operations, defined in the modules' own headers (file_ops.h)
// for the code that builds or reads them.
struct BulkFileResult;
struct FileManagementResult;

// The daemon's central record: the browser connection, the tab registry and the HTTP server.
// It lives as long as the process. The registry's lock guards the tabs, their iframe contexts,
// the current tab and the history.
class Daemon {
 public:
  // Checks the browser on `browserPort` (9222 outside tests), attaches to it and builds the
  // server for "host:port". Does not listen yet.
  // `actions` holds every action and route it serves; it must outlive the daemon.
  static Result<std::unique_ptr<Daemon>> create(const ActionTable& actions, const std::string& host,
                                                long long port, bool debug,
                                                int browserPort = kBrowserPort);

  // Serves on the calling thread until `stop`; the result is never empty: the listen failure,
  // or "http: Server closed" after `stop`.
  Error start();
  Status stop();
  // The port the server is bound to once serving (tests listen on port 0).
  int boundPort() const { return server->boundPort(); }

  template <class... Args>
  void debugLog(fmt::format_string<Args...> format, Args&&... args) const {
    if (debug) logLine("[DEBUG] " + fmt::format(format, std::forward<Args>(args)...));
  }

  // ---- tab resolution (tab_resolution.cpp) ----
  // The tab an action works on, by its declared TabUse, from its `tab` parameter: getTab for
  // makesCurrent and registers, registeredTab for registeredOnly.
  Result<cdp::Page> resolveTab(const Params& params);
  Result<std::string> getTabID(const std::string& tabID);
  Result<cdp::Page> getTab(const std::string& tabID);
  // Registered tabs only; changes neither the current tab nor the history.
  Result<cdp::Page> registeredTab(const std::string& tabID);
  // The presence test: the tab parameter or the current tab must be non-empty.
  Status requireTab(const std::string& tabID);
  Result<cdp::Page> findPageByID(const std::string& tabID);
  // Makes the tab current and moves it to the end of the history (takes the registry's lock).
  void updateTabHistory(const std::string& tabID);

  // What a module keeps for as long as the daemon lives (the console capture's messages): made
  // by `make` on the first call, the same object afterwards.
  template <class T, class Make>
  std::shared_ptr<T> moduleState(Make make) {
    std::lock_guard lock(moduleStatesMutex);
    auto& slot = moduleStates[std::type_index(typeid(T))];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }
  // The action table the daemon serves.
  const ActionTable& actions() const { return *actionTable; }
  bool debugging() const { return debug; }

  Result<std::string> openTab(int timeout);
  Status closeTab(const std::string& tabID, int timeout);
  void handleStatus(HttpRequest& request, HttpResponse& response);
  // GET /health: whether the browser connection is still up.
  void handleHealth(HttpRequest& request, HttpResponse& response);

  // ---- the command endpoint (command_endpoint.cpp) ----
  void handleCommand(HttpRequest& request, HttpResponse& response);
  // Refuses requests from foreign origins and hosts before they reach a route.
  bool checkRequestOrigin(HttpRequest& request, HttpResponse& response);

  // The tab registry, for modules that keep state per tab (TabRegistry::onClosed).
  TabRegistry& tabRegistry() { return registry; }
  // The DevTools client, for tests that look at what the connection keeps.
  cdp::Browser& browserClient() { return *browser; }

  // ---- reserved actions (reserved_actions.cpp) ----
  Status touchTap(const std::string& tabID, long long x, long long y, int timeout);
  Status touchLongPress(const std::string& tabID, long long x, long long y, int duration,
                        int timeout);
  Status touchSwipe(const std::string& tabID, long long startX, long long startY, long long endX,
                    long long endY, int timeout);
  Status pinchZoom(const std::string& tabID, long long centerX, long long centerY, double scale,
                   int timeout);
  Status scrollElement(const std::string& tabID, const std::string& selector, long long deltaX,
                       long long deltaY, int timeout);
  Status scrollToCoordinates(const std::string& tabID, long long x, long long y, int timeout);
  Status selectText(const std::string& tabID, const std::string& selector, long long startIndex,
                    long long endIndex, int timeout);
  Status selectAllText(const std::string& tabID, const std::string& selector, int timeout);

  // ---- further modules add their operations below, one section each ----

  // ---- navigation, frames, page actions (navigation.cpp, frames.cpp, page_actions.cpp) ----
  Status loadURL(const std::string& tabID, const std::string& url, int timeout);
  Status waitNavigation(const std::string& tabID, int timeout);
  Result<std::string> getPageSource(const std::string& tabID, int timeout);
  Result<std::string> getElementHTML(const std::string& tabID, const std::string& selector,
                                     int selectionTimeout);
  // Whether the page has loaded and then stayed still for the stability span (500 ms).
  static Result<bool> isPageStable(const cdp::Page& page);
  // Whether the page starts or continues a navigation within `monitorDuration`.
  static Result<bool> detectNavigationInProgress(const cdp::Page& page,
                                                 std::chrono::milliseconds monitorDuration);
  Status switchToIframe(const std::string& tabID, const std::string& selector, int timeout);
  Status switchToMain(const std::string& tabID);
  // With `skipWait`, returns once the click is dispatched, without the pause and the wait for
  // the page to settle that follow it otherwise.
  Status clickElement(const std::string& tabID, const std::string& selector, int selectionTimeout,
                      int actionTimeout, bool skipWait = false);
  Result<std::string> evalJS(const std::string& tabID, const std::string& jsCode, int timeout);
  Status takeScreenshot(const std::string& tabID, const std::string& outputPath, bool fullPage,
                        int timeout);

  // ---- forms (forms.cpp, form_batch.cpp; records in forms.h) ----
  Status fillFormField(const std::string& tabID, const std::string& selector,
                       const std::string& value, int selectionTimeout, int actionTimeout);
  Status selectElement(const std::string& tabID, const std::string& selector,
                       const std::string& value, int selectionTimeout, int actionTimeout);
  Status uploadFile(const std::string& tabID, const std::string& selector,
                    const std::string& filePath, int selectionTimeout, int actionTimeout);
  Status submitForm(const std::string& tabID, const std::string& selector, int selectionTimeout,
                    int actionTimeout);
  Result<FormAnalysisResult> analyzeForm(const std::string& tabID, const std::string& selector,
                                         int timeout);
  Result<MultipleInteractionResult> interactMultiple(const std::string& tabID,
                                                     const std::string& interactionsJSON,
                                                     int timeout);
  Result<FormBulkFillResult> fillFormBulk(const std::string& tabID, const std::string& formSelector,
                                          const std::string& fieldsJSON, int timeout);

  // ---- files (file_endpoints.cpp, file_ops.cpp) ----
  void handleFileUpload(HttpRequest& request, HttpResponse& response);
  void handleFileDownload(HttpRequest& request, HttpResponse& response);
  Result<BulkFileResult> bulkFiles(const std::string& operation, const std::string& filesJSON,
                                   int timeout);
  Status performFileUpload(const std::string& localPath, const std::string& containerPath,
                           const cdp::Deadline& deadline = {});
  Status performFileDownload(const std::string& containerPath, const std::string& localPath,
                             const cdp::Deadline& deadline = {});
  Result<FileManagementResult> manageFiles(const std::string& operation, const std::string& pattern,
                                           const std::string& maxAge);
  Result<FileManagementResult> getFileInfo(const std::string& path, FileManagementResult result);
  Result<FileManagementResult> listFiles(const std::string& pattern, FileManagementResult result);
  Result<FileManagementResult> cleanupFiles(const std::string& pattern, const std::string& maxAge,
                                            FileManagementResult result);

  // ---- console capture, cache and site data (console.cpp, site_data.cpp) ----
  // Starts the tab's console capture; called by openTab, with the registry held, once the tab
  // is registered. The capture and its messages end when the tab leaves the registry.
  void setupConsoleLogging(const std::string& tabID, const cdp::Page& page);
  Result<std::vector<ConsoleLog>> getConsoleLogs(const std::string& tabID, bool clear);
  Result<std::string> executeConsoleCommand(const std::string& tabID, const std::string& command,
                                            int timeout);
  Status setCacheDisabled(const std::string& tabID, bool disabled, int timeout);
  Status clearBrowserCache(const std::string& tabID, int timeout);
  Status clearAllSiteData(const std::string& tabID, int timeout);
  Status clearCookies(const std::string& tabID, int timeout);
  Status clearStorage(const std::string& tabID, int timeout);
  // ---- synthetic input (mouse.cpp, drag.cpp, keyboard.cpp, input_actions.cpp) ----
  // Each operation runs its worker under the action's deadline; the worker gets that deadline
  // (through the page handle it uses) and sends no input event once it has passed.
  Status rightClick(const std::string& tabID, const std::string& selector, int timeout);
  Status doubleClick(const std::string& tabID, const std::string& selector, int timeout);
  Status middleClick(const std::string& tabID, const std::string& selector, int timeout);
  Status hover(const std::string& tabID, const std::string& selector, int timeout);
  Status mouseMove(const std::string& tabID, long long x, long long y, int timeout);
  Status scrollWheel(const std::string& tabID, long long x, long long y, long long deltaX,
                     long long deltaY, int timeout);
  Status performRightClick(const std::string& tabID, const std::string& selector,
                           const cdp::Deadline& deadline);
  Status performDoubleClick(const std::string& tabID, const std::string& selector,
                            const cdp::Deadline& deadline);
  Status performMiddleClick(const std::string& tabID, const std::string& selector,
                            const cdp::Deadline& deadline);
  Status performHover(const std::string& tabID, const std::string& selector,
                      const cdp::Deadline& deadline);
  Status performMouseMove(const std::string& tabID, long long x, long long y,
                          const cdp::Deadline& deadline);
  Status performScrollWheel(const std::string& tabID, long long x, long long y, long long deltaX,
                            long long deltaY, const cdp::Deadline& deadline);

  Status dragAndDrop(const std::string& tabID, const std::string& sourceSelector,
                     const std::string& targetSelector, int timeout);
  Status dragAndDropToCoordinates(const std::string& tabID, const std::string& sourceSelector,
                                  long long targetX, long long targetY, int timeout);
  Status dragAndDropByOffset(const std::string& tabID, const std::string& sourceSelector,
                             long long offsetX, long long offsetY, int timeout);
  Status performDragAndDrop(const cdp::Page& page, const std::string& sourceSelector,
                            const std::string& targetSelector);
  Status performDragAndDropToCoordinates(const cdp::Page& page, const std::string& sourceSelector,
                                         long long targetX, long long targetY);
  Status performDragAndDropByOffset(const cdp::Page& page, const std::string& sourceSelector,
                                    long long offsetX, long long offsetY);
  // The gesture itself, with the mouse of the source element's viewport.
  Status performDragAndDropBetweenPoints(cdp::Mouse& mouse, double sourceX, double sourceY,
                                         double targetX, double targetY);

  Status keyCombination(const std::string& tabID, const std::string& keys, int timeout);
  Status specialKey(const std::string& tabID, const std::string& key, int timeout);
  Status modifierClick(const std::string& tabID, const std::string& selector,
                       const std::string& modifiers, int timeout);
  Status performKeyCombination(const std::string& tabID, const std::string& keys,
                               const cdp::Deadline& deadline);
  Status performSpecialKey(const std::string& tabID, const std::string& key,
                           const cdp::Deadline& deadline);
  Status performModifierClick(const std::string& tabID, const std::string& selector,
                              const std::string& modifiers, const cdp::Deadline& deadline);
  // The physical key code of a key name (the name itself when the key table lacks it).
  static std::string getKeyCode(const std::string& key);

 private:
  Daemon() = default;

  std::unique_ptr<cdp::Browser> browser;
  TabRegistry registry;
  std::shared_ptr<ConsoleLogs> consoleLogs;  // made by the first setupConsoleLogging
  const ActionTable* actionTable = nullptr;
  std::mutex moduleStatesMutex;
  std::map<std::type_index, std::shared_ptr<void>> moduleStates;
  bool debug = false;
  std::unique_ptr<HttpServer> server;
  std::string listenHost;  // the -listen value, trusted by the origin checks
};

// Whether the browser accepts a TCP connection on localhost:port within 2 seconds.
bool checkChromeRunning(int port);
// Whether GET /json/version on localhost:port answers 200.
bool checkChromeDevTools(int port);

}  // namespace brovik
