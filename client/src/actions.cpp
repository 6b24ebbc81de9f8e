// The typed action methods: each builds its action's string parameters and decodes its reply
// through one generic path (Client::call).
#include <fmt/format.h>

#include "brovik/client.h"
#include "json_text.h"
#include "records.h"

namespace brovik::client {
namespace {

// Builds an action's parameters by the daemon's rules: every value a string; optional values
// sent only when set, so the daemon's defaults stay its own.
class Parameters {
 public:
  // `tab` empty means the current tab.
  explicit Parameters(std::string_view tab = {}) { text("tab", tab); }

  // Always sent, also when empty.
  Parameters& set(const char* key, std::string_view value) {
    // Assigning by key means that setting a key again replaces its earlier value, so a chain holds
    // at most one value per key.
    params_[key] = std::string(value);
    return *this;
  }
  // Integers go as decimal text, sign included, e.g. -120 as "-120". Nothing is filtered out, so 0
  // is sent too, which coordinates and offsets need.
  Parameters& set(const char* key, long long value) { return set(key, std::to_string(value)); }
  // Sent when not empty.
  Parameters& text(const char* key, std::string_view value) {
    // An empty string counts as unset here, so an empty value cannot reach the daemon this way.
    // Where empty is a meaningful value, as in filling a field, the caller uses set().
    if (!value.empty()) set(key, value);
    return *this;
  }
  // Sends the count in the duration's own unit with no conversion, so the option's type must match
  // the unit its key stands for: 30 seconds goes as "30" for `timeout`, 500 milliseconds as "500"
  // for `idle-ms`, 24 hours as "24" for `max-age`.
  template <class Rep, class Period>
  Parameters& duration(const char* key,
                       const std::optional<std::chrono::duration<Rep, Period>>& value) {
    // Zero and negative durations are dropped like unset ones, so a caller who passes 0 gets the
    // daemon's default, not an instant timeout.
    if (value && value->count() > 0) set(key, static_cast<long long>(value->count()));
    return *this;
  }
  Parameters& timeout(const std::optional<Seconds>& value) { return duration("timeout", value); }
  // Sent as "true" when set; every flag of these actions defaults to false.
  Parameters& flag(const char* key, bool value) {
    // False leaves the key out, so this suits only parameters whose default is false. A setting
    // that must be switched off explicitly goes through choice(), and one that defaults to true
    // needs its own line, as in HandleDialog.
    if (value) set(key, "true");
    return *this;
  }
  // The element an action works on; see detail::putTarget.
  Parameters& element(const Target& target, const char* selectorKey = "selector",
                      const char* refKey = "ref") {
    // The key names are arguments because drag and drop puts two elements into one request. With
    // the default names the second element would take the place of the first.
    detail::putTarget(params_, target, selectorKey, refKey);
    return *this;
  }
  // Sent when set, also when 0.
  Parameters& count(const char* key, const std::optional<std::int64_t>& value) {
    // Zero has to get through because it has a meaning of its own: a snapshot `depth` of 0 asks
    // for all levels and `max-chars` of 0 lifts the budget, while an unset value leaves the
    // daemon's default.
    if (value) set(key, static_cast<long long>(*value));
    return *this;
  }
  // Sent when set, as the shortest text that reads back as the same number.
  Parameters& number(const char* key, const std::optional<double>& value) {
    // std::to_string would write a fixed six decimals, turning 0.1 into "0.100000" and 0.0000001
    // into "0.000000". The "{}" format gives "0.1" and keeps small values, and it does not depend
    // on the locale.
    if (value) set(key, fmt::format("{}", *value));
    return *this;
  }
  // Sent as "true" or "false" when set.
  Parameters& choice(const char* key, const std::optional<bool>& value) {
    // Three states matter here: unset leaves the setting as it is, true switches it on and false
    // switches it off. flag() cannot express the last one.
    if (value) set(key, *value ? "true" : "false");
    return *this;
  }
  // A JSON document sent as a string.
  Parameters& json(const char* key, const Json& value) { return set(key, value.dump()); }

  // Lets a finished chain be passed straight to call(). The reference points into this object, so
  // it is good only while the builder lives: a temporary lasts until the end of the full
  // expression, which covers the call, but a reference kept beyond that would dangle.
  operator const Params&() const { return params_; }

 private:
  // What the map lacks matters as much as what it holds, since a missing key is how a request asks
  // for the daemon's default.
  Params params_;
};

// std::map iterates in key order, so the members come out sorted by key, whatever order the caller
// inserted them in. An empty map gives an empty object, not null, because the result is built from
// a Json::Object.
Json toJson(const std::map<std::string, std::string>& map) {
  Json::Object members;
  for (const auto& [key, value] : map) members.emplace_back(key, value);
  return members;
}

// The array keeps the vector's order, so the steps are sent in the order the caller listed them.
// An empty vector gives an empty array rather than null.
Json toJson(const std::vector<InteractionItem>& items) {
  Json::Array out;
  for (const auto& item : items) {
    Json::Object members{{"selector", item.selector}, {"action", item.action}};
    // Steps such as a click need no value. An item with an empty value therefore looks the same on
    // the wire as one where none was given.
    if (!item.value.empty()) members.emplace_back("value", item.value);
    out.push_back(std::move(members));
  }
  return out;
}

// The member names are snake_case, unlike the dashed names of the action parameters around them.
// The order of the files is kept.
Json toJson(const std::vector<FileOperation>& files) {
  Json::Array out;
  for (const auto& file : files) {
    Json::Object members{{"local_path", file.localPath}, {"container_path", file.containerPath}};
    // Leaving the key out lets the operation given for the whole command apply to this file. An
    // empty string sent in its place would be an override.
    if (!file.operation.empty()) members.emplace_back("operation", file.operation);
    out.push_back(std::move(members));
  }
  return out;
}

}  // namespace

// The shared path of the action methods: run the action, pass a failure on, decode the reply's
// data as a T. The template is defined in this source file, so a method in another one cannot
// instantiate it for a new T; such methods belong here.
template <class T>
Result<T> Client::call(std::string_view action, const Params& params) const {
  auto data = Run(action, params);
  // The error goes on untouched, so the caller still sees the kind, the HTTP status and the
  // daemon's own words from where the failure was classified.
  if (!data) return std::unexpected(data.error());
  // The test has to be made at compile time: for void there is no record to decode, and the
  // discarded branch is not instantiated. The reply's data is then ignored and the empty braces
  // mean success.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // The label names the action, e.g. "invalid print-pdf reply", so that a decoding failure shows
    // which call got the unexpected data.
    return decodeRecord<T>(*data, fmt::format("invalid {} reply", action));
  }
}

// Parameters() without a tab sends no `tab` key at all, because the empty default is dropped by
// text().
Result<std::string> Client::Version() const { return call<std::string>("version", Parameters()); }

Result<Tab> Client::NewTab(const TimeoutOptions& o) const {
  auto id = call<std::string>("open-tab", Parameters().timeout(o.timeout));
  if (!id) return std::unexpected(id.error());
  // An empty tab ID means the current tab in the other calls, so a Tab built from one would
  // quietly act on whichever tab is current. It is refused here as a decoding error.
  if (id->empty()) return detail::decodingError("invalid open-tab reply: no tab ID");
  return Tab(*this, std::move(*id));
}

Status Client::WaitNavigation(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("wait-navigation", Parameters(tab).timeout(o.timeout));
}

Result<std::string> Client::GetSource(std::string_view tab, const TimeoutOptions& o) const {
  return call<std::string>("get-source", Parameters(tab).timeout(o.timeout));
}

// Finding the element is the one wait that can be bounded here, so the key is `selection-timeout`
// and no general `timeout` is sent.
Result<std::string> Client::GetElement(std::string_view tab, const Target& element,
                                       const SelectionOptions& o) const {
  return call<std::string>("get-element", Parameters(tab).element(element).duration(
                                              "selection-timeout", o.selectionTimeout));
}

Status Client::SwitchIframe(std::string_view tab, const Target& element,
                            const TimeoutOptions& o) const {
  return call<void>("switch-iframe", Parameters(tab).element(element).timeout(o.timeout));
}

Status Client::SwitchMain(std::string_view tab) const {
  return call<void>("switch-main", Parameters(tab));
}

// The two timeouts are independent: setting one leaves the other at the daemon's default. With a
// selection timeout of 10 seconds and skipWait, the request carries `selection-timeout` "10" and
// `skip-wait` "true", and no `action-timeout`.
Status Client::ClickElement(std::string_view tab, const Target& element,
                            const ClickOptions& o) const {
  return call<void>("click-element", Parameters(tab)
                                         .element(element)
                                         .duration("selection-timeout", o.selectionTimeout)
                                         .duration("action-timeout", o.actionTimeout)
                                         .flag("skip-wait", o.skipWait));
}

// The code is sent with set(), so an empty script reaches the daemon as an empty string instead of
// a missing parameter. The reply's data is decoded as a string, so callers get text and parse it
// themselves if they expect a structure.
Result<std::string> Client::EvalJS(std::string_view tab, std::string_view code,
                                   const TimeoutOptions& o) const {
  return call<std::string>("eval-js", Parameters(tab).set("code", code).timeout(o.timeout));
}

namespace {
// The common part of the methods that take ElementActionOptions: the tab, the element and both
// timeouts. Callers chain their own parameter, such as `value` or `file`, onto the returned
// object.
Parameters elementAction(std::string_view tab, const Target& element,
                         const ElementActionOptions& o) {
  Parameters p(tab);
  p.element(element)
      .duration("selection-timeout", o.selectionTimeout)
      .duration("action-timeout", o.actionTimeout);
  // Returning the named object lets it be moved or built in place. The chain above yields a
  // Parameters&, and returning that expression would copy the map.
  return p;
}
}  // namespace

// The value goes through set(), so an empty one is sent as such and a caller can ask for an empty
// field.
Status Client::FillForm(std::string_view tab, const Target& element, std::string_view value,
                        const ElementActionOptions& o) const {
  return call<void>("fill-form", elementAction(tab, element, o).set("value", value));
}

Status Client::SelectElement(std::string_view tab, const Target& element, std::string_view value,
                             const ElementActionOptions& o) const {
  return call<void>("select-element", elementAction(tab, element, o).set("value", value));
}

// What is sent is the text of the path; nothing here opens or reads the file.
Status Client::UploadFile(std::string_view tab, const Target& element, std::string_view file,
                          const ElementActionOptions& o) const {
  return call<void>("upload-file", elementAction(tab, element, o).set("file", file));
}

Status Client::SubmitForm(std::string_view tab, const Target& element,
                          const ElementActionOptions& o) const {
  return call<void>("submit-form", elementAction(tab, element, o));
}

// Reading and clearing travel as one request, so a caller who wants both needs no second call
// after this one.
Result<std::vector<ConsoleLog>> Client::ConsoleLogs(std::string_view tab,
                                                    const ConsoleLogsOptions& o) const {
  return call<std::vector<ConsoleLog>>("console-logs", Parameters(tab).flag("clear", o.clear));
}

Result<std::string> Client::ConsoleCommand(std::string_view tab, std::string_view command,
                                           const TimeoutOptions& o) const {
  return call<std::string>("console-command",
                           Parameters(tab).set("command", command).timeout(o.timeout));
}

Result<ClosedDialog> Client::HandleDialog(std::string_view tab,
                                          const HandleDialogOptions& o) const {
  Parameters params(tab);
  // The option and the parameter have opposite senses: dismiss true becomes `accept` "false".
  // flag() could not do this, as it sends nothing but "true". Without dismiss the key stays out
  // and the dialog is accepted by default.
  if (o.dismiss) params.set("accept", "false");
  return call<ClosedDialog>("handle-dialog",
                            params.text("prompt-text", o.promptText).timeout(o.timeout));
}

// With allTabs the caller must leave `tab` empty. That is not checked here: both keys would be
// sent if both were given.
Status Client::SetDialogPolicy(std::string_view tab, std::string_view policy,
                               const DialogPolicyOptions& o) const {
  return call<void>("dialog-policy", Parameters(tab)
                                         .set("policy", policy)
                                         .flag("all", o.allTabs)
                                         .text("prompt-text", o.promptText));
}

Result<TabDialogs> Client::GetDialogs(std::string_view tab) const {
  return call<TabDialogs>("get-dialogs", Parameters(tab));
}

// To page through the log, leave `after` unset on the first call, then pass the `next` of each
// reply as the `after` of the following one, with the same filters, until `next` comes back unset.
Result<NetworkRequestPage> Client::NetworkRequests(std::string_view tab,
                                                   const NetworkRequestsOptions& o) const {
  return call<NetworkRequestPage>("network-requests", Parameters(tab)
                                                          .text("url", o.url)
                                                          .text("type", o.type)
                                                          .text("status", o.status)
                                                          .count("after", o.after)
                                                          .count("limit", o.limit));
}

// The ID is required and goes through set(). Asking for neither `body` nor `output` leaves the
// record's bodySize unset.
Result<NetworkRequestDetail> Client::GetNetworkRequest(std::string_view tab, std::string_view id,
                                                       const NetworkRequestOptions& o) const {
  return call<NetworkRequestDetail>("network-request", Parameters(tab)
                                                           .set("id", id)
                                                           .flag("body", o.body)
                                                           .text("output", o.output)
                                                           .timeout(o.timeout));
}

// The two durations differ in unit. An idle time given as 2 seconds converts to the option's
// milliseconds and goes as "2000", while a timeout of 2 seconds goes as "2".
Status Client::WaitNetworkIdle(std::string_view tab, const WaitNetworkIdleOptions& o) const {
  return call<void>("wait-network-idle",
                    Parameters(tab).duration("idle-ms", o.idle).timeout(o.timeout));
}

Status Client::HarStart(std::string_view tab) const {
  return call<void>("har-start", Parameters(tab));
}

Result<HarWritten> Client::HarStop(std::string_view tab, std::string_view output,
                                   const TimeoutOptions& o) const {
  return call<HarWritten>("har-stop", Parameters(tab).set("output", output).timeout(o.timeout));
}

// Margins and sizes go through number(), so a margin of 0 is sent as a real zero and is not
// replaced by the daemon's default margin. The file is written on the daemon's host, and the reply
// tells its path, size and pages.
Result<PdfFile> Client::PrintPDF(std::string_view tab, std::string_view output,
                                 const PrintPdfOptions& o) const {
  return call<PdfFile>("print-pdf", Parameters(tab)
                                        .set("output", output)
                                        .text("paper", o.paper)
                                        .number("paper-width", o.paperWidth)
                                        .number("paper-height", o.paperHeight)
                                        .flag("landscape", o.landscape)
                                        .flag("print-background", o.printBackground)
                                        .number("margin-top", o.marginTop)
                                        .number("margin-bottom", o.marginBottom)
                                        .number("margin-left", o.marginLeft)
                                        .number("margin-right", o.marginRight)
                                        .text("page-ranges", o.pageRanges)
                                        .number("scale", o.scale)
                                        .timeout(o.timeout));
}

// Settings left out of the options keep what the tab already emulates. The booleans use choice(),
// so that `touch` false switches touch off instead of being dropped, and the numbers keep 0, which
// for `download-kbps` lifts the bound. An empty string is not sent, so it cannot take back an
// earlier override.
Result<Emulation> Client::Emulate(std::string_view tab, const EmulateOptions& o) const {
  return call<Emulation>("emulate", Parameters(tab)
                                        .count("width", o.width)
                                        .count("height", o.height)
                                        .number("device-scale", o.deviceScale)
                                        .choice("mobile", o.mobile)
                                        .choice("touch", o.touch)
                                        .text("user-agent", o.userAgent)
                                        .text("locale", o.locale)
                                        .text("time-zone", o.timeZone)
                                        .number("latitude", o.latitude)
                                        .number("longitude", o.longitude)
                                        .number("accuracy", o.accuracy)
                                        .text("media", o.media)
                                        .text("color-scheme", o.colorScheme)
                                        .text("reduced-motion", o.reducedMotion)
                                        .choice("offline", o.offline)
                                        .number("latency", o.latencyMs)
                                        .number("download-kbps", o.downloadKbps)
                                        .number("upload-kbps", o.uploadKbps)
                                        .number("cpu-rate", o.cpuRate)
                                        .timeout(o.timeout));
}

Result<Emulation> Client::ResetEmulation(std::string_view tab, const TimeoutOptions& o) const {
  return call<Emulation>("reset-emulation", Parameters(tab).timeout(o.timeout));
}

Result<HistoryEntry> Client::Reload(std::string_view tab, const ReloadOptions& o) const {
  return call<HistoryEntry>("reload",
                            Parameters(tab).flag("ignore-cache", o.ignoreCache).timeout(o.timeout));
}

Result<HistoryEntry> Client::GoBack(std::string_view tab, const TimeoutOptions& o) const {
  return call<HistoryEntry>("go-back", Parameters(tab).timeout(o.timeout));
}

Result<HistoryEntry> Client::GoForward(std::string_view tab, const TimeoutOptions& o) const {
  return call<HistoryEntry>("go-forward", Parameters(tab).timeout(o.timeout));
}

// The fields are passed on for whichever kind of route is asked for; this method does not check
// that they fit the kind, nor that one of `url` and `regex` is given.
Result<Route> Client::AddRoute(std::string_view tab, const RouteOptions& o) const {
  Parameters params(tab);
  params.text("url", o.url)
      .text("regex", o.regex)
      .text("kind", o.kind)
      .text("error-reason", o.errorReason)
      .count("status", o.status)
      .text("body", o.body)
      .text("body-base64", o.bodyBase64)
      .text("body-file", o.bodyFile)
      .text("method", o.method)
      .text("new-url", o.newUrl)
      .text("post-data", o.postData)
      .timeout(o.timeout);
  // json() would send an empty map as "{}", so the test keeps the key out when there are no
  // headers. Otherwise they go as the text of one JSON object, since each parameter is a string.
  if (!o.headers.empty()) params.json("headers", toJson(o.headers));
  return call<Route>("route-add", params);
}

Result<std::vector<Route>> Client::Routes(std::string_view tab) const {
  return call<std::vector<Route>>("route-list", Parameters(tab));
}

// An empty ID removes all of the tab's routes. A caller who holds an ID that may be empty must
// check it first.
Result<std::int64_t> Client::RemoveRoute(std::string_view tab, std::string_view id,
                                         const TimeoutOptions& o) const {
  Parameters params(tab);
  // The two cases exclude each other: an empty ID sends `all` and text() below drops `id`, while a
  // given ID sends `id` without `all`.
  if (id.empty()) params.flag("all", true);
  auto removed = call<std::map<std::string, std::int64_t>>(
      "route-remove", params.text("id", id).timeout(o.timeout));
  if (!removed) return std::unexpected(removed.error());
  // Indexing the map adds a 0 when the key is missing, so a reply without `removed` reads as no
  // routes removed rather than as an error.
  return (*removed)["removed"];
}

Result<std::vector<DownloadRecord>> Client::ListDownloads(std::string_view tab) const {
  return call<std::vector<DownloadRecord>>("downloads", Parameters(tab));
}

// The wait is not tied to a tab, so no `tab` is sent. An empty name is dropped, which asks for the
// next download to start.
Result<DownloadRecord> Client::WaitDownload(const WaitDownloadOptions& o) const {
  return call<DownloadRecord>("wait-download",
                              Parameters().text("name", o.name).timeout(o.timeout));
}

namespace {
// A cookie as set-cookies reads it: the keys left empty are left out.
Json cookieInput(const Cookie& c) {
  // Name and value are sent even when empty, since a cookie may well have an empty value. The
  // members below are optional.
  Json::Object out{{"name", c.name}, {"value", c.value}};
  // The lambda appends to `out` by reference, so the members appear in the order of the calls
  // below.
  auto text = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out.emplace_back(key, value);
  };
  text("url", c.url);
  text("domain", c.domain);
  text("path", c.path);
  // The default of -1 marks a session cookie, which is expressed by sending no `expires`. Zero is
  // treated the same way, so a cookie cannot be expired by setting it to 0 here; DeleteCookies is
  // the call for removing one.
  if (c.expires > 0) out.emplace_back("expires", c.expires);
  if (c.httpOnly) out.emplace_back("httpOnly", true);
  if (c.secure) out.emplace_back("secure", true);
  text("sameSite", c.sameSite);
  return Json(std::move(out));
}
}  // namespace

Result<std::vector<Cookie>> Client::GetCookies(std::string_view tab,
                                               const std::vector<std::string>& urls,
                                               const TimeoutOptions& o) const {
  Parameters params(tab);
  // With no URLs the key is left out altogether. Sending "[]" would be a different request, one
  // that names an empty list.
  if (!urls.empty()) {
    Json::Array list;
    for (const auto& url : urls) list.emplace_back(url);
    params.json("urls", Json(std::move(list)));
  }
  return call<std::vector<Cookie>>("get-cookies", params.timeout(o.timeout));
}

// The cookies go as one JSON array in a string, in the caller's order. An empty vector still sends
// the parameter, as "[]".
Result<std::int64_t> Client::SetCookies(std::string_view tab, const std::vector<Cookie>& cookies,
                                        const TimeoutOptions& o) const {
  Json::Array list;
  for (const auto& cookie : cookies) list.push_back(cookieInput(cookie));
  // Just one number is wanted from the reply, so it is taken as open Json and no record type is
  // needed for it.
  auto reply = call<Json>(
      "set-cookies", Parameters(tab).json("cookies", Json(std::move(list))).timeout(o.timeout));
  if (!reply) return std::unexpected(reply.error());
  const Json* count = reply->find("count");
  // Both lookups give a null pointer on a miss: find() when there is no such member, get() when it
  // is of another kind. Parsed integers are held as int64 whenever they fit, so an ordinary count
  // such as 3 is found under that type.
  const auto* value = count ? count->get<std::int64_t>() : nullptr;
  // A 0 can therefore also mean that the reply held no usable count; that case is not reported as
  // an error.
  return value ? *value : 0;
}

// From `where` just the URL, the domain and the path are read. Its own name, value and flags are
// ignored; the cookie's name comes from the separate argument.
Status Client::DeleteCookies(std::string_view tab, std::string_view name, const Cookie& where,
                             const TimeoutOptions& o) const {
  return call<void>("delete-cookies", Parameters(tab)
                                          .set("name", name)
                                          .text("url", where.url)
                                          .text("domain", where.domain)
                                          .text("path", where.path)
                                          .timeout(o.timeout));
}

Result<SavedState> Client::SaveState(std::string_view tab, std::string_view output,
                                     const TimeoutOptions& o) const {
  return call<SavedState>("save-state", Parameters(tab).set("output", output).timeout(o.timeout));
}

Result<LoadedState> Client::LoadState(std::string_view tab, std::string_view input,
                                      const TimeoutOptions& o) const {
  return call<LoadedState>("load-state", Parameters(tab).set("input", input).timeout(o.timeout));
}

Result<ElementCheckResult> Client::CheckElement(std::string_view tab, const Target& element,
                                                const CheckElementOptions& o) const {
  return call<ElementCheckResult>(
      "check-element", Parameters(tab).element(element).text("type", o.type).timeout(o.timeout));
}

// The attribute values stay Json because their kinds are open. The list of attributes is one
// string, passed on as given.
Result<std::map<std::string, Json>> Client::GetElementAttributes(std::string_view tab,
                                                                 const Target& element,
                                                                 std::string_view attributes,
                                                                 const TimeoutOptions& o) const {
  return call<std::map<std::string, Json>>(
      "get-element-attributes",
      Parameters(tab).element(element).set("attributes", attributes).timeout(o.timeout));
}

// This takes a plain selector and not a Target, so a ref from a snapshot cannot be used here.
Result<std::int64_t> Client::CountElements(std::string_view tab, std::string_view selector,
                                           const TimeoutOptions& o) const {
  return call<std::int64_t>("count-elements",
                            Parameters(tab).set("selector", selector).timeout(o.timeout));
}

// As in CountElements, the text is looked up by selector and not by ref. The reply's `matches`
// belongs to `pattern`, which is dropped when empty.
Result<TextExtractionResult> Client::ExtractText(std::string_view tab, std::string_view selector,
                                                 const ExtractTextOptions& o) const {
  return call<TextExtractionResult>("extract-text", Parameters(tab)
                                                        .set("selector", selector)
                                                        .text("pattern", o.pattern)
                                                        .text("type", o.type)
                                                        .timeout(o.timeout));
}

Result<LinksExtractionResult> Client::ExtractLinks(std::string_view tab,
                                                   const ExtractLinksOptions& o) const {
  return call<LinksExtractionResult>("extract-links", Parameters(tab)
                                                          .text("selector", o.selector)
                                                          .text("href-pattern", o.hrefPattern)
                                                          .text("text-pattern", o.textPattern)
                                                          .timeout(o.timeout));
}

Result<TableExtractionResult> Client::ExtractTable(std::string_view tab, const Target& element,
                                                   const ExtractTableOptions& o) const {
  return call<TableExtractionResult>("extract-table", Parameters(tab)
                                                          .element(element)
                                                          .flag("include-headers", o.includeHeaders)
                                                          .timeout(o.timeout));
}

// The record carries an `errors` map next to `results`, so a call that succeeds as a whole must
// still be checked there.
Result<MultipleExtractionResult> Client::ExtractMultiple(
    std::string_view tab, const std::map<std::string, std::string>& selectors,
    const TimeoutOptions& o) const {
  return call<MultipleExtractionResult>(
      "extract-multiple", Parameters(tab).json("selectors", toJson(selectors)).timeout(o.timeout));
}

Result<FormAnalysisResult> Client::AnalyzeForm(std::string_view tab, const Target& element,
                                               const TimeoutOptions& o) const {
  return call<FormAnalysisResult>("analyze-form",
                                  Parameters(tab).element(element).timeout(o.timeout));
}

// Success of the call says that a reply was decoded, not that the steps worked: each result has
// its own success flag and error, and the record counts both.
Result<MultipleInteractionResult> Client::InteractMultiple(
    std::string_view tab, const std::vector<InteractionItem>& interactions,
    const TimeoutOptions& o) const {
  return call<MultipleInteractionResult>(
      "interact-multiple",
      Parameters(tab).json("interactions", toJson(interactions)).timeout(o.timeout));
}

// The fields come from a std::map and are sent sorted by key: "zip" and "city" go as "city", then
// "zip". A caller whose fields must be filled in a certain order should use InteractMultiple,
// whose list keeps its order.
Result<FormBulkFillResult> Client::FillFormBulk(std::string_view tab,
                                                const std::map<std::string, std::string>& fields,
                                                const FillFormBulkOptions& o) const {
  return call<FormBulkFillResult>("fill-form-bulk", Parameters(tab)
                                                        .text("form-selector", o.formSelector)
                                                        .json("fields", toJson(fields))
                                                        .timeout(o.timeout));
}

Result<PageInfo> Client::GetPageInfo(std::string_view tab, const TimeoutOptions& o) const {
  return call<PageInfo>("get-page-info", Parameters(tab).timeout(o.timeout));
}

Result<ViewportInfo> Client::GetViewportInfo(std::string_view tab, const TimeoutOptions& o) const {
  return call<ViewportInfo>("get-viewport-info", Parameters(tab).timeout(o.timeout));
}

Result<PerformanceMetrics> Client::GetPerformance(std::string_view tab,
                                                  const TimeoutOptions& o) const {
  return call<PerformanceMetrics>("get-performance", Parameters(tab).timeout(o.timeout));
}

Result<ContentCheck> Client::CheckContent(std::string_view tab, std::string_view type,
                                          const TimeoutOptions& o) const {
  return call<ContentCheck>("check-content", Parameters(tab).set("type", type).timeout(o.timeout));
}

// Returns one piece. When the reply has a cursor, passing it in the next call's options gets the
// piece that follows; SnapshotAll does this until the cursor is empty.
Result<SnapshotResult> Client::Snapshot(std::string_view tab, const SnapshotOptions& o) const {
  return call<SnapshotResult>("snapshot", Parameters(tab)
                                              .text("scope", o.scope)
                                              .text("mode", o.mode)
                                              .count("depth", o.depth)
                                              .count("max-chars", o.maxChars)
                                              .text("cursor", o.cursor)
                                              .count("since", o.since)
                                              .flag("boxes", o.boxes)
                                              .timeout(o.timeout));
}

// Follows the cursors and joins the pieces' text. The other fields of the replies, such as the
// revision and the removed refs, are dropped; a caller who needs them has to call Snapshot itself.
Result<std::string> Client::SnapshotAll(std::string_view tab, const SnapshotOptions& o) const {
  // Each piece holds at least one line, so a daemon that keeps to its limits (an outline of
  // about 4 million characters, 200 pieces at the default budget) never comes near this.
  constexpr int kMaxPieces = 100'000;
  // The caller's scope, mode and other options go with this first request alone. If the options
  // already hold a cursor, the text starts at that piece.
  auto piece = Snapshot(tab, o);
  if (!piece) return std::unexpected(piece.error());
  std::string text = std::move(piece->text);
  // `pieces` counts those already fetched, the first included. An outline that fits in one piece
  // comes with an empty cursor and skips the loop.
  for (int pieces = 1; !piece->cursor.empty(); ++pieces) {
    // Tested before the next fetch: 100,000 pieces are accepted if the last has no cursor, and the
    // error comes when yet another would be needed. It ends the loop if a daemon keeps handing out
    // new cursors.
    if (pieces == kMaxPieces)
      return detail::decodingError(
          fmt::format("invalid snapshot reply: more than {} pieces", kMaxPieces));
    // A cursor goes on with nothing but the tab and the budget.
    auto next = Snapshot(tab, {.maxChars = o.maxChars, .cursor = piece->cursor});
    // A failure halfway drops the text gathered so far, so the caller gets the whole outline or an
    // error, not a part that looks complete.
    if (!next) return std::unexpected(next.error());
    // Must be compared while `piece` still holds the previous reply. It catches a cursor that
    // repeats at once; a longer cycle, such as A, B, A, is left to the limit above.
    if (next->cursor == piece->cursor)
      return detail::decodingError(
          fmt::format("invalid snapshot reply: cursor {} came back again", piece->cursor));
    if (!next->text.empty()) {
      // The newline goes between two non-empty texts: "a" and "b" become "a\nb". An empty piece
      // adds no blank line, and an empty start gets no leading newline.
      if (!text.empty()) text += '\n';
      text += next->text;
    }
    // Done last, because the checks above need the old cursor and `next` ends with this round. The
    // loop condition then looks at the new cursor.
    piece = std::move(next);
  }
  return text;
}

Result<FindResult> Client::Find(std::string_view tab, const FindOptions& o) const {
  return call<FindResult>("find", Parameters(tab)
                                      .text("role", o.role)
                                      .text("name", o.name)
                                      .text("text", o.text)
                                      .count("max-chars", o.maxChars)
                                      .timeout(o.timeout));
}

// Reports just success or failure; ScreenshotEnhanced sends the same parameters and also returns
// the metadata.
Status Client::Screenshot(std::string_view tab, std::string_view output,
                          const ScreenshotOptions& o) const {
  return call<void>(
      "screenshot",
      Parameters(tab).set("output", output).flag("full-page", o.fullPage).timeout(o.timeout));
}

Status Client::ScreenshotElement(std::string_view tab, const Target& element,
                                 std::string_view output, const TimeoutOptions& o) const {
  return call<void>("screenshot-element",
                    Parameters(tab).element(element).set("output", output).timeout(o.timeout));
}

Result<ScreenshotMetadata> Client::ScreenshotEnhanced(std::string_view tab, std::string_view output,
                                                      const ScreenshotOptions& o) const {
  return call<ScreenshotMetadata>(
      "screenshot-enhanced",
      Parameters(tab).set("output", output).flag("full-page", o.fullPage).timeout(o.timeout));
}

// Not bound to a tab. `operation` applies to the files that name none of their own. Single copies
// can fail within a successful call, so look at the reply's `failed` list.
Result<BulkFileResult> Client::BulkFiles(std::string_view operation,
                                         const std::vector<FileOperation>& files,
                                         const TimeoutOptions& o) const {
  return call<BulkFileResult>(
      "bulk-files",
      Parameters().set("operation", operation).json("files", toJson(files)).timeout(o.timeout));
}

// The age is sent in hours, e.g. 2 days convert to "48". A finer unit such as minutes does not
// convert implicitly to the option's type, so a fraction of an hour cannot slip through. This
// action has no timeout option.
Result<FileManagementResult> Client::ManageFiles(std::string_view operation,
                                                 const ManageFilesOptions& o) const {
  return call<FileManagementResult>("manage-files", Parameters()
                                                        .set("operation", operation)
                                                        .text("pattern", o.pattern)
                                                        .duration("max-age", o.maxAge));
}

Status Client::ClearCache(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("clear-cache", Parameters(tab).timeout(o.timeout));
}

Status Client::DisableCache(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("disable-cache", Parameters(tab).timeout(o.timeout));
}

Status Client::EnableCache(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("enable-cache", Parameters(tab).timeout(o.timeout));
}

Status Client::ClearCookies(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("clear-cookies", Parameters(tab).timeout(o.timeout));
}

Status Client::ClearStorage(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("clear-storage", Parameters(tab).timeout(o.timeout));
}

Status Client::ClearAllSiteData(std::string_view tab, const TimeoutOptions& o) const {
  return call<void>("clear-all-site-data", Parameters(tab).timeout(o.timeout));
}

Status Client::Hover(std::string_view tab, const Target& element, const TimeoutOptions& o) const {
  return call<void>("hover", Parameters(tab).element(element).timeout(o.timeout));
}

Status Client::RightClick(std::string_view tab, const Target& element,
                          const TimeoutOptions& o) const {
  return call<void>("right-click", Parameters(tab).element(element).timeout(o.timeout));
}

Status Client::DoubleClick(std::string_view tab, const Target& element,
                           const TimeoutOptions& o) const {
  return call<void>("double-click", Parameters(tab).element(element).timeout(o.timeout));
}

Status Client::MiddleClick(std::string_view tab, const Target& element,
                           const TimeoutOptions& o) const {
  return call<void>("middle-click", Parameters(tab).element(element).timeout(o.timeout));
}

// Coordinates go through set(), since 0 is a real position and must not be mistaken for an unset
// value.
Status Client::MouseMove(std::string_view tab, int x, int y, const TimeoutOptions& o) const {
  return call<void>("mouse-move", Parameters(tab).set("x", x).set("y", y).timeout(o.timeout));
}

// All four numbers are sent, so scrolling along one axis carries an explicit 0 for the other.
// Negative deltas keep their sign.
Status Client::ScrollWheel(std::string_view tab, int x, int y, int deltaX, int deltaY,
                           const TimeoutOptions& o) const {
  return call<void>("scroll-wheel", Parameters(tab)
                                        .set("x", x)
                                        .set("y", y)
                                        .set("delta-x", deltaX)
                                        .set("delta-y", deltaY)
                                        .timeout(o.timeout));
}

// The two ends are independent, so a selector and a ref can be mixed: source "#a" with target
// Target::Ref("e14") is sent as `source` "#a" and `target-ref` "e14".
Status Client::DragAndDrop(std::string_view tab, const Target& source, const Target& target,
                           const TimeoutOptions& o) const {
  return call<void>("drag-and-drop", Parameters(tab)
                                         .element(source, "source", "source-ref")
                                         .element(target, "target", "target-ref")
                                         .timeout(o.timeout));
}

// The drop point is a pair of numbers in place of a second element, so just the source can be a
// selector or a ref.
Status Client::DragAndDropCoordinates(std::string_view tab, const Target& source, int targetX,
                                      int targetY, const TimeoutOptions& o) const {
  return call<void>("drag-and-drop-coordinates", Parameters(tab)
                                                     .element(source, "source", "source-ref")
                                                     .set("target-x", targetX)
                                                     .set("target-y", targetY)
                                                     .timeout(o.timeout));
}

// Differs from DragAndDropCoordinates in its keys, `offset-x` and `offset-y`, which give a
// distance and not a point; mixing up the two pairs would change where the drop lands. Zero and
// negative offsets are sent as they are.
Status Client::DragAndDropOffset(std::string_view tab, const Target& source, int offsetX,
                                 int offsetY, const TimeoutOptions& o) const {
  return call<void>("drag-and-drop-offset", Parameters(tab)
                                                .element(source, "source", "source-ref")
                                                .set("offset-x", offsetX)
                                                .set("offset-y", offsetY)
                                                .timeout(o.timeout));
}

// The combination is passed on as one string; it is neither split nor checked here.
Status Client::KeyCombination(std::string_view tab, std::string_view keys,
                              const TimeoutOptions& o) const {
  return call<void>("key-combination", Parameters(tab).set("keys", keys).timeout(o.timeout));
}

Status Client::SpecialKey(std::string_view tab, std::string_view key,
                          const TimeoutOptions& o) const {
  return call<void>("special-key", Parameters(tab).set("key", key).timeout(o.timeout));
}

// The modifiers are sent even when empty, so leaving them blank is not the same request as
// omitting the parameter.
Status Client::ModifierClick(std::string_view tab, const Target& element,
                             std::string_view modifiers, const TimeoutOptions& o) const {
  return call<void>(
      "modifier-click",
      Parameters(tab).element(element).set("modifiers", modifiers).timeout(o.timeout));
}

}  // namespace brovik::client
