#include "records.h"

#include <limits>

namespace brovik::client {

namespace detail {

// An empty path stands for the root value, which has no name to print, so the message then starts
// at "expected". With path "count" and want "an integer" it reads "count: expected an integer,
// got" and the kind's name. The returned std::unexpected converts to whichever Status or Result
// the caller returns.
std::unexpected<Error> wrongKind(const std::string& path, std::string_view want, const Json& got) {
  return decodingError(path.empty()
                           ? fmt::format("expected {}, got {}", want, got.kindName())
                           : fmt::format("{}: expected {}, got {}", path, want, got.kindName()));
}

}  // namespace detail

Status decodeInto(const Json& json, const std::string& path, std::string& out) {
  // The null test has to come before the kind test, or a null would be reported as a wrong kind
  // instead of keeping the value already in `out`.
  if (json.isNull()) return {};
  const auto* text = json.get<std::string>();
  // Nothing is converted to text: a number 5 fails here and does not become "5".
  if (!text) return detail::wrongKind(path, "a string", json);
  out = *text;
  return {};
}

Status decodeInto(const Json& json, const std::string& path, bool& out) {
  if (json.isNull()) return {};
  const auto* flag = json.get<bool>();
  // Only a real boolean passes; 0, 1 and the string "true" are refused.
  if (!flag) return detail::wrongKind(path, "a boolean", json);
  out = *flag;
  return {};
}

Status decodeInto(const Json& json, const std::string& path, std::int64_t& out) {
  if (json.isNull()) return {};
  // An integer may be held as signed or unsigned, so both forms are tried before the value is
  // refused.
  if (const auto* i = json.get<std::int64_t>()) {
    out = *i;
  } else if (const auto* u = json.get<std::uint64_t>();
             u && *u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    // The bound tested above keeps this cast in range: 9223372036854775807 passes, while
    // 9223372036854775808 would turn negative and goes to the failure branch instead.
    out = static_cast<std::int64_t>(*u);
  } else {
    // Values held as doubles end here too, as no branch takes them: a 2.0 held that way is
    // refused, not truncated.
    return detail::wrongKind(path, "an integer", json);
  }
  return {};
}

Status decodeInto(const Json& json, const std::string& path, double& out) {
  if (json.isNull()) return {};
  // Integers are accepted for a double field because JSON has a single number type, and a sender
  // may write 1 where it means 1.0.
  if (const auto* d = json.get<double>()) {
    out = *d;
  } else if (const auto* i = json.get<std::int64_t>()) {
    // Beyond 2^53 a double cannot hold every integer, so large values are rounded:
    // 9007199254740993 becomes 9007199254740992.
    out = static_cast<double>(*i);
  } else if (const auto* u = json.get<std::uint64_t>()) {
    out = static_cast<double>(*u);
  } else {
    return detail::wrongKind(path, "a number", json);
  }
  return {};
}

// Takes any kind of value, so it cannot fail and leaves the path unnamed. Unlike the overloads
// above it also assigns a null, which matters for list entries and map members; Fields drops null
// members before they get here.
Status decodeInto(const Json& json, const std::string&, Json& out) {
  out = json;
  return {};
}

// The pattern of the record overloads below: each call in the chain binds one JSON key to one
// field and returns the same Fields. The temporary lives until the end of the full expression, and
// status() returns by value, so nothing refers to it afterwards. Keys are read in chain order, not
// in the order of the reply, which decides the failure reported when several members are wrong.
Status decodeInto(const Json& j, const std::string& path, StatusReport& out) {
  return Fields(j, path)("current_tab", out.currentTab)("status", out.status)(
             "tab_count", out.tabCount)("tab_history", out.tabHistory)("tabs", out.tabs)
      .status();
}

// No key is mandatory: {"size":10} decodes without failure and leaves the two other fields
// untouched, so callers that need them must test for that themselves.
Status decodeInto(const Json& j, const std::string& path, UploadResult& out) {
  return Fields(j, path)("filename", out.filename)("size", out.size)("target_path", out.targetPath)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, ConsoleLog& out) {
  return Fields(j, path)("level", out.level)("message", out.message)("timestamp", out.timestamp)(
             "source", out.source)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, Dialog& out) {
  return Fields(j, path)("type", out.type)("message", out.message)("url", out.url)(
             "default_prompt", out.defaultPrompt)("frame", out.frame)("opened", out.opened)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, ClosedDialog& out) {
  return Fields(j, path)("type", out.type)("message", out.message)("url", out.url)(
             "default_prompt", out.defaultPrompt)("frame", out.frame)("opened", out.opened)(
             "accepted", out.accepted)("prompt_text", out.promptText)("handled_by", out.handledBy)(
             "closed", out.closed)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, TabDialogs& out) {
  return Fields(j, path)("policy", out.policy)("prompt_text", out.promptText)("open", out.open)(
             "closed", out.closed)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, NetworkRequest& out) {
  return Fields(j, path)("id", out.id)("seq", out.seq)("method", out.method)("url", out.url)(
             "type", out.type)("state", out.state)("status", out.status)(
             "status_text", out.statusText)("mime_type", out.mimeType)("protocol", out.protocol)(
             "encoded_bytes", out.encodedBytes)("decoded_bytes", out.decodedBytes)(
             "started", out.started)("duration_ms", out.durationMs)("failure", out.failure)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, NetworkRequestPage& out) {
  return Fields(j, path)("requests", out.requests)("next", out.next).status();
}

Status decodeInto(const Json& j, const std::string& path, NetworkRequestDetail& out) {
  if (auto status = decodeInto(j, path, out.request); !status) return status;
  return Fields(j, path)("request_headers", out.requestHeaders)(
             "response_headers", out.responseHeaders)("body_size", out.bodySize)("body", out.body)(
             "body_base64", out.bodyBase64)("body_truncated", out.bodyTruncated)("output",
                                                                                 out.output)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, HarWritten& out) {
  return Fields(j, path)("path", out.path)("entries", out.entries)("dropped", out.dropped).status();
}

Status decodeInto(const Json& j, const std::string& path, PdfFile& out) {
  return Fields(j, path)("path", out.path)("size", out.size)("pages", out.pages).status();
}

Status decodeInto(const Json& j, const std::string& path, Geolocation& out) {
  return Fields(j, path)("latitude", out.latitude)("longitude", out.longitude)("accuracy",
                                                                               out.accuracy)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, Emulation& out) {
  return Fields(j, path)("width", out.width)("height", out.height)("device_scale", out.deviceScale)(
             "mobile", out.mobile)("touch", out.touch)("user_agent", out.userAgent)(
             "locale", out.locale)("time_zone", out.timeZone)("geolocation", out.geolocation)(
             "media", out.media)("color_scheme", out.colorScheme)(
             "reduced_motion", out.reducedMotion)("offline", out.offline)(
             "latency_ms", out.latencyMs)("download_bytes_per_second", out.downloadBytesPerSecond)(
             "upload_bytes_per_second", out.uploadBytesPerSecond)("cpu_rate", out.cpuRate)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, HistoryEntry& out) {
  return Fields(j, path)("url", out.url)("title", out.title).status();
}

Status decodeInto(const Json& j, const std::string& path, Route& out) {
  return Fields(j, path)("id", out.id)("url", out.url)("regex", out.regex)("kind", out.kind)(
             "hits", out.hits)("error_reason", out.errorReason)("status", out.status)(
             "headers", out.headers)("body_size", out.bodySize)("body_source", out.bodySource)(
             "method", out.method)("new_url", out.newUrl)("post_data", out.postData)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, DownloadRecord& out) {
  return Fields(j, path)("guid", out.guid)("url", out.url)("suggested_name", out.suggestedName)(
             "tab", out.tab)("state", out.state)("path", out.path)("size", out.size)(
             "total_bytes", out.totalBytes)("started", out.started)("finished", out.finished)(
             "error", out.error)("sha256", out.sha256)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, Cookie& out) {
  return Fields(j, path)("name", out.name)("value", out.value)("domain", out.domain)(
             "path", out.path)("expires", out.expires)("httpOnly", out.httpOnly)(
             "secure", out.secure)("sameSite", out.sameSite)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, SavedState& out) {
  return Fields(j, path)("path", out.path)("cookies", out.cookies)("origins", out.origins)(
             "bytes", out.bytes)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, LoadedState& out) {
  return Fields(j, path)("cookies", out.cookies)("origins", out.origins).status();
}

// A field left at its default looks the same as one the reply set to that value; absence is not
// recorded here.
Status decodeInto(const Json& j, const std::string& path, ElementCheckResult& out) {
  return Fields(j, path)("exists", out.exists)("visible", out.visible)("enabled", out.enabled)(
             "focused", out.focused)("selected", out.selected)("count", out.count)
      .status();
}

// `count` is taken as sent and is not compared with `matches`; the same goes for the other counts
// in these records.
Status decodeInto(const Json& j, const std::string& path, TextExtractionResult& out) {
  return Fields(j, path)("text", out.text)("matches", out.matches)("count", out.count).status();
}

Status decodeInto(const Json& j, const std::string& path, LinkInfo& out) {
  return Fields(j, path)("href", out.href)("text", out.text)("title", out.title)("target",
                                                                                 out.target)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, LinksExtractionResult& out) {
  return Fields(j, path)("links", out.links)("count", out.count).status();
}

// Keys of the reply that the chain does not name are ignored, so a daemon that sends additional
// members does not break decoding.
Status decodeInto(const Json& j, const std::string& path, TableExtractionResult& out) {
  return Fields(j, path)("headers", out.headers)("rows", out.rows)("data", out.data)("count",
                                                                                     out.count)
      .status();
}

// Entries of `errors` are ordinary data of a reply that decoded well; they do not make the
// returned Status a failure.
Status decodeInto(const Json& j, const std::string& path, MultipleExtractionResult& out) {
  return Fields(j, path)("results", out.results)("errors", out.errors).status();
}

Status decodeInto(const Json& j, const std::string& path, FormFieldOption& out) {
  return Fields(j, path)("value", out.value)("text", out.text)("selected", out.selected).status();
}

// The key strings must match the reply exactly, case included. A misspelt one raises no failure:
// the lookup finds nothing and the field silently keeps its default.
Status decodeInto(const Json& j, const std::string& path, FormField& out) {
  return Fields(j, path)("name", out.name)("type", out.type)("value", out.value)(
             "placeholder", out.placeholder)("required", out.required)("disabled", out.disabled)(
             "readonly", out.readonly)("selector", out.selector)("label", out.label)("options",
                                                                                     out.options)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FormAnalysisResult& out) {
  return Fields(j, path)("action", out.action)("method", out.method)("fields", out.fields)(
             "field_count", out.fieldCount)("can_submit", out.canSubmit)("submit_text",
                                                                         out.submitText)
      .status();
}

// `success` and `error` describe the interaction itself. A reply with "success":false still
// decodes successfully, so callers must look at the field as well as the Status.
Status decodeInto(const Json& j, const std::string& path, InteractionResult& out) {
  return Fields(j, path)("selector", out.selector)("action", out.action)("success", out.success)(
             "error", out.error)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, MultipleInteractionResult& out) {
  return Fields(j, path)("results", out.results)("success_count", out.successCount)(
             "error_count", out.errorCount)("total_count", out.totalCount)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FormBulkFillResult& out) {
  return Fields(j, path)("filled_fields", out.filledFields)("success_count", out.successCount)(
             "error_count", out.errorCount)("total_count", out.totalCount)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, PageInfo& out) {
  return Fields(j, path)("title", out.title)("url", out.url)("loading_state", out.loadingState)(
             "ready_state", out.readyState)("referrer", out.referrer)("domain", out.domain)(
             "protocol", out.protocol)("charset", out.charset)("content_type", out.contentType)(
             "last_modified", out.lastModified)("cookie_enabled", out.cookieEnabled)(
             "online_status", out.onlineStatus)
      .status();
}

// The declared type of a field decides which numbers it takes: a double accepts both 2 and 1.5, an
// std::int64_t refuses 1.5. Changing a type in the record therefore changes which replies decode.
Status decodeInto(const Json& j, const std::string& path, ViewportInfo& out) {
  return Fields(j, path)("width", out.width)("height", out.height)("scroll_x", out.scrollX)(
             "scroll_y", out.scrollY)("scroll_width", out.scrollWidth)(
             "scroll_height", out.scrollHeight)("client_width", out.clientWidth)(
             "client_height", out.clientHeight)("device_pixel_ratio", out.devicePixelRatio)(
             "orientation", out.orientation)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, PerformanceMetrics& out) {
  return Fields(j, path)("navigation_start", out.navigationStart)(
             "load_event_end", out.loadEventEnd)("dom_content_loaded", out.domContentLoaded)(
             "first_paint", out.firstPaint)("first_contentful_paint", out.firstContentfulPaint)(
             "load_time", out.loadTime)("dom_load_time", out.domLoadTime)(
             "resource_count", out.resourceCount)("js_heap_size_limit", out.jsHeapSizeLimit)(
             "js_heap_size_total", out.jsHeapSizeTotal)("js_heap_size_used", out.jsHeapSizeUsed)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, ContentCheck& out) {
  return Fields(j, path)("type", out.type)("images_loaded", out.imagesLoaded)(
             "images_total", out.imagesTotal)("scripts_loaded", out.scriptsLoaded)(
             "scripts_total", out.scriptsTotal)("styles_loaded", out.stylesLoaded)(
             "styles_total", out.stylesTotal)("forms_present", out.formsPresent)(
             "links_present", out.linksPresent)("iframes_present", out.iframesPresent)(
             "has_errors", out.hasErrors)("error_count", out.errorCount)("error_messages",
                                                                         out.errorMessages)
      .status();
}

// A partial object is merged into the record: {"width":800} sets the width and keeps the height.
Status decodeInto(const Json& j, const std::string& path, Size& out) {
  return Fields(j, path)("width", out.width)("height", out.height).status();
}

Status decodeInto(const Json& j, const std::string& path, ScreenshotMetadata& out) {
  return Fields(j, path)("timestamp", out.timestamp)("url", out.url)("title", out.title)(
             "viewport_size", out.viewportSize)("full_page", out.fullPage)(
             "file_path", out.filePath)("file_size", out.fileSize)("resolution", out.resolution)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FileOperationResult& out) {
  return Fields(j, path)("local_path", out.localPath)("container_path", out.containerPath)(
             "operation", out.operation)("size", out.size)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FileOperationError& out) {
  return Fields(j, path)("local_path", out.localPath)("container_path", out.containerPath)(
             "operation", out.operation)("error", out.error)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, BulkFileSummary& out) {
  return Fields(j, path)("total", out.total)("successful", out.successful)("failed", out.failed)
      .status();
}

// `failed` here and `failed` inside `summary` are separate members; in a failure message the
// second appears as "summary.failed".
Status decodeInto(const Json& j, const std::string& path, BulkFileResult& out) {
  return Fields(j, path)("successful", out.successful)("failed", out.failed)("summary", out.summary)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FileInfo& out) {
  return Fields(j, path)("path", out.path)("size", out.size)("mod_time", out.modTime)(
             "is_dir", out.isDir)("permissions", out.permissions)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FileManagementResult& out) {
  return Fields(j, path)("operation", out.operation)("files", out.files)("cleaned", out.cleaned)(
             "summary", out.summary)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, SnapshotResult& out) {
  return Fields(j, path)("revision", out.revision)("url", out.url)("title", out.title)(
             "text", out.text)("truncated", out.truncated)("cursor", out.cursor)(
             "chars", out.chars)("refs", out.refs)("removed_refs", out.removedRefs)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, FoundLine& out) {
  return Fields(j, path)("line", out.line)("ref", out.ref)("ancestors", out.ancestors).status();
}

Status decodeInto(const Json& j, const std::string& path, FindResult& out) {
  return Fields(j, path)("revision", out.revision)("matches", out.matches)("count", out.count)(
             "truncated", out.truncated)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, AXRelatedNode& out) {
  return Fields(j, path)("backendDOMNodeId", out.backendDOMNodeId)("idref", out.idref)("text",
                                                                                       out.text)
      .status();
}

// Values and their sources nest in each other, so this overload and the next can call one another
// through the fields; the recursion goes as deep as the reply does.
Status decodeInto(const Json& j, const std::string& path, AXValue& out) {
  return Fields(j, path)("type", out.type)("value", out.value)("relatedNodes", out.relatedNodes)(
             "sources", out.sources)
      .status();
}

Status decodeInto(const Json& j, const std::string& path, AXValueSource& out) {
  return Fields(j, path)("type", out.type)("value", out.value)("attribute", out.attribute)(
             "attributeValue", out.attributeValue)("superseded", out.superseded)(
             "nativeSource", out.nativeSource)("nativeSourceValue", out.nativeSourceValue)(
             "invalid", out.invalid)("invalidReason", out.invalidReason)
      .status();
}

// The daemon writes "value":null for a property without a value; Fields skips it, so that reads
// the same as a missing key.
Status decodeInto(const Json& j, const std::string& path, AXProperty& out) {
  return Fields(j, path)("name", out.name)("value", out.value).status();
}

// The accessibility keys are in camel case, as the daemon's writer spells them, unlike the snake
// case of the records above. That writer leaves out empty members and a zero backendDOMNodeId, so
// many nodes lack several of these keys and rely on the defaults of a fresh AXNode.
Status decodeInto(const Json& j, const std::string& path, AXNode& out) {
  return Fields(j, path)("nodeId", out.nodeId)("ignored", out.ignored)(
             "ignoredReasons", out.ignoredReasons)("role", out.role)("chromeRole", out.chromeRole)(
             "name", out.name)("description", out.description)("value", out.value)(
             "properties", out.properties)("parentId", out.parentId)("childIds", out.childIds)(
             "backendDOMNodeId", out.backendDOMNodeId)("frameId", out.frameId)
      .status();
}

// A tree without nodes arrives as "nodes":null, not as an empty list, and leaves a fresh record's
// list empty.
Status decodeInto(const Json& j, const std::string& path, AccessibilityTreeResult& out) {
  return Fields(j, path)("nodes", out.nodes).status();
}

Status decodeInto(const Json& j, const std::string& path, AccessibilityQueryResult& out) {
  return Fields(j, path)("nodes", out.nodes).status();
}

}  // namespace brovik::client
