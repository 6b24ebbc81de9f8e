# Written by clients/python/generate.py from docs/actions.json; do not edit.
# The records the daemon replies with and one method per action.
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, ClassVar, Dict, List, Literal, Optional, Union

from ._required import REQUIRED

DAEMON_VERSION = "2.0.0"
# The kinds a failed reply names in X-Brovik-Error-Kind.
ERROR_KINDS = (
    "invalid-argument",
    "unknown-action",
    "no-such-tab",
    "no-such-element",
    "stale-ref",
    "timeout",
    "javascript-error",
    "browser-gone",
    "browser-error",
    "unsupported",
    "internal",
    "forbidden",
    "dialog-open",
    "no-dialog",
    "leave-cancelled",
    "session-limit",
    "draining",
    "unauthorized",
    "failed",
)


@dataclass
class Response:
    """The body of every `/command` reply, of `/status` and of a successful `/upload`."""

    success: bool = False
    """always written"""
    data: Any = None
    """written whenever the action produced a value, also "" or 0; left out when it produced none"""
    error: str = ""
    """the failure text"""
    _brovik_fields: ClassVar[tuple] = (("success", "success", "boolean", False), ("data", "data", "any", True), ("error", "error", "string", True))


@dataclass
class StatusReport:
    """The `data` of `GET /status`; keys in sorted order."""

    current_tab: str = ""
    """the current tab's ID, or "\""""
    status: str = ""
    """always "running\""""
    tab_count: int = 0
    """number of registered tabs"""
    tab_history: List[str] = field(default_factory=list)
    """tab IDs, least recently used first; [] when empty"""
    tabs: Dict[str, str] = field(default_factory=dict)
    """each registered tab ID to its current URL, or `<unavailable>`"""
    _brovik_fields: ClassVar[tuple] = (("current_tab", "current_tab", "string", False), ("status", "status", "string", False), ("tab_count", "tab_count", "integer", False), ("tab_history", "tab_history", "list<string>", False), ("tabs", "tabs", "map<string,string>", False))


@dataclass
class Readiness:
    """The body of `GET /readyz`."""

    ready: bool = False
    """whether the daemon should get requests"""
    reasons: List[str] = field(default_factory=list)
    """why not, when not: "browser not attached", "browser does not answer within 2s", "draining\""""
    _brovik_fields: ClassVar[tuple] = (("ready", "ready", "boolean", False), ("reasons", "reasons", "list<string>", True))


@dataclass
class TabEntry:
    """One tab of `list-tabs`."""

    id: str = ""
    """the tab's ID"""
    url: str = ""
    """its current URL, or `<unavailable>` when the browser cannot report it"""
    title: str = ""
    """its title, "" when unavailable"""
    current: bool = False
    """whether it is the current tab"""
    _brovik_fields: ClassVar[tuple] = (("id", "id", "string", False), ("url", "url", "string", False), ("title", "title", "string", False), ("current", "current", "boolean", False))


@dataclass
class ConsoleLog:
    """One message a page wrote through the console API."""

    level: str = ""
    """the call type: "log", "debug", "info", "error", "warning", "dir", "table", "trace", "assert", ..."""
    message: str = ""
    """the arguments as text, joined with single blanks"""
    timestamp: str = ""
    """when the daemon received it: RFC 3339 with fractional seconds and the local offset"""
    source: str = ""
    """always "" (the key is still written)"""
    _brovik_fields: ClassVar[tuple] = (("level", "level", "string", False), ("message", "message", "string", False), ("timestamp", "timestamp", "string", False), ("source", "source", "string", False))


@dataclass
class ElementCheckResult:
    """The `data` of `check-element`. A flag that is false and a count of 0 are left out."""

    exists: bool = False
    """at least one element matches"""
    visible: bool = False
    """the first match is visible"""
    enabled: bool = False
    """the first match has no `disabled` attribute"""
    focused: bool = False
    """the first match is the active element"""
    selected: bool = False
    """the first match has a `selected` or `checked` attribute"""
    count: int = 0
    """number of matches"""
    _brovik_fields: ClassVar[tuple] = (("exists", "exists", "boolean", False), ("visible", "visible", "boolean", True), ("enabled", "enabled", "boolean", True), ("focused", "focused", "boolean", True), ("selected", "selected", "boolean", True), ("count", "count", "integer", True))


@dataclass
class TextExtractionResult:
    """The `data` of `extract-text`."""

    text: str = ""
    """the texts of the matched elements joined with "\\n\""""
    matches: List[str] = field(default_factory=list)
    """every match of `pattern` in `text`"""
    count: int = 0
    """number of elements that matched the selector"""
    matches_truncated: bool = False
    """true when `matches` stopped early, at the deadline or at 100,000 matches or 4 MiB of match text"""
    _brovik_fields: ClassVar[tuple] = (("text", "text", "string", False), ("matches", "matches", "list<string>", True), ("count", "count", "integer", False), ("matches_truncated", "matches_truncated", "boolean", True))


@dataclass
class LinksExtractionResult:
    """The `data` of `extract-links`."""

    links: List[LinkInfo] = field(default_factory=list)
    """the links that passed the filters, in document order; [] when none"""
    count: int = 0
    """number of entries in `links`"""
    _brovik_fields: ClassVar[tuple] = (("links", "links", "list<LinkInfo>", False), ("count", "count", "integer", False))


@dataclass
class LinkInfo:
    """One link."""

    href: str = ""
    """the `href` attribute as written (a relative address stays relative)"""
    text: str = ""
    """the link's rendered text"""
    title: str = ""
    """the `title` attribute"""
    target: str = ""
    """the `target` attribute"""
    _brovik_fields: ClassVar[tuple] = (("href", "href", "string", False), ("text", "text", "string", False), ("title", "title", "string", True), ("target", "target", "string", True))


@dataclass
class TableExtractionResult:
    """The `data` of `extract-table`."""

    headers: List[str] = field(default_factory=list)
    """header cell texts, trimmed (only with `include-headers`)"""
    rows: List[List[str]] = field(default_factory=list)
    """each data row's cell texts, trimmed; [] when none"""
    data: List[Dict[str, str]] = field(default_factory=list)
    """one object per row keyed by header text (only with headers)"""
    count: int = 0
    """number of entries in `rows`"""
    _brovik_fields: ClassVar[tuple] = (("headers", "headers", "list<string>", True), ("rows", "rows", "list<list<string>>", False), ("data", "data", "list<map<string,string>>", True), ("count", "count", "integer", False))


@dataclass
class MultipleExtractionResult:
    """The `data` of `extract-multiple`."""

    results: Dict[str, Any] = field(default_factory=dict)
    """per key: a string (one element), a list of strings (several), or null (no match)"""
    errors: Dict[str, str] = field(default_factory=dict)
    """per key that failed: the failure text"""
    _brovik_fields: ClassVar[tuple] = (("results", "results", "map<string,any>", False), ("errors", "errors", "map<string,string>", True))


@dataclass
class FormAnalysisResult:
    """The `data` of `analyze-form`."""

    action: str = ""
    """the form's `action` attribute"""
    method: str = ""
    """the `method` attribute as written, else "GET\""""
    fields: List[FormField] = field(default_factory=list)
    """the fields in discovery order; [] when none"""
    field_count: int = 0
    """number of fields"""
    can_submit: bool = False
    """a submit control was found"""
    submit_text: str = ""
    """text of the last submit control seen"""
    _brovik_fields: ClassVar[tuple] = (("action", "action", "string", True), ("method", "method", "string", True), ("fields", "fields", "list<FormField>", False), ("field_count", "field_count", "integer", False), ("can_submit", "can_submit", "boolean", False), ("submit_text", "submit_text", "string", True))


@dataclass
class FormField:
    """One field of an analysed form."""

    name: str = ""
    """the `name` attribute, else the `id`"""
    type: str = ""
    """the `type` attribute, else the tag name in lower case"""
    value: str = ""
    """the `value` attribute (not the live value)"""
    placeholder: str = ""
    """the `placeholder` attribute"""
    required: bool = False
    """has a `required` attribute"""
    disabled: bool = False
    """has a `disabled` attribute"""
    readonly: bool = False
    """has a `readonly` attribute"""
    selector: str = ""
    """a ready-made selector: `[name='...']`, else `#id`, else "\""""
    label: str = ""
    """text of the form's `label[for=...]` for this field"""
    options: List[FormFieldOption] = field(default_factory=list)
    """the options of a select field"""
    _brovik_fields: ClassVar[tuple] = (("name", "name", "string", False), ("type", "type", "string", False), ("value", "value", "string", False), ("placeholder", "placeholder", "string", True), ("required", "required", "boolean", False), ("disabled", "disabled", "boolean", False), ("readonly", "readonly", "boolean", False), ("selector", "selector", "string", False), ("label", "label", "string", True), ("options", "options", "list<FormFieldOption>", True))


@dataclass
class FormFieldOption:
    """One option of a select field."""

    value: str = ""
    """the option's `value` attribute, or "\""""
    text: str = ""
    """the option's text"""
    selected: bool = False
    """the option has a `selected` attribute"""
    _brovik_fields: ClassVar[tuple] = (("value", "value", "string", False), ("text", "text", "string", False), ("selected", "selected", "boolean", False))


@dataclass
class MultipleInteractionResult:
    """The `data` of `interact-multiple`."""

    results: List[InteractionResult] = field(default_factory=list)
    """one entry per item, in order; [] when none"""
    success_count: int = 0
    """entries that succeeded"""
    error_count: int = 0
    """entries that failed"""
    total_count: int = 0
    """number of items given"""
    _brovik_fields: ClassVar[tuple] = (("results", "results", "list<InteractionResult>", False), ("success_count", "success_count", "integer", False), ("error_count", "error_count", "integer", False), ("total_count", "total_count", "integer", False))


@dataclass
class InteractionResult:
    """The outcome of one item or field."""

    selector: str = ""
    """the item's selector, or the selector that found the field"""
    action: str = ""
    """the action performed"""
    success: bool = False
    """whether it worked"""
    error: str = ""
    """why it failed"""
    _brovik_fields: ClassVar[tuple] = (("selector", "selector", "string", False), ("action", "action", "string", False), ("success", "success", "boolean", False), ("error", "error", "string", True))


@dataclass
class InteractionItem:
    """One item of the `interactions` parameter of `interact-multiple` (input; keys match without regard to case)."""

    selector: str = ""
    """CSS selector of the element"""
    action: str = ""
    """"click", "fill", "select", "check" or "uncheck" (exact)"""
    value: str = ""
    """the text to type ("fill") or the option to choose ("select")"""
    _brovik_fields: ClassVar[tuple] = (("selector", "selector", "string", False), ("action", "action", "string", False), ("value", "value", "string", True))


@dataclass
class FormBulkFillResult:
    """The `data` of `fill-form-bulk`."""

    filled_fields: List[InteractionResult] = field(default_factory=list)
    """one entry per field, in the order given; [] when none"""
    success_count: int = 0
    """entries that succeeded"""
    error_count: int = 0
    """entries that failed"""
    total_count: int = 0
    """number of fields given"""
    _brovik_fields: ClassVar[tuple] = (("filled_fields", "filled_fields", "list<InteractionResult>", False), ("success_count", "success_count", "integer", False), ("error_count", "error_count", "integer", False), ("total_count", "total_count", "integer", False))


@dataclass
class PageInfo:
    """The `data` of `get-page-info`; no key is left out."""

    title: str = ""
    """`document.title`"""
    url: str = ""
    """`window.location.href`"""
    loading_state: str = ""
    """"complete", "interactive" or "loading", from `ready_state`"""
    ready_state: str = ""
    """`document.readyState`"""
    referrer: str = ""
    """`document.referrer`"""
    domain: str = ""
    """`document.domain`"""
    protocol: str = ""
    """the scheme with its colon, such as "https:\""""
    charset: str = ""
    """`document.characterSet`"""
    content_type: str = ""
    """`document.contentType`"""
    last_modified: str = ""
    """`document.lastModified`, the browser's own date text"""
    cookie_enabled: bool = False
    """`navigator.cookieEnabled`"""
    online_status: bool = False
    """`navigator.onLine`"""
    _brovik_fields: ClassVar[tuple] = (("title", "title", "string", False), ("url", "url", "string", False), ("loading_state", "loading_state", "string", False), ("ready_state", "ready_state", "string", False), ("referrer", "referrer", "string", False), ("domain", "domain", "string", False), ("protocol", "protocol", "string", False), ("charset", "charset", "string", False), ("content_type", "content_type", "string", False), ("last_modified", "last_modified", "string", False), ("cookie_enabled", "cookie_enabled", "boolean", False), ("online_status", "online_status", "boolean", False))


@dataclass
class ViewportInfo:
    """The `data` of `get-viewport-info`; no key is left out. Pixel values are whole CSS pixels (fractions dropped)."""

    width: int = 0
    """`window.innerWidth`"""
    height: int = 0
    """`window.innerHeight`"""
    scroll_x: int = 0
    """horizontal scroll offset"""
    scroll_y: int = 0
    """vertical scroll offset"""
    scroll_width: int = 0
    """`document.documentElement.scrollWidth`"""
    scroll_height: int = 0
    """`document.documentElement.scrollHeight`"""
    client_width: int = 0
    """`document.documentElement.clientWidth`"""
    client_height: int = 0
    """`document.documentElement.clientHeight`"""
    device_pixel_ratio: float = 0.0
    """`window.devicePixelRatio`, unrounded"""
    orientation: str = ""
    """`screen.orientation.type`, or "unknown\""""
    _brovik_fields: ClassVar[tuple] = (("width", "width", "integer", False), ("height", "height", "integer", False), ("scroll_x", "scroll_x", "integer", False), ("scroll_y", "scroll_y", "integer", False), ("scroll_width", "scroll_width", "integer", False), ("scroll_height", "scroll_height", "integer", False), ("client_width", "client_width", "integer", False), ("client_height", "client_height", "integer", False), ("device_pixel_ratio", "device_pixel_ratio", "number", False), ("orientation", "orientation", "string", False))


@dataclass
class PerformanceMetrics:
    """The `data` of `get-performance`; no key is left out. Times in whole milliseconds, sizes in bytes; 0 when the browser has no figure."""

    navigation_start: int = 0
    """ms since the Unix epoch"""
    load_event_end: int = 0
    """ms since the Unix epoch; 0 before the load event ended"""
    dom_content_loaded: int = 0
    """ms since the Unix epoch"""
    first_paint: int = 0
    """ms since navigation start"""
    first_contentful_paint: int = 0
    """ms since navigation start"""
    load_time: int = 0
    """`load_event_end - navigation_start` (negative before the load ended)"""
    dom_load_time: int = 0
    """`dom_content_loaded - navigation_start`"""
    resource_count: int = 0
    """number of resource timing entries"""
    js_heap_size_limit: int = 0
    """bytes; 0 when the browser reports no memory figures"""
    js_heap_size_total: int = 0
    """bytes"""
    js_heap_size_used: int = 0
    """bytes"""
    _brovik_fields: ClassVar[tuple] = (("navigation_start", "navigation_start", "integer", False), ("load_event_end", "load_event_end", "integer", False), ("dom_content_loaded", "dom_content_loaded", "integer", False), ("first_paint", "first_paint", "integer", False), ("first_contentful_paint", "first_contentful_paint", "integer", False), ("load_time", "load_time", "integer", False), ("dom_load_time", "dom_load_time", "integer", False), ("resource_count", "resource_count", "integer", False), ("js_heap_size_limit", "js_heap_size_limit", "integer", False), ("js_heap_size_total", "js_heap_size_total", "integer", False), ("js_heap_size_used", "js_heap_size_used", "integer", False))


@dataclass
class ContentCheck:
    """The `data` of `check-content`. Every key but `type` is left out when it is 0, false or empty, so only the figures of the requested type appear (and only when not zero)."""

    type: str = ""
    """the requested content type"""
    images_loaded: int = 0
    """images that finished loading (type "images")"""
    images_total: int = 0
    """all images (type "images")"""
    scripts_loaded: int = 0
    """scripts that finished loading (type "scripts")"""
    scripts_total: int = 0
    """all scripts (type "scripts")"""
    styles_loaded: int = 0
    """styles that finished loading (type "styles")"""
    styles_total: int = 0
    """all styles (type "styles")"""
    forms_present: int = 0
    """number of forms"""
    links_present: int = 0
    """number of links"""
    iframes_present: int = 0
    """number of iframes"""
    has_errors: bool = False
    """some error was found (type "errors")"""
    error_count: int = 0
    """0 to 2"""
    error_messages: List[str] = field(default_factory=list)
    """`Broken images detected: <n>`, `Missing stylesheets detected: <n>`"""
    _brovik_fields: ClassVar[tuple] = (("type", "type", "string", False), ("images_loaded", "images_loaded", "integer", True), ("images_total", "images_total", "integer", True), ("scripts_loaded", "scripts_loaded", "integer", True), ("scripts_total", "scripts_total", "integer", True), ("styles_loaded", "styles_loaded", "integer", True), ("styles_total", "styles_total", "integer", True), ("forms_present", "forms_present", "integer", True), ("links_present", "links_present", "integer", True), ("iframes_present", "iframes_present", "integer", True), ("has_errors", "has_errors", "boolean", True), ("error_count", "error_count", "integer", True), ("error_messages", "error_messages", "list<string>", True))


@dataclass
class ScreenshotMetadata:
    """The `data` of `screenshot-enhanced`."""

    timestamp: str = ""
    """local time after the file was written, RFC 3339 whole seconds"""
    url: str = ""
    """the page's URL before the capture"""
    title: str = ""
    """the page's title before the capture"""
    viewport_size: Size = None
    """the window's inner size in CSS pixels"""
    full_page: bool = False
    """whether a full-page capture was asked for"""
    file_path: str = ""
    """`output` exactly as sent"""
    file_size: int = 0
    """size of the written file in bytes"""
    resolution: Size = None
    """the same numbers as `viewport_size`, also for a full-page capture"""
    _brovik_fields: ClassVar[tuple] = (("timestamp", "timestamp", "string", False), ("url", "url", "string", False), ("title", "title", "string", False), ("viewport_size", "viewport_size", "Size", False), ("full_page", "full_page", "boolean", False), ("file_path", "file_path", "string", False), ("file_size", "file_size", "integer", False), ("resolution", "resolution", "Size", False))


@dataclass
class Size:
    """A width and a height."""

    width: int = 0
    """CSS pixels"""
    height: int = 0
    """CSS pixels"""
    _brovik_fields: ClassVar[tuple] = (("width", "width", "integer", False), ("height", "height", "integer", False))


@dataclass
class UploadResult:
    """The `data` of a successful `POST /upload`."""

    filename: str = ""
    """the uploaded file's own name (last path element)"""
    size: int = 0
    """bytes received"""
    target_path: str = ""
    """where the file was stored"""
    _brovik_fields: ClassVar[tuple] = (("filename", "filename", "string", False), ("size", "size", "integer", False), ("target_path", "target_path", "string", False))


@dataclass
class BulkFileResult:
    """The `data` of `bulk-files`. Every item ends up in exactly one of the two lists."""

    successful: List[FileOperationResult] = field(default_factory=list)
    """items copied, in input order; [] when none"""
    failed: List[FileOperationError] = field(default_factory=list)
    """items that failed or were not attempted, in input order; [] when none"""
    summary: BulkFileSummary = None
    """the counts"""
    _brovik_fields: ClassVar[tuple] = (("successful", "successful", "list<FileOperationResult>", False), ("failed", "failed", "list<FileOperationError>", False), ("summary", "summary", "BulkFileSummary", False))


@dataclass
class FileOperationResult:
    """One copied item."""

    local_path: str = ""
    """as given"""
    container_path: str = ""
    """as given"""
    operation: str = ""
    """"upload" or "download\""""
    size: int = 0
    """the destination's size after the copy (0 if it cannot be read)"""
    _brovik_fields: ClassVar[tuple] = (("local_path", "local_path", "string", False), ("container_path", "container_path", "string", False), ("operation", "operation", "string", False), ("size", "size", "integer", False))


@dataclass
class FileOperationError:
    """One failed item."""

    local_path: str = ""
    """as given"""
    container_path: str = ""
    """as given"""
    operation: str = ""
    """the operation attempted, or the item's own (possibly empty) field"""
    error: str = ""
    """why it failed"""
    _brovik_fields: ClassVar[tuple] = (("local_path", "local_path", "string", False), ("container_path", "container_path", "string", False), ("operation", "operation", "string", False), ("error", "error", "string", False))


@dataclass
class BulkFileSummary:
    """Counts of a bulk copy."""

    total: int = 0
    """number of items in `files`"""
    successful: int = 0
    """length of `successful`"""
    failed: int = 0
    """length of `failed`"""
    _brovik_fields: ClassVar[tuple] = (("total", "total", "integer", False), ("successful", "successful", "integer", False), ("failed", "failed", "integer", False))


@dataclass
class FileOperation:
    """One item of the `files` parameter of `bulk-files` (input; keys match without regard to case, missing keys read as "")."""

    local_path: str = ""
    """for "upload" the source, for "download" the destination"""
    container_path: str = ""
    """for "upload" the destination, for "download" the source"""
    operation: str = ""
    """"upload", "download", or empty to use the action's `operation`"""
    _brovik_fields: ClassVar[tuple] = (("local_path", "local_path", "string", False), ("container_path", "container_path", "string", False), ("operation", "operation", "string", True))


@dataclass
class FileManagementResult:
    """The `data` of `manage-files`."""

    operation: str = ""
    """the requested operation"""
    files: List[FileInfo] = field(default_factory=list)
    """the file described ("info") or the files listed ("list")"""
    cleaned: List[str] = field(default_factory=list)
    """paths removed by "cleanup\""""
    summary: Dict[str, Any] = field(default_factory=dict)
    """figures of the operation, keys sorted (see `manage-files`)"""
    _brovik_fields: ClassVar[tuple] = (("operation", "operation", "string", False), ("files", "files", "list<FileInfo>", True), ("cleaned", "cleaned", "list<string>", True), ("summary", "summary", "map<string,any>", False))


@dataclass
class FileInfo:
    """One file on the daemon's host."""

    path: str = ""
    """as given or as matched"""
    size: int = 0
    """bytes, as the file system reports it (also for a directory)"""
    mod_time: str = ""
    """RFC 3339 with fractional seconds and the local offset"""
    is_dir: bool = False
    """the path is a directory"""
    permissions: str = ""
    """mode letters then rwxrwxrwx, such as "-rw-r--r--" or "drwxr-xr-x\""""
    _brovik_fields: ClassVar[tuple] = (("path", "path", "string", False), ("size", "size", "integer", False), ("mod_time", "mod_time", "string", False), ("is_dir", "is_dir", "boolean", False), ("permissions", "permissions", "string", False))


@dataclass
class AccessibilityTreeResult:
    """The `data` of `get-accessibility-tree` and `get-partial-accessibility-tree`."""

    nodes: List[AXNode] = field(default_factory=list)
    """in the browser's order; null (not []) when the browser returned none"""
    _brovik_fields: ClassVar[tuple] = (("nodes", "nodes", "list<AXNode>", False),)


@dataclass
class AccessibilityQueryResult:
    """The `data` of `query-accessibility-tree`."""

    nodes: List[AXNode] = field(default_factory=list)
    """the matching nodes; null when none"""
    _brovik_fields: ClassVar[tuple] = (("nodes", "nodes", "list<AXNode>", False),)


@dataclass
class AXNode:
    """One accessibility node. Keys keep the browser's camelCase."""

    nodeId: str = ""
    """the browser's accessibility node ID"""
    ignored: bool = False
    """written also when false"""
    ignoredReasons: List[AXProperty] = field(default_factory=list)
    """why the node is ignored"""
    role: AXValue = None
    """the node's role"""
    chromeRole: AXValue = None
    """the browser's internal role"""
    name: AXValue = None
    """the accessible name"""
    description: AXValue = None
    """the accessible description"""
    value: AXValue = None
    """the node's value"""
    properties: List[AXProperty] = field(default_factory=list)
    """all other properties"""
    parentId: str = ""
    """the parent's `nodeId`"""
    childIds: List[str] = field(default_factory=list)
    """each child's `nodeId`"""
    backendDOMNodeId: int = 0
    """left out when 0"""
    frameId: str = ""
    """the frame that holds the node"""
    _brovik_fields: ClassVar[tuple] = (("nodeId", "nodeId", "string", False), ("ignored", "ignored", "boolean", False), ("ignoredReasons", "ignoredReasons", "list<AXProperty>", True), ("role", "role", "AXValue", True), ("chromeRole", "chromeRole", "AXValue", True), ("name", "name", "AXValue", True), ("description", "description", "AXValue", True), ("value", "value", "AXValue", True), ("properties", "properties", "list<AXProperty>", True), ("parentId", "parentId", "string", True), ("childIds", "childIds", "list<string>", True), ("backendDOMNodeId", "backendDOMNodeId", "integer", True), ("frameId", "frameId", "string", True))


@dataclass
class AXProperty:
    """A named value."""

    name: str = ""
    """the property's name"""
    value: AXValue = None
    """null when the browser sent none"""
    _brovik_fields: ClassVar[tuple] = (("name", "name", "string", False), ("value", "value", "AXValue", False))


@dataclass
class AXValue:
    """A typed value."""

    type: str = ""
    """the value type, such as "role", "string", "boolean", "idrefList\""""
    value: Any = None
    """the value as the browser sent it; null when it sent none"""
    relatedNodes: List[AXRelatedNode] = field(default_factory=list)
    """the DOM nodes the value refers to"""
    sources: List[AXValueSource] = field(default_factory=list)
    """where the value was computed from"""
    _brovik_fields: ClassVar[tuple] = (("type", "type", "string", False), ("value", "value", "any", False), ("relatedNodes", "relatedNodes", "list<AXRelatedNode>", True), ("sources", "sources", "list<AXValueSource>", True))


@dataclass
class AXRelatedNode:
    """A reference to a DOM node."""

    backendDOMNodeId: int = 0
    """written also when 0"""
    idref: str = ""
    """the ID reference that points to the node"""
    text: str = ""
    """the related node's text"""
    _brovik_fields: ClassVar[tuple] = (("backendDOMNodeId", "backendDOMNodeId", "integer", False), ("idref", "idref", "string", True), ("text", "text", "string", True))


@dataclass
class AXValueSource:
    """One source that took part in computing a value."""

    type: str = ""
    """the kind of source"""
    value: AXValue = None
    """the value this source gives"""
    attribute: str = ""
    """the attribute that serves as source"""
    attributeValue: AXValue = None
    """that attribute's value"""
    superseded: bool = False
    """written only when true"""
    nativeSource: str = ""
    """the kind of native source"""
    nativeSourceValue: AXValue = None
    """the native source's value"""
    invalid: bool = False
    """written only when true"""
    invalidReason: str = ""
    """why it is invalid"""
    _brovik_fields: ClassVar[tuple] = (("type", "type", "string", False), ("value", "value", "AXValue", True), ("attribute", "attribute", "string", True), ("attributeValue", "attributeValue", "AXValue", True), ("superseded", "superseded", "boolean", True), ("nativeSource", "nativeSource", "string", True), ("nativeSourceValue", "nativeSourceValue", "AXValue", True), ("invalid", "invalid", "boolean", True), ("invalidReason", "invalidReason", "string", True))


@dataclass
class Snapshot:
    """A tab's outline, or a piece of it."""

    revision: int = 0
    """the snapshot's number: it grows with every snapshot the daemon takes, of any tab; a piece given for a `cursor` has the number of the snapshot it belongs to"""
    url: str = ""
    """the document's URL"""
    title: str = ""
    """the document's title"""
    text: str = ""
    """the outline's lines, or this piece of them"""
    truncated: bool = False
    """more lines follow (see `cursor`), or the outline itself was cut at its limits"""
    cursor: str = ""
    """pass it as `cursor` for the lines after this piece; absent on the last piece"""
    chars: int = 0
    """characters of the whole outline (or of the changes)"""
    refs: int = 0
    """refs in the whole outline (or in the changes)"""
    removed_refs: List[str] = field(default_factory=list)
    """with `since`: the refs that snapshot had and this one has not"""
    _brovik_fields: ClassVar[tuple] = (("revision", "revision", "integer", False), ("url", "url", "string", False), ("title", "title", "string", False), ("text", "text", "string", False), ("truncated", "truncated", "boolean", False), ("cursor", "cursor", "string", True), ("chars", "chars", "integer", False), ("refs", "refs", "integer", False), ("removed_refs", "removed_refs", "list<string>", True))


@dataclass
class FoundLine:
    """A line of an outline that matched a `find`."""

    line: str = ""
    """the line, without its indent and "- \""""
    ref: str = ""
    """its ref, when the line has one"""
    ancestors: List[str] = field(default_factory=list)
    """the lines above it, outermost first, as `role "name" [ref=eN]`"""
    _brovik_fields: ClassVar[tuple] = (("line", "line", "string", False), ("ref", "ref", "string", True), ("ancestors", "ancestors", "list<string>", False))


@dataclass
class FindResult:
    """What a `find` matched."""

    revision: int = 0
    """the snapshot searched"""
    matches: List[FoundLine] = field(default_factory=list)
    """the lines that matched"""
    count: int = 0
    """every line that matched"""
    truncated: bool = False
    """`matches` stops within `max-chars`; `count` has them all"""
    _brovik_fields: ClassVar[tuple] = (("revision", "revision", "integer", False), ("matches", "matches", "list<FoundLine>", False), ("count", "count", "integer", False), ("truncated", "truncated", "boolean", False))


@dataclass
class Dialog:
    """A JavaScript dialog that is open on a tab."""

    type: str = ""
    """"alert", "confirm", "prompt" or "beforeunload\""""
    message: str = ""
    """the dialog's text; "" for a leave-page prompt"""
    url: str = ""
    """the address of the document that opened it"""
    default_prompt: str = ""
    """a prompt's default text, else "\""""
    frame: str = ""
    """the ID of the frame that opened it (an iframe's too)"""
    opened: str = ""
    """when the daemon saw it open: RFC 3339 with a fraction"""
    _brovik_fields: ClassVar[tuple] = (("type", "type", "string", False), ("message", "message", "string", False), ("url", "url", "string", False), ("default_prompt", "default_prompt", "string", False), ("frame", "frame", "string", False), ("opened", "opened", "string", False))


@dataclass
class ClosedDialog:
    """A JavaScript dialog after it closed: a `Dialog`'s keys and how it was answered."""

    type: str = ""
    """"alert", "confirm", "prompt" or "beforeunload\""""
    message: str = ""
    """the dialog's text; "" for a leave-page prompt"""
    url: str = ""
    """the address of the document that opened it"""
    default_prompt: str = ""
    """a prompt's default text, else "\""""
    frame: str = ""
    """the ID of the frame that opened it (an iframe's too)"""
    opened: str = ""
    """when the daemon saw it open: RFC 3339 with a fraction"""
    accepted: bool = False
    """whether it was accepted (OK) or dismissed"""
    prompt_text: str = ""
    """the text a prompt returned, else "\""""
    handled_by: str = ""
    """"policy" (the tab's dialog policy), "client" (`handle-dialog`) or "browser" (closed otherwise, as by a navigation)"""
    closed: str = ""
    """when it closed: RFC 3339 with a fraction"""
    _brovik_fields: ClassVar[tuple] = (("type", "type", "string", False), ("message", "message", "string", False), ("url", "url", "string", False), ("default_prompt", "default_prompt", "string", False), ("frame", "frame", "string", False), ("opened", "opened", "string", False), ("accepted", "accepted", "boolean", False), ("prompt_text", "prompt_text", "string", False), ("handled_by", "handled_by", "string", False), ("closed", "closed", "string", False))


@dataclass
class TabDialogs:
    """A tab's dialog policy, its open dialog and those that closed."""

    policy: str = ""
    """"keep", "accept" or "dismiss\""""
    prompt_text: str = ""
    """the text the policy gives a prompt it accepts; "" for the prompt's default"""
    open: Dialog = None
    """the dialog open now; left out when none is"""
    closed: List[ClosedDialog] = field(default_factory=list)
    """the last 100 dialogs that closed, oldest first; [] when none"""
    _brovik_fields: ClassVar[tuple] = (("policy", "policy", "string", False), ("prompt_text", "prompt_text", "string", False), ("open", "open", "Dialog", True), ("closed", "closed", "list<ClosedDialog>", False))


@dataclass
class NetworkRequest:
    """A request of the tab's log."""

    id: str = ""
    """the browser's request ID (a redirect keeps it: each hop is a request)"""
    seq: int = 0
    """the request's place in the tab's log; `after` pages by it"""
    method: str = ""
    """"GET", "POST", ..."""
    url: str = ""
    """the address requested"""
    type: str = ""
    """the browser's resource type: "Document", "Stylesheet", "Image", "Script", "XHR", "Fetch", "Font", "Other", ..."""
    state: str = ""
    """"pending", "finished" or "failed\""""
    status: int = 0
    """the HTTP status; 0 before a response, and for a failed request"""
    status_text: str = ""
    """the status line's reason"""
    mime_type: str = ""
    """the response's MIME type"""
    protocol: str = ""
    """"http/1.1", "h2", ... as the browser reports it"""
    encoded_bytes: int = 0
    """bytes received over the wire (headers included)"""
    decoded_bytes: int = 0
    """the body's bytes after decoding"""
    started: str = ""
    """when it was sent: RFC 3339 with a fraction"""
    duration_ms: float = 0.0
    """from sending to its end; left out while pending"""
    failure: str = ""
    """why it failed ("net::ERR_CONNECTION_REFUSED"); left out otherwise"""
    _brovik_fields: ClassVar[tuple] = (("id", "id", "string", False), ("seq", "seq", "integer", False), ("method", "method", "string", False), ("url", "url", "string", False), ("type", "type", "string", False), ("state", "state", "string", False), ("status", "status", "integer", False), ("status_text", "status_text", "string", False), ("mime_type", "mime_type", "string", False), ("protocol", "protocol", "string", False), ("encoded_bytes", "encoded_bytes", "integer", False), ("decoded_bytes", "decoded_bytes", "integer", False), ("started", "started", "string", False), ("duration_ms", "duration_ms", "number", True), ("failure", "failure", "string", True))


@dataclass
class NetworkRequestPage:
    """A page of the tab's request log."""

    requests: List[NetworkRequest] = field(default_factory=list)
    """oldest first"""
    next: int = 0
    """the `after` of the next page; left out on the last"""
    _brovik_fields: ClassVar[tuple] = (("requests", "requests", "list<NetworkRequest>", False), ("next", "next", "integer", True))


@dataclass
class NetworkRequestDetail:
    """A request with its headers and, when asked, its body."""

    id: str = ""
    """the browser's request ID (a redirect keeps it: each hop is a request)"""
    seq: int = 0
    """the request's place in the tab's log; `after` pages by it"""
    method: str = ""
    """"GET", "POST", ..."""
    url: str = ""
    """the address requested"""
    type: str = ""
    """the browser's resource type: "Document", "Stylesheet", "Image", "Script", "XHR", "Fetch", "Font", "Other", ..."""
    state: str = ""
    """"pending", "finished" or "failed\""""
    status: int = 0
    """the HTTP status; 0 before a response, and for a failed request"""
    status_text: str = ""
    """the status line's reason"""
    mime_type: str = ""
    """the response's MIME type"""
    protocol: str = ""
    """"http/1.1", "h2", ... as the browser reports it"""
    encoded_bytes: int = 0
    """bytes received over the wire (headers included)"""
    decoded_bytes: int = 0
    """the body's bytes after decoding"""
    started: str = ""
    """when it was sent: RFC 3339 with a fraction"""
    duration_ms: float = 0.0
    """from sending to its end; left out while pending"""
    failure: str = ""
    """why it failed ("net::ERR_CONNECTION_REFUSED"); left out otherwise"""
    request_headers: Dict[str, str] = field(default_factory=dict)
    """as the browser sent them"""
    response_headers: Dict[str, str] = field(default_factory=dict)
    """as they came; {} before a response"""
    body_size: int = 0
    """the body's size; only with `body` or `output`"""
    body: str = ""
    """the body, its first 1 MiB; base64 when `body_base64`; only with `body`"""
    body_base64: bool = False
    """the body is binary, sent as base64"""
    body_truncated: bool = False
    """the body was longer than 1 MiB"""
    output: str = ""
    """the file the body went to; only with `output`"""
    _brovik_fields: ClassVar[tuple] = (("id", "id", "string", False), ("seq", "seq", "integer", False), ("method", "method", "string", False), ("url", "url", "string", False), ("type", "type", "string", False), ("state", "state", "string", False), ("status", "status", "integer", False), ("status_text", "status_text", "string", False), ("mime_type", "mime_type", "string", False), ("protocol", "protocol", "string", False), ("encoded_bytes", "encoded_bytes", "integer", False), ("decoded_bytes", "decoded_bytes", "integer", False), ("started", "started", "string", False), ("duration_ms", "duration_ms", "number", True), ("failure", "failure", "string", True), ("request_headers", "request_headers", "map<string,string>", False), ("response_headers", "response_headers", "map<string,string>", False), ("body_size", "body_size", "integer", True), ("body", "body", "string", True), ("body_base64", "body_base64", "boolean", True), ("body_truncated", "body_truncated", "boolean", True), ("output", "output", "string", True))


@dataclass
class HarWritten:
    """What `har-stop` wrote."""

    path: str = ""
    """`output` as sent"""
    entries: int = 0
    """the requests in the file"""
    dropped: int = 0
    """requests of the recording the log no longer held"""
    _brovik_fields: ClassVar[tuple] = (("path", "path", "string", False), ("entries", "entries", "integer", False), ("dropped", "dropped", "integer", False))


@dataclass
class PdfFile:
    """The PDF file `print-pdf` wrote."""

    path: str = ""
    """`output` exactly as sent"""
    size: int = 0
    """the file's size in bytes"""
    pages: int = 0
    """the number of pages in it"""
    _brovik_fields: ClassVar[tuple] = (("path", "path", "string", False), ("size", "size", "integer", False), ("pages", "pages", "integer", False))


@dataclass
class Geolocation:
    """An emulated position."""

    latitude: float = 0.0
    """degrees"""
    longitude: float = 0.0
    """degrees"""
    accuracy: float = 0.0
    """metres"""
    _brovik_fields: ClassVar[tuple] = (("latitude", "latitude", "number", False), ("longitude", "longitude", "number", False), ("accuracy", "accuracy", "number", False))


@dataclass
class Emulation:
    """What a tab emulates. The defaults are what every tab gets at attach."""

    width: int = 0
    """the viewport's width in CSS pixels; 1280 by default"""
    height: int = 0
    """the viewport's height in CSS pixels; 800 by default"""
    device_scale: float = 0.0
    """device pixels per CSS pixel; 1 by default"""
    mobile: bool = False
    """a phone's viewport and scrollbars; false by default"""
    touch: bool = False
    """a touch screen; false by default"""
    user_agent: str = ""
    """the user agent the pages see"""
    locale: str = ""
    """the locale of the pages, "" for the browser's"""
    time_zone: str = ""
    """the IANA time zone, "" for the host's"""
    geolocation: Geolocation = None
    """the emulated position; left out when none"""
    media: str = ""
    """"screen", "print" or "" for none"""
    color_scheme: str = ""
    """prefers-color-scheme: "light", "dark", "no-preference" or "" for none"""
    reduced_motion: str = ""
    """prefers-reduced-motion: "reduce", "no-preference" or "" for none"""
    offline: bool = False
    """the network is cut"""
    latency_ms: float = 0.0
    """added to every request; 0 for none"""
    download_bytes_per_second: float = 0.0
    """the download bound; -1 for none"""
    upload_bytes_per_second: float = 0.0
    """the upload bound; -1 for none"""
    cpu_rate: float = 0.0
    """how many times slower the CPU runs; 1 for none"""
    _brovik_fields: ClassVar[tuple] = (("width", "width", "integer", False), ("height", "height", "integer", False), ("device_scale", "device_scale", "number", False), ("mobile", "mobile", "boolean", False), ("touch", "touch", "boolean", False), ("user_agent", "user_agent", "string", False), ("locale", "locale", "string", False), ("time_zone", "time_zone", "string", False), ("geolocation", "geolocation", "Geolocation", True), ("media", "media", "string", False), ("color_scheme", "color_scheme", "string", False), ("reduced_motion", "reduced_motion", "string", False), ("offline", "offline", "boolean", False), ("latency_ms", "latency_ms", "number", False), ("download_bytes_per_second", "download_bytes_per_second", "number", False), ("upload_bytes_per_second", "upload_bytes_per_second", "number", False), ("cpu_rate", "cpu_rate", "number", False))


@dataclass
class HistoryEntry:
    """An entry of a tab's history."""

    url: str = ""
    """its address"""
    title: str = ""
    """its document's title"""
    _brovik_fields: ClassVar[tuple] = (("url", "url", "string", False), ("title", "title", "string", False))


@dataclass
class Route:
    """A route of a tab: which requests it answers and how."""

    id: str = ""
    """its ID in the tab, "route-" and a number"""
    url: str = ""
    """the glob pattern it matches; left out for a regex route"""
    regex: str = ""
    """the RE2 expression it matches; left out for a glob route"""
    kind: str = ""
    """"abort", "fulfill" or "continue\""""
    hits: int = 0
    """the requests it has answered"""
    error_reason: str = ""
    """abort: the network error the page sees"""
    status: int = 0
    """fulfill: the response's status"""
    headers: Dict[str, str] = field(default_factory=dict)
    """fulfill: the response's headers; continue: the request's changed headers"""
    body_size: int = 0
    """fulfill: the body's bytes"""
    body_source: str = ""
    """fulfill: "text", "base64" or the path of the file it was read from"""
    method: str = ""
    """continue: the method that replaces the request's"""
    new_url: str = ""
    """continue: the address that replaces the request's"""
    post_data: str = ""
    """continue: the body that replaces the request's"""
    _brovik_fields: ClassVar[tuple] = (("id", "id", "string", False), ("url", "url", "string", True), ("regex", "regex", "string", True), ("kind", "kind", "string", False), ("hits", "hits", "integer", False), ("error_reason", "error_reason", "string", True), ("status", "status", "integer", True), ("headers", "headers", "map<string,string>", True), ("body_size", "body_size", "integer", True), ("body_source", "body_source", "string", True), ("method", "method", "string", True), ("new_url", "new_url", "string", True), ("post_data", "post_data", "string", True))


@dataclass
class RoutesRemoved:
    """How many routes route-remove removed."""

    removed: int = 0
    """the routes removed"""
    _brovik_fields: ClassVar[tuple] = (("removed", "removed", "integer", False),)


@dataclass
class Download:
    """A file a tab downloaded, or is downloading."""

    guid: str = ""
    """the browser's ID of the download"""
    url: str = ""
    """the address it came from"""
    suggested_name: str = ""
    """the file name the page or the server suggested, as the browser reported it"""
    tab: str = ""
    """the ID of the frame that started it: the tab's own ID unless an iframe did"""
    state: str = ""
    """"in-progress", "completed" or "canceled\""""
    path: str = ""
    """the file on the daemon's host: in the download directory, under the browser's ID while in progress and then under a safe form of its suggested name (fetch it with `GET /download`)"""
    size: int = 0
    """the bytes received so far (the file's size once complete)"""
    total_bytes: int = 0
    """the size the server announced; 0 when it did not"""
    started: str = ""
    """when it started: RFC 3339 with a fraction"""
    finished: str = ""
    """when it ended; left out while in progress"""
    error: str = ""
    """why a complete file kept its browser-given name; left out when it was named"""
    _brovik_fields: ClassVar[tuple] = (("guid", "guid", "string", False), ("url", "url", "string", False), ("suggested_name", "suggested_name", "string", False), ("tab", "tab", "string", False), ("state", "state", "string", False), ("path", "path", "string", False), ("size", "size", "integer", False), ("total_bytes", "total_bytes", "integer", False), ("started", "started", "string", False), ("finished", "finished", "string", True), ("error", "error", "string", True))


@dataclass
class FinishedDownload:
    """A complete download: a `Download`'s keys and the file's hash."""

    guid: str = ""
    """the browser's ID of the download"""
    url: str = ""
    """the address it came from"""
    suggested_name: str = ""
    """the file name the page or the server suggested, as the browser reported it"""
    tab: str = ""
    """the ID of the frame that started it: the tab's own ID unless an iframe did"""
    state: str = ""
    """"in-progress", "completed" or "canceled\""""
    path: str = ""
    """the file on the daemon's host: in the download directory, under the browser's ID while in progress and then under a safe form of its suggested name (fetch it with `GET /download`)"""
    size: int = 0
    """the bytes received so far (the file's size once complete)"""
    total_bytes: int = 0
    """the size the server announced; 0 when it did not"""
    started: str = ""
    """when it started: RFC 3339 with a fraction"""
    finished: str = ""
    """when it ended; left out while in progress"""
    error: str = ""
    """why a complete file kept its browser-given name; left out when it was named"""
    sha256: str = ""
    """the SHA-256 of the file, in lower-case hex"""
    _brovik_fields: ClassVar[tuple] = (("guid", "guid", "string", False), ("url", "url", "string", False), ("suggested_name", "suggested_name", "string", False), ("tab", "tab", "string", False), ("state", "state", "string", False), ("path", "path", "string", False), ("size", "size", "integer", False), ("total_bytes", "total_bytes", "integer", False), ("started", "started", "string", False), ("finished", "finished", "string", True), ("error", "error", "string", True), ("sha256", "sha256", "string", False))


@dataclass
class Cookie:
    """A cookie of the tab's browser context."""

    name: str = ""
    """the cookie's name"""
    value: str = ""
    """its value"""
    domain: str = ""
    """the host it belongs to; a leading dot means its subdomains too"""
    path: str = ""
    """its path"""
    expires: float = 0.0
    """seconds since 1970 (UTC) when it expires; -1 for a session cookie"""
    httpOnly: bool = False
    """hidden from page scripts"""
    secure: bool = False
    """sent over HTTPS only"""
    sameSite: str = ""
    """"Strict", "Lax" or "None"; "Lax" when the browser keeps none"""
    _brovik_fields: ClassVar[tuple] = (("name", "name", "string", False), ("value", "value", "string", False), ("domain", "domain", "string", False), ("path", "path", "string", False), ("expires", "expires", "number", False), ("httpOnly", "httpOnly", "boolean", False), ("secure", "secure", "boolean", False), ("sameSite", "sameSite", "string", False))


@dataclass
class CookieInput:
    """A cookie to set. Any key not listed is refused."""

    name: str = ""
    """the cookie's name"""
    value: str = ""
    """its value"""
    url: str = ""
    """an http(s) address the cookie is set as if by; instead of `domain` and `path`"""
    domain: str = ""
    """the host it belongs to (a leading dot: its subdomains too); give it or `url`"""
    path: str = ""
    """with `domain`; "/" when left out"""
    expires: float = 0.0
    """seconds since 1970 (UTC) when it expires; -1 for a session cookie (also when left out)"""
    httpOnly: bool = False
    """hidden from page scripts"""
    secure: bool = False
    """sent over HTTPS only"""
    sameSite: str = ""
    """"Strict", "Lax" or "None"; left out, the browser's default"""
    _brovik_fields: ClassVar[tuple] = (("name", "name", "string", False), ("value", "value", "string", False), ("url", "url", "string", True), ("domain", "domain", "string", True), ("path", "path", "string", True), ("expires", "expires", "number", True), ("httpOnly", "httpOnly", "boolean", True), ("secure", "secure", "boolean", True), ("sameSite", "sameSite", "string", True))


@dataclass
class CookieCount:
    """How many cookies were set."""

    count: int = 0
    """the cookies set"""
    _brovik_fields: ClassVar[tuple] = (("count", "count", "integer", False),)


@dataclass
class SavedState:
    """What `save-state` wrote."""

    path: str = ""
    """`output` exactly as sent"""
    cookies: int = 0
    """the cookies in the file"""
    origins: int = 0
    """the origins whose localStorage is in the file"""
    bytes: int = 0
    """the file's size"""
    _brovik_fields: ClassVar[tuple] = (("path", "path", "string", False), ("cookies", "cookies", "integer", False), ("origins", "origins", "integer", False), ("bytes", "bytes", "integer", False))


@dataclass
class LoadedState:
    """What `load-state` set."""

    cookies: int = 0
    """the cookies set"""
    origins: int = 0
    """the origins whose localStorage was set"""
    _brovik_fields: ClassVar[tuple] = (("cookies", "cookies", "integer", False), ("origins", "origins", "integer", False))


@dataclass
class EventRecord:
    """One record of `GET /events`, the `data:` line of one Server-Sent Event."""

    id: str = ""
    """`<start>-<seq>`: `<start>` names this run of the daemon, `<seq>` counts from 1; the same as the event's `id:` line. `""` for a `gap`"""
    time: str = ""
    """when the daemon published it: RFC 3339 with fractional seconds and the local offset"""
    tab: str = ""
    """the tab's ID, "" for a `gap`"""
    frame: str = ""
    """the frame's ID for `navigation`, `load` and `dialog` (the tab's own frame has the tab's ID), "" otherwise"""
    type: str = ""
    """"console", "dialog", "navigation", "load", "tab", "download" or "gap\""""
    data: Any = None
    """per type: `console` a [`ConsoleLog`](#record-consolelog) as `console-logs` gives it; `navigation` `{"url","main","same_document"}`; `load` `{"url","main"}`; `tab` `{"state":"opened"|"closed"}`, and with `-on-browser-loss reattach` `{"state":"browser-lost","reason":"..."}` and `{"state":"browser-attached"}` with tab ""; `dialog` a [`Dialog`](#record-dialog) with `"state":"opened"`, or a [`ClosedDialog`](#record-closeddialog) with `"state":"closed"`; `network` a [`NetworkRequest`](#record-networkrequest) with `request_headers` and `response_headers`; `gap` `{"lost":N}`"""
    _brovik_fields: ClassVar[tuple] = (("id", "id", "string", False), ("time", "time", "string", False), ("tab", "tab", "string", False), ("frame", "frame", "string", False), ("type", "type", "string", False), ("data", "data", "any", False))


@dataclass
class Session:
    """A client session, as `/sessions` gives it."""

    name: str = ""
    """its name, as the X-Brovik-Session header gives it"""
    isolated: bool = False
    """whether its tabs open in a browser context of their own (cookies, storage and cache apart)"""
    tabs: List[str] = field(default_factory=list)
    """the tab IDs of its history, least recently used first; [] when empty"""
    created: str = ""
    """when it was opened, UTC (`2027-01-02T18:30:00Z`)"""
    last_used: str = ""
    """its last request, UTC"""
    expires: str = ""
    """when it is closed unless used before, UTC (`-session-idle` after its last use)"""
    _brovik_fields: ClassVar[tuple] = (("name", "name", "string", False), ("isolated", "isolated", "boolean", False), ("tabs", "tabs", "list<string>", False), ("created", "created", "string", False), ("last_used", "last_used", "string", False), ("expires", "expires", "string", False))


__all__ = [
    "Response",
    "StatusReport",
    "Readiness",
    "TabEntry",
    "ConsoleLog",
    "ElementCheckResult",
    "TextExtractionResult",
    "LinksExtractionResult",
    "LinkInfo",
    "TableExtractionResult",
    "MultipleExtractionResult",
    "FormAnalysisResult",
    "FormField",
    "FormFieldOption",
    "MultipleInteractionResult",
    "InteractionResult",
    "InteractionItem",
    "FormBulkFillResult",
    "PageInfo",
    "ViewportInfo",
    "PerformanceMetrics",
    "ContentCheck",
    "ScreenshotMetadata",
    "Size",
    "UploadResult",
    "BulkFileResult",
    "FileOperationResult",
    "FileOperationError",
    "BulkFileSummary",
    "FileOperation",
    "FileManagementResult",
    "FileInfo",
    "AccessibilityTreeResult",
    "AccessibilityQueryResult",
    "AXNode",
    "AXProperty",
    "AXValue",
    "AXRelatedNode",
    "AXValueSource",
    "Snapshot",
    "FoundLine",
    "FindResult",
    "Dialog",
    "ClosedDialog",
    "TabDialogs",
    "NetworkRequest",
    "NetworkRequestPage",
    "NetworkRequestDetail",
    "HarWritten",
    "PdfFile",
    "Geolocation",
    "Emulation",
    "HistoryEntry",
    "Route",
    "RoutesRemoved",
    "Download",
    "FinishedDownload",
    "Cookie",
    "CookieInput",
    "CookieCount",
    "SavedState",
    "LoadedState",
    "EventRecord",
    "Session",
]

RECORDS = {
    "Response": Response,
    "StatusReport": StatusReport,
    "Readiness": Readiness,
    "TabEntry": TabEntry,
    "ConsoleLog": ConsoleLog,
    "ElementCheckResult": ElementCheckResult,
    "TextExtractionResult": TextExtractionResult,
    "LinksExtractionResult": LinksExtractionResult,
    "LinkInfo": LinkInfo,
    "TableExtractionResult": TableExtractionResult,
    "MultipleExtractionResult": MultipleExtractionResult,
    "FormAnalysisResult": FormAnalysisResult,
    "FormField": FormField,
    "FormFieldOption": FormFieldOption,
    "MultipleInteractionResult": MultipleInteractionResult,
    "InteractionResult": InteractionResult,
    "InteractionItem": InteractionItem,
    "FormBulkFillResult": FormBulkFillResult,
    "PageInfo": PageInfo,
    "ViewportInfo": ViewportInfo,
    "PerformanceMetrics": PerformanceMetrics,
    "ContentCheck": ContentCheck,
    "ScreenshotMetadata": ScreenshotMetadata,
    "Size": Size,
    "UploadResult": UploadResult,
    "BulkFileResult": BulkFileResult,
    "FileOperationResult": FileOperationResult,
    "FileOperationError": FileOperationError,
    "BulkFileSummary": BulkFileSummary,
    "FileOperation": FileOperation,
    "FileManagementResult": FileManagementResult,
    "FileInfo": FileInfo,
    "AccessibilityTreeResult": AccessibilityTreeResult,
    "AccessibilityQueryResult": AccessibilityQueryResult,
    "AXNode": AXNode,
    "AXProperty": AXProperty,
    "AXValue": AXValue,
    "AXRelatedNode": AXRelatedNode,
    "AXValueSource": AXValueSource,
    "Snapshot": Snapshot,
    "FoundLine": FoundLine,
    "FindResult": FindResult,
    "Dialog": Dialog,
    "ClosedDialog": ClosedDialog,
    "TabDialogs": TabDialogs,
    "NetworkRequest": NetworkRequest,
    "NetworkRequestPage": NetworkRequestPage,
    "NetworkRequestDetail": NetworkRequestDetail,
    "HarWritten": HarWritten,
    "PdfFile": PdfFile,
    "Geolocation": Geolocation,
    "Emulation": Emulation,
    "HistoryEntry": HistoryEntry,
    "Route": Route,
    "RoutesRemoved": RoutesRemoved,
    "Download": Download,
    "FinishedDownload": FinishedDownload,
    "Cookie": Cookie,
    "CookieInput": CookieInput,
    "CookieCount": CookieCount,
    "SavedState": SavedState,
    "LoadedState": LoadedState,
    "EventRecord": EventRecord,
    "Session": Session,
}


class Actions:
    """One method per action of POST /command; the daemon's names in snake_case."""

    def _action(self, action, reply, params):
        """Runs the action with (name, value, kind) parameters; the client defines it."""
        raise NotImplementedError

    def version(self) -> str:
        """The daemon's version. Reads no parameter and always succeeds.

        Returns:
            The version text, `"2.0.0"`.
        """
        return self._action("version", "string", ())


    def open_tab(self, *, timeout: Optional[int] = None) -> str:
        """Opens a new tab at `about:blank`, registers it, makes it the current tab and starts
        capturing its console messages (see `console-logs`). Every tab the daemon attaches to shows
        a 1280 by 800 viewport at device pixel ratio 1 and a fixed desktop user agent.

        Args:
            timeout: seconds allowed for creating the tab (seconds, default 5)

        Returns:
            The new tab's ID.

        Raises BrovikError (the subclass of its kind) with these texts:
            timeout: opening tab timed out after <n> seconds
            browser-error: failed to create new tab: <cause>
        """
        return self._action("open-tab", "string", (("timeout", timeout, "integer"),))


    def close_tab(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Closes a tab and removes it from the registry and the history; its console messages are
        dropped. When it was the current tab, the most recently used remaining tab becomes current
        (or none). Closing a tab the browser does not have succeeds and changes nothing; a close
        that the browser refuses is only logged and the command still succeeds.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the close (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            timeout: closing tab timed out after <n> seconds
            leave-cancelled: the tab <tab> was not closed: the page's leave-page (beforeunload) prompt
                was dismissed by the tab's dialog policy, so the page stays
        """
        return self._action("close-tab", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def list_tabs(self, *, timeout: Optional[int] = None) -> List[TabEntry]:
        """The tabs the calling client session has opened or made current (without X-Brovik-Session,
        those of the shared view), least recently used first, each with its URL and title as the
        browser reports them now and whether it is the current tab. Changes nothing.

        Args:
            timeout: seconds allowed for asking the browser about every tab (seconds, default 5)

        Returns:
            A list of [`TabEntry`](#record-tabentry).
        """
        return self._action("list-tabs", "list<TabEntry>", (("timeout", timeout, "integer"),))


    def load_url(
        self,
        *,
        tab: Optional[str] = None,
        url: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Navigates the tab (or its iframe context) to `url` and waits for the load event. An empty
        `url` loads `about:blank`. On a timeout the navigation goes on in the browser.

        Args:
            tab: tab ID; empty means the current tab
            url: address to load; empty loads `about:blank`
            timeout: seconds allowed for navigating and loading (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            failed: failed to navigate to URL: navigation failed: <browser's error, such as
                net::ERR_NAME_NOT_RESOLVED>
            browser-error: failed to wait for page load: <cause>
            timeout: loading URL timed out after <n> seconds
            leave-cancelled: failed to navigate to URL: the page's leave-page (beforeunload) prompt
                was dismissed by the tab's dialog policy, so the page stays
        """
        return self._action("load-url", "none", (("tab", tab, "text"), ("url", url, "text"), ("timeout", timeout, "integer")))


    def wait_navigation(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
        stable_ms: Optional[int] = None,
    ) -> None:
        """Waits until the tab has finished a navigation. A page that is loaded and quiet returns after
        about half a second (`stable-ms`); otherwise the daemon watches for two seconds for a
        navigation to start, then waits for the next load. When the timeout passes it succeeds
        anyway if the page has become stable. Every step, including the stability checks, is bounded
        by `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the wait (seconds, default 5)
            stable_ms: how long a loaded page must stay still (its document and its network) to count
                as settled; a shorter span returns sooner after a quick load, at the risk of taking a
                pause in a page's own work for its end (milliseconds, default 500)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: navigation wait timed out after <n> seconds
            browser-error: navigation wait failed: <cause>
            browser-error: failed to detect navigation state: <cause>
        """
        return self._action("wait-navigation", "none", (("tab", tab, "text"), ("timeout", timeout, "integer"), ("stable-ms", stable_ms, "integer")))


    def get_source(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> str:
        """The markup of the document's root element (the `html` element's outer HTML, without a
        doctype line); inside an iframe context, the iframe document's markup.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for reading the page (seconds, default 5)

        Returns:
            The HTML text. An empty page still gives a string.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: getting page source timed out after <n> seconds
            browser-error: failed to get page HTML: <cause>
        """
        return self._action("get-source", "string", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def get_element(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        selection_timeout: Optional[int] = None,
    ) -> str:
        """The outer HTML of the first element matching `selector`, waiting for it to appear. This
        action reads `selection-timeout`, not `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)

        Returns:
            The element's outer HTML.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find element (timeout after <n>s): context deadline exceeded
            javascript-error: failed to find element (timeout after <n>s): <browser's complaint about
                an invalid selector>
            browser-error: failed to get element HTML: <cause>
        """
        return self._action("get-element", "string", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("selection-timeout", selection_timeout, "integer")))


    def switch_iframe(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Finds the iframe element matching `selector` in the tab's top-level document and makes its
        document the tab's iframe context: from then on every command on this tab, from any client,
        acts inside the iframe until `switch-main`. Contexts do not nest: a second `switch-iframe`
        searches the top-level document again and replaces the first. The tab is registered if
        needed but not made current. If the element is not a frame, or the frame later goes away,
        commands on the tab fail until `switch-main`.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the iframe element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`) for the iframe element, instead of the
                selector: the iframe it was given to, in whichever frame of the tab it is, without a
                search
            timeout: seconds allowed for finding the element, and again for entering its frame
                (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: failed to find iframe element (timeout after <n>s): <selector>
            javascript-error: failed to find iframe element: <cause>
            timeout: failed to get iframe context (timeout after <n>s)
            browser-error: failed to get iframe context: <cause>
        """
        return self._action("switch-iframe", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def switch_main(self, *, tab: Optional[str] = None) -> None:
        """Removes the tab's iframe context, so commands act on the top-level page again. Succeeds also
        when there was no context, and for any non-empty `tab`.

        Args:
            tab: tab ID; empty means the current tab

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
        """
        return self._action("switch-main", "none", (("tab", tab, "text"),))


    def click_element(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        selection_timeout: Optional[int] = None,
        action_timeout: Optional[int] = None,
        skip_wait: Optional[bool] = None,
    ) -> None:
        """Finds the first element matching `selector`, scrolls it into view and clicks it with the
        left button, then pauses 100 ms and waits up to `action-timeout` seconds for the page to
        settle (stable for 1 s; a page that does not settle is only logged), so a click takes at
        least 1.1 s. With `skip-wait` "true" it returns as soon as the click is dispatched, without
        the pause and the settling wait: use it for clicks whose effects you wait for yourself (for
        example with `wait-navigation`, or by checking the page). The click waits while another
        element covers the target and while the target is disabled; the search, the scroll and the
        click together must fit in `selection-timeout`, and `action-timeout` ends the wait earlier
        when it is shorter. A click that starts a navigation succeeds. The click goes to the middle
        of the part of the element that shows in the viewport, so an element larger than the
        viewport (a tall button, `body` of a long page) or a wrapped span whose first line lies
        above it is clicked where it shows. A click that times out is not completed on the page
        later (see [Mouse](#mouse)).

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)
            action_timeout: seconds allowed for the action itself (seconds, default 5)
            skip_wait: "true" returns once the click is dispatched, without the 100 ms pause and the
                wait for the page to settle (default false)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find element (timeout after <n>s): context deadline exceeded
            browser-error: failed to scroll element into view: <cause>
            timeout: click action timed out after <n> seconds
            failed: failed to click element: <cause>
        """
        return self._action("click-element", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("selection-timeout", selection_timeout, "integer"), ("action-timeout", action_timeout, "integer"), ("skip-wait", skip_wait, "flag")))


    def eval_js(
        self,
        *,
        tab: Optional[str] = None,
        code: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> str:
        """Evaluates `code` in the page (or its iframe context) and returns the result as text. The
        code is first evaluated as an expression; if that throws, it is evaluated again as
        statements (so a side effect before the exception happens twice) and the first exception is
        reported. Results are formatted: `undefined` gives "undefined", `null` "null", a string
        itself (no quotes), a number or boolean its text, anything else its JSON (a DOM element
        gives "{}"). A returned promise is not awaited: it gives "{}". The code is placed inside a
        JavaScript template literal, so a backtick breaks it, `${...}` is substituted before
        evaluation and backslash escapes are processed once: write `\\\\n` (a doubled backslash) where
        the code needs `\\n` inside a string.

        Args:
            tab: tab ID; empty means the current tab
            code: JavaScript source; empty gives "undefined"
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            The result text, always a JSON string ("2" for `1+1`, not 2).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: JavaScript execution timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <the exception or syntax error>
        """
        return self._action("eval-js", "string", (("tab", tab, "text"), ("code", code, "text"), ("timeout", timeout, "integer")))


    def fill_form(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        value: Optional[str] = None,
        selection_timeout: Optional[int] = None,
        action_timeout: Optional[int] = None,
    ) -> None:
        """Puts `value` into the field matching `selector`. A checkbox or radio button is set checked
        when `value` is exactly "true", "1", "yes", "on" or "checked" and unchecked for anything
        else (its `checked` property is set and a `change` event fires; no click). Inputs of type
        `date`, `time`, `month`, `week`, `datetime-local`, `range` and `color`, whose value cannot
        be typed, get `value` set the way picking it would leave it, with `input` and `change`
        events; a value the input rejects or alters (a malformed date, a number outside the slider's
        range or step, a colour not written as `#rrggbb`) fails and leaves the field as it was. Any
        other field is cleared and then typed into, which fires `input` and `change` events; an
        editable element (`contenteditable`) has all its content replaced. Clearing and typing share
        one `action-timeout`, and typing succeeds only when the field then holds `value` or still
        has the focus: text that went elsewhere (the page moved the focus away) fails, while a field
        that cuts the text to its `maxlength` or a page that reformats it as it is typed keeps it as
        before. Fills on one tab take turns, so fills of different fields at the same time each land
        in their own field. A disabled field is waited for until the selection deadline.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the field (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            value: the text to enter, or the checkbox state
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)
            action_timeout: seconds allowed for the action itself (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find element (timeout after <n>s): <cause>
            failed: failed to get element type: <cause>
            failed: failed to get element type attribute: <cause>
            timeout: clearing field timed out after <n> seconds
            timeout: inputting value timed out after <n> seconds
            failed: failed to clear field: <cause>
            failed: failed to input value: <cause>
            failed: failed to input value: the field '<selector>' holds '<text>' instead of '<value>'
            failed: failed to input value: the <type> input '<selector>' rejects the value '<value>'
            failed: failed to input value: the <type> input '<selector>' turns the value '<value>'
                into '<what the browser made of it>'
            timeout: setting checkbox state timed out after <n> seconds
            failed: failed to set checkbox state: <cause>
            timeout: triggering change event timed out after <n> seconds
            failed: failed to trigger change event: <cause>
        """
        return self._action("fill-form", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("value", value, "text"), ("selection-timeout", selection_timeout, "integer"), ("action-timeout", action_timeout, "integer")))


    def select_element(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        value: Optional[str] = None,
        selection_timeout: Optional[int] = None,
        action_timeout: Optional[int] = None,
    ) -> None:
        """Chooses an option of the select element matching `selector`: the first option whose visible
        text contains `value` (case-sensitive; an empty `value` picks the first option), else the
        option whose value attribute equals `value`. Fires `input` and `change` events. The whole
        action is bounded by `selection-timeout`; `action-timeout` is read but plays no part.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the select element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            value: part of the option's text, or its value
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)
            action_timeout: read but plays no part: the selection deadline bounds every step (seconds,
                default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find element (timeout after <n>s): <cause>
            failed: failed to scroll element into view: <cause>
            failed: failed to verify selection: <cause>
            failed: failed to select option '<value>' in element (current value: <current>)
        """
        return self._action("select-element", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("value", value, "text"), ("selection-timeout", selection_timeout, "integer"), ("action-timeout", action_timeout, "integer")))


    def upload_file(
        self,
        selector: Optional[str] = None,
        file: str = REQUIRED,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        selection_timeout: Optional[int] = None,
        action_timeout: Optional[int] = None,
    ) -> None:
        """Attaches a file of the daemon's host to the file input matching `selector`. A relative
        `file` is taken relative to the daemon's working directory. The daemon does not check that
        the file exists; send it first with `POST /upload` when it lives on the client.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the file input (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            file: path of the file on the daemon's host
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)
            action_timeout: seconds allowed for the action itself (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find file input element (timeout after <n>s): <cause>
            timeout: setting file timed out after <n> seconds
            failed: failed to set file: <cause>
        """
        return self._action("upload-file", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("file", file, "text"), ("selection-timeout", selection_timeout, "integer"), ("action-timeout", action_timeout, "integer")))


    def submit_form(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        selection_timeout: Optional[int] = None,
        action_timeout: Optional[int] = None,
    ) -> None:
        """Calls the `submit()` method of the form matching `selector` (no submit event, no constraint
        validation), then polls every 100 ms for up to `action-timeout` seconds until the tab's URL
        changes, and returns at once when it does, without waiting for the new page's load. A
        submission that leaves the URL unchanged costs the whole wait and still succeeds. When the
        connection to the browser is lost during the submission or the wait, the action fails at
        once.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the form (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            selection_timeout: seconds allowed for finding the element; the found element keeps this
                deadline for every later step (seconds, default 5)
            action_timeout: seconds allowed for the action itself (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find form element (timeout after <n>s): <cause>
            browser-error: failed to read the page's URL before submitting: <cause>
            timeout: form submission timed out after <n> seconds
            browser-gone: error during form submission: browser connection closed: <cause>
            browser-gone: navigation after form submission failed: browser connection closed: <cause>
        """
        return self._action("submit-form", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("selection-timeout", selection_timeout, "integer"), ("action-timeout", action_timeout, "integer")))


    def console_logs(
        self,
        *,
        tab: Optional[str] = None,
        clear: Optional[bool] = None,
    ) -> List[ConsoleLog]:
        """The console messages captured for the tab, oldest first, every level included. Capture
        starts when `open-tab` opens the tab; a tab that the daemon found but did not open has none
        (`[]`). Only the newest 1000 messages are kept, and of those only as many as fit in 8 MiB of
        this reply (escapes included), oldest dropped first; the reply is therefore never much
        larger than 8 MiB. A message longer than 256 KiB keeps its first 256 KiB, cut at a character
        boundary, followed by "… [truncated N bytes]", N being the bytes left out. Any text of the
        browser's console event longer than 1 MiB is already cut to 1 MiB while the event arrives
        (the daemon never holds such an event whole); those bytes count into N as well. Format
        directives such as `%d` are not applied: the arguments are joined as they come. Numbers
        print in their shortest form (1000000 prints as "1e+06"); objects print by their description
        ("Object", "Array(3)"); `null` and `undefined` print as "[object]". An iframe context plays
        no part: the list belongs to the tab.

        Args:
            tab: tab ID; empty means the current tab
            clear: "true" empties the list after reading it (default false)

        Returns:
            A list of [`ConsoleLog`](#record-consolelog), `[]` when there is none.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
        """
        return self._action("console-logs", "list<ConsoleLog>", (("tab", tab, "text"), ("clear", clear, "flag")))


    def console_command(
        self,
        *,
        tab: Optional[str] = None,
        command: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> str:
        """Runs `command` exactly as `eval-js` runs `code`, with the same formatting of the result and
        the same rules for backticks and `${}`.

        Args:
            tab: tab ID; empty means the current tab
            command: JavaScript source; empty gives "undefined"
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            The result text.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            timeout: JavaScript execution timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <cause>
        """
        return self._action("console-command", "string", (("tab", tab, "text"), ("command", command, "text"), ("timeout", timeout, "integer")))


    def check_element(
        self,
        type: Literal["exists", "visible", "enabled", "focused", "selected", "all"],
        *,
        tab: Optional[str] = None,
        selector: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> ElementCheckResult:
        """Whether an element matching `selector` exists now (no waiting), and by `type` whether the
        first match is visible, enabled, focused or selected. Enabled and selected read the
        attributes `disabled`, `selected` and `checked`, not the live properties. A selector that
        matches nothing, or that the browser rejects, gives `{"exists":false}` whatever the type. A
        `ref` checks the element it names (a count of 1), and one whose element is gone fails with
        kind stale-ref.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            type: "exists", "visible", "enabled", "focused", "selected" or "all" (exact) (one of
                "exists", "visible", "enabled", "focused", "selected", "all")
            timeout: read but not used: the check never waits (seconds, default 5)

        Returns:
            An [`ElementCheckResult`](#record-elementcheckresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            invalid-argument: unknown check type: <type>
        """
        return self._action("check-element", "ElementCheckResult", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("type", type, "choice"), ("timeout", timeout, "integer")))


    def get_element_attributes(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        attributes: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> Dict[str, Any]:
        """Attributes, properties and computed styles of the first element matching `selector`, waiting
        for it up to `timeout`. `attributes` is either "all" or a comma-separated list of items
        (blanks around items are trimmed): a plain name reads that attribute; `style_<property>`
        reads a computed style (`style_background-color`); `prop_<name>` reads a DOM property by
        value (`prop_checked`). "all" gives the attributes id, class, name, type, value, href, src,
        alt, title, disabled, checked, selected, readonly, required and placeholder that are present
        (no `data-` or `aria-` attributes), the properties tagName, textContent, innerHTML,
        outerHTML, offsetWidth, offsetHeight, scrollWidth, scrollHeight, clientWidth and
        clientHeight, and `style_` entries for display, visibility, opacity, position, top, left,
        width, height, margin, padding, border, background-color, color, font-size and font-family.
        Absent attributes and failed reads are left out; a bare attribute such as `disabled` gives
        "".

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            attributes: "all" or a comma-separated list; empty gives `{}`
            timeout: seconds allowed for finding and reading the element (seconds, default 5)

        Returns:
            An object from each name to its value (strings, numbers or booleans), keys sorted.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            no-such-element: element not found: context deadline exceeded
        """
        return self._action("get-element-attributes", "map<string,any>", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("attributes", attributes, "text"), ("timeout", timeout, "integer")))


    def count_elements(
        self,
        *,
        tab: Optional[str] = None,
        selector: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> int:
        """How many elements match `selector` now (no waiting). A selector that the browser rejects
        counts 0.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector
            timeout: seconds allowed for the query (seconds, default 5)

        Returns:
            A JSON number.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
        """
        return self._action("count-elements", "integer", (("tab", tab, "text"), ("selector", selector, "text"), ("timeout", timeout, "integer")))


    def extract_text(
        self,
        selector: str,
        *,
        tab: Optional[str] = None,
        pattern: Optional[str] = None,
        type: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> TextExtractionResult:
        """The texts of all elements matching `selector` (no waiting), joined with "\\n", and optionally
        every match of a regular expression in that text. With `type` "textContent" (the default) or
        "innerText" the element's property of that name is read, falling back to its rendered text
        when empty; any other `type` reads the rendered text (for inputs their value, or the
        placeholder when empty). A selector that matches nothing gives `text` "" and `count` 0.

        The matching shares the extraction's `timeout`, and the list of matches is bounded: it holds
        at most 100,000 matches and 4 MiB of match text, and stops before the match that would go
        past either bound (an empty match counts as one entry). A list cut short by the deadline or
        by these bounds keeps the matches found before that point and carries `matches_truncated`
        true.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the elements
            pattern: regular expression (RE2 syntax, unanchored) searched in the joined text
            type: "textContent", "innerText", or anything else for the rendered text (default
                textContent)
            timeout: seconds allowed for the whole extraction, pattern matching included; reads and
                matches after it are cut short (seconds, default 5)

        Returns:
            A [`TextExtractionResult`](#record-textextractionresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            javascript-error: failed to find elements: <cause>
            invalid-argument: invalid text pattern: <cause>
        """
        return self._action("extract-text", "TextExtractionResult", (("tab", tab, "text"), ("selector", selector, "text"), ("pattern", pattern, "text"), ("type", type, "text"), ("timeout", timeout, "integer")))


    def extract_links(
        self,
        *,
        tab: Optional[str] = None,
        selector: Optional[str] = None,
        href_pattern: Optional[str] = None,
        text_pattern: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> LinksExtractionResult:
        """The links (`a[href]`) of the page, or of the elements matching `selector` (the container and
        " a[href]" form one descendant selector), filtered by regular expressions on the `href`
        attribute and on the link text.

        Args:
            tab: tab ID; empty means the current tab
            selector: container selector; empty means the whole document
            href_pattern: regular expression the `href` must match
            text_pattern: regular expression the link text must match
            timeout: seconds allowed for the whole extraction (seconds, default 5)

        Returns:
            A [`LinksExtractionResult`](#record-linksextractionresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            javascript-error: failed to find links: <cause>
            invalid-argument: invalid href pattern: <cause>
            invalid-argument: invalid text pattern: <cause>
        """
        return self._action("extract-links", "LinksExtractionResult", (("tab", tab, "text"), ("selector", selector, "text"), ("href-pattern", href_pattern, "text"), ("text-pattern", text_pattern, "text"), ("timeout", timeout, "integer")))


    def extract_table(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        include_headers: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> TableExtractionResult:
        """The cells of the table matching `selector`, waiting for it up to `timeout`. Every `tr` under
        the table counts as a row (header, footer and nested rows included) and rows without cells
        are dropped. With `include-headers` "true" the first row's cells become `headers`, that row
        is left out of `rows`, and `data` maps each header to the row's cell ("" when the row is
        short).

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the table (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            include_headers: "true" to read the first row as headers (default false)
            timeout: seconds allowed for the whole extraction (seconds, default 5)

        Returns:
            A [`TableExtractionResult`](#record-tableextractionresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            no-such-element: failed to find table: context deadline exceeded
            timeout: failed to find table rows: <cause>
        """
        return self._action("extract-table", "TableExtractionResult", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("include-headers", include_headers, "flag"), ("timeout", timeout, "integer")))


    def extract_multiple(
        self,
        selectors: Union[Dict[str, str], str],
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> MultipleExtractionResult:
        """Several selectors at once. `selectors` is a JSON object (sent as a string) from result keys
        to CSS selectors. For form controls the live value is read (an empty value falls back to the
        placeholder); for other elements the rendered text. Each key gets its own `timeout`. A key
        whose selector the browser rejects is reported under `errors` and the others are still
        extracted.

        Args:
            tab: tab ID; empty means the current tab
            selectors: JSON object of result keys to CSS selectors, as a string
            timeout: seconds allowed per key (seconds, default 5)

        Returns:
            A [`MultipleExtractionResult`](#record-multipleextractionresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab <tab> not found
            invalid-argument: invalid selectors JSON: <parser's message>
        """
        return self._action("extract-multiple", "MultipleExtractionResult", (("tab", tab, "text"), ("selectors", selectors, "json-object"), ("timeout", timeout, "integer")))


    def analyze_form(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> FormAnalysisResult:
        """Describes the form matching `selector`: its action and method, every `input`, `textarea` and
        `select` (hidden inputs and inputs of type button, reset and image included) with a
        ready-made selector, its label and its options, and whether it can be submitted. Submit
        controls are not listed as fields; they set `can_submit` and `submit_text`. A `button`
        without a `type` attribute does not count as a submit control. The whole analysis is bounded
        by `timeout`; reads after it are left empty. Names containing `'` or `\\` are escaped in the
        built selectors, so they can be used as they are.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the form (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            timeout: seconds allowed for the whole analysis (seconds, default 5)

        Returns:
            A [`FormAnalysisResult`](#record-formanalysisresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find form: <cause>
        """
        return self._action("analyze-form", "FormAnalysisResult", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def interact_multiple(
        self,
        interactions: Union[List[Union[InteractionItem, Dict[str, Any]]], str],
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> MultipleInteractionResult:
        """Runs a list of interactions in order and reports each; a failing item never stops the batch.
        `interactions` is a JSON list (sent as a string) of `InteractionItem`. Actions: "click"
        (left click), "fill" (select the text, clear, type `value`, then check that the text reached
        the field, as with [`fill-form`](#fill-form); dates, times, sliders and colours get `value`
        set, as with [`fill-form`](#fill-form)), "select" (choose the option whose text contains
        `value`, else whose value equals it), "check" (click unless already checked), "uncheck"
        (click when checked). Each item, its search and its action, is bounded by `timeout` seconds,
        so a selector that never matches fails that item and the batch goes on.

        A batch holds at most 1,000 items; a longer list is refused before any item runs. The whole
        batch has ten times `timeout` (50 seconds by default): an item whose turn comes after that
        is not run and is reported with `success` false and the error `not run: the batch's time
        limit of <seconds> seconds was reached`, so `results` still has one entry per item.

        Args:
            tab: tab ID; empty means the current tab
            interactions: JSON list of `InteractionItem`, as a string; at most 1,000 items
            timeout: seconds allowed per item; the batch as a whole gets ten times as much (seconds,
                default 5)

        Returns:
            A [`MultipleInteractionResult`](#record-multipleinteractionresult);
            [`InteractionItem`](#record-interactionitem) is its input.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: failed to parse interactions JSON: <parser's message>
            invalid-argument: too many interactions: <count> given, at most 1000 in one batch
        """
        return self._action("interact-multiple", "MultipleInteractionResult", (("tab", tab, "text"), ("interactions", interactions, "json-list"), ("timeout", timeout, "integer")))


    def fill_form_bulk(
        self,
        fields: Union[Dict[str, str], str],
        *,
        tab: Optional[str] = None,
        form_selector: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> FormBulkFillResult:
        """Fills many fields named by field name. `fields` is a JSON object (sent as a string) of names
        to string values. Each field is found, without waiting, by the first of `[name='<name>']`,
        `#<name>`, `[id='<name>']` and the name itself as a selector that matches, inside the form
        when `form-selector` is given, else in the whole page; names with `'` or `\\` are escaped.
        Select elements get their option chosen, other fields are filled as by the "fill" of
        [`interact-multiple`](#interact-multiple). Fields are handled in the order the object lists
        them. Inside a named form the form's `timeout` bounds all fields together; without one each
        field gets `timeout` seconds, so a field that never becomes enabled fails alone. As for
        `interact-multiple`, at most 1,000 fields are taken, and the whole request gets ten times
        `timeout`: fields whose turn comes later are reported as not run.

        Args:
            tab: tab ID; empty means the current tab
            form_selector: CSS selector of the form; empty searches the whole page
            fields: JSON object of field names to string values, as a string
            timeout: seconds allowed for finding the form and filling (see above) (seconds, default 5)

        Returns:
            A [`FormBulkFillResult`](#record-formbulkfillresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: failed to parse fields JSON: <parser's message>
            invalid-argument: too many fields: <count> given, at most 1000 in one batch
            no-such-element: failed to find form: <cause>
        """
        return self._action("fill-form-bulk", "FormBulkFillResult", (("tab", tab, "text"), ("form-selector", form_selector, "text"), ("fields", fields, "json-object"), ("timeout", timeout, "integer")))


    def get_page_info(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> PageInfo:
        """Document facts: title, address, ready state, referrer, character set, content type and the
        like. After `switch-iframe` the report describes the iframe's document and window. The
        evaluation is bounded by `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            A [`PageInfo`](#record-pageinfo).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: failed to get page: no current tab available, please open a tab first
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: getting page info timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <cause>
        """
        return self._action("get-page-info", "PageInfo", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def get_viewport_info(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> ViewportInfo:
        """Window size, scroll offsets, document scroll and client sizes, device pixel ratio and
        orientation. After `switch-iframe` the report describes the iframe's document and window.
        The evaluation is bounded by `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            A [`ViewportInfo`](#record-viewportinfo).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: failed to get page: no current tab available, please open a tab first
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: getting viewport info timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <cause>
        """
        return self._action("get-viewport-info", "ViewportInfo", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def get_performance(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> PerformanceMetrics:
        """Navigation timing, paint times, resource count and script heap sizes. After `switch-iframe`
        the report describes the iframe's document and window. The evaluation is bounded by
        `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            A [`PerformanceMetrics`](#record-performancemetrics).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: failed to get page: no current tab available, please open a tab first
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: getting performance metrics timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <cause>
        """
        return self._action("get-performance", "PerformanceMetrics", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def check_content(
        self,
        type: Literal["forms", "links", "iframes", "images", "styles", "scripts", "errors"],
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> ContentCheck:
        """Counts one kind of content. `type` "forms", "links" (`a[href]`) and "iframes" count
        elements; "images", "styles" (stylesheet links) and "scripts" (`script[src]`) count loaded
        and total; "errors" reports broken images and stylesheets that did not load. Zero figures
        are left out of the reply. The tab is resolved before the type is checked. The evaluation is
        bounded by `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            type: "forms", "links", "iframes", "images", "styles", "scripts" or "errors" (exact) (one
                of "forms", "links", "iframes", "images", "styles", "scripts", "errors")
            timeout: seconds allowed for the evaluation (seconds, default 5)

        Returns:
            A [`ContentCheck`](#record-contentcheck).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: failed to get page: no current tab available, please open a tab first
            no-such-tab: failed to get page: tab not found: <tab>
            invalid-argument: unknown content type: <type>
            timeout: checking content timed out after <n> seconds
            javascript-error: failed to execute JavaScript: <cause>
        """
        return self._action("check-content", "ContentCheck", (("tab", tab, "text"), ("type", type, "choice"), ("timeout", timeout, "integer")))


    def screenshot(
        self,
        output: str,
        *,
        tab: Optional[str] = None,
        full_page: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Saves a PNG of the tab's viewport, or of the whole page with `full-page` "true", at `output`
        on the daemon's host (created or overwritten, mode 0644 for a new file). Fetch it with `GET
        /download`. The parameter is `output`; an empty or missing `output` captures and then fails
        to write.

        Args:
            tab: tab ID; empty means the current tab
            output: path of the PNG file on the daemon's host
            full_page: "true" captures the whole page (default false)
            timeout: seconds allowed for capture and write together (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: taking screenshot timed out after <n> seconds
            browser-error: failed to save screenshot: failed to capture screenshot: <cause>
            failed: failed to save screenshot: failed to save screenshot to <output>: <cause, such as
                open <output>: no such file or directory>
        """
        return self._action("screenshot", "none", (("tab", tab, "text"), ("output", output, "text"), ("full-page", full_page, "flag"), ("timeout", timeout, "integer")))


    def screenshot_element(
        self,
        selector: Optional[str] = None,
        output: str = REQUIRED,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Saves a PNG of the first element matching `selector`. The element is scrolled into view and
        given up to half a second to stop moving; then its whole box is captured, also when the
        element is larger than the viewport. The image holds the pixels the element is painted on:
        for a box at a fractional position each edge goes to the nearest pixel line, as the browser
        paints it, so the box's last column and row are in the image. One `timeout` bounds the
        search, the wait and the capture together.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            output: path of the PNG file on the daemon's host
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-such-element: failed to find element (timeout after <n>s): context deadline exceeded
            browser-error: failed to scroll element into view: <cause>
            timeout: failed to capture element screenshot: <cause>
            failed: failed to save element screenshot to <output>: <cause>
        """
        return self._action("screenshot-element", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("output", output, "text"), ("timeout", timeout, "integer")))


    def screenshot_enhanced(
        self,
        output: str,
        *,
        tab: Optional[str] = None,
        full_page: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> ScreenshotMetadata:
        """Like `screenshot`, and returns what was captured. The file is written only after a capture
        that finished in time.

        Args:
            tab: tab ID; empty means the current tab
            output: path of the PNG file on the daemon's host
            full_page: "true" captures the whole page (default false)
            timeout: seconds allowed for the capture (seconds, default 5)

        Returns:
            A [`ScreenshotMetadata`](#record-screenshotmetadata).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            browser-error: failed to get page info: <cause>
            timeout: failed to get viewport: <cause>
            timeout: taking screenshot timed out after <n> seconds
            browser-error: failed to capture screenshot: <cause>
            failed: failed to save screenshot to <output>: <cause>
            failed: failed to get file info: <cause>
        """
        return self._action("screenshot-enhanced", "ScreenshotMetadata", (("tab", tab, "text"), ("output", output, "text"), ("full-page", full_page, "flag"), ("timeout", timeout, "integer")))


    def bulk_files(
        self,
        files: Union[List[Union[FileOperation, Dict[str, Any]]], str],
        *,
        operation: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> BulkFileResult:
        """Copies files on the daemon's host, item by item; the browser is not involved. An item with
        operation "upload" copies `local_path` to `container_path`, one with "download" copies
        `container_path` to `local_path`; an item without its own operation uses the action's
        `operation`. Destinations are created (mode 0666 before umask) or overwritten in place;
        missing directories are not created. A destination that is not a regular file (a directory,
        named pipe, device or socket) is refused, and so is a path holding a NUL byte. A source is a
        regular file, copied as it was when the copy opened it (what is appended meanwhile is not
        copied), or a named pipe, read until its writer closes it (a writer that has not connected
        yet is waited for). A source with no size of its own (a named pipe, or a kernel file such as
        those under `/proc`) is copied up to 64 MiB (67108864 bytes); one that gives more fails with
        `failed to copy file: read <path>: gives more than 67108864 bytes, the most copied from a
        source without a size`. Directories, devices and sockets are refused as sources. The
        destination gets the content only once the copy is complete: an item that fails leaves it as
        it was (no new file, an existing file unchanged). The deadline is checked before each item:
        once it has passed, that item and the ones after it fail with "operation timed out" without
        being started. A started copy of a regular file runs to its end; a copy of a source without
        a size (a named pipe) still running when the deadline passes stops with "operation timed
        out" too.

        Args:
            operation: "upload" or "download" for items without their own
            files: JSON list of `FileOperation`, as a string
            timeout: seconds for the whole list; a copy running then stops, no further item is started
                (seconds, default 30)

        Returns:
            A [`BulkFileResult`](#record-bulkfileresult); [`FileOperation`](#record-fileoperation) is
            its input.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: failed to parse files JSON: <parser's message>
        """
        return self._action("bulk-files", "BulkFileResult", (("operation", operation, "text"), ("files", files, "json-list"), ("timeout", timeout, "integer")))


    def manage_files(
        self,
        operation: Literal["info", "list", "cleanup"],
        *,
        pattern: Optional[str] = None,
        max_age: Optional[int] = None,
    ) -> FileManagementResult:
        """Describes, lists or removes files on the daemon's host. Patterns are shell globs, one path
        element at a time (`*`, `?`, `[...]`, backslash escapes; no `**`); matches come in sorted
        order. "info" describes the one path in `pattern` (links followed); its summary holds
        `exists` (always true), `size`, `is_directory` and `last_modified`. "list" describes every
        match of `pattern` (default `/tmp/*`); its summary holds `total_files` and `total_size`
        (directories not counted). "cleanup" removes the matches of `pattern` (default
        `/tmp/brovik-*`) last modified before `max-age` hours ago; a directory with content is left
        in place; its summary holds `files_cleaned`, `total_size_freed` and `cutoff_time`.

        Args:
            operation: "info", "list" or "cleanup" (exact) (one of "info", "list", "cleanup")
            pattern: "info": the path (required); "list": a pattern, default `/tmp/*`; "cleanup": a
                pattern, default `/tmp/brovik-*`
            max_age: "cleanup" only: age limit in hours (default 24)

        Returns:
            A [`FileManagementResult`](#record-filemanagementresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: unknown file management operation: <operation>
            invalid-argument: file path is required for info operation
            invalid-argument: failed to get file info: "<path>" holds a NUL byte
            failed: failed to get file info: <cause>
            invalid-argument: failed to find files matching pattern: <cause, such as an unclosed [ or
                a NUL byte>
        """
        return self._action("manage-files", "FileManagementResult", (("operation", operation, "choice"), ("pattern", pattern, "text"), ("max-age", max_age, "integer")))


    def get_accessibility_tree(
        self,
        *,
        tab: Optional[str] = None,
        depth: Optional[int] = None,
        timeout: Optional[int] = None,
    ) -> AccessibilityTreeResult:
        """The tab's whole accessibility tree, or its top levels with `depth`. Large pages give
        thousands of nodes in one reply; use `depth` to keep it small. The tree request itself is
        not bounded by `timeout`.

        Args:
            tab: tab ID; empty means the current tab
            depth: deepest level to return, 0 or more; empty, negative or not a number means the whole
                tree
            timeout: read for the log only (seconds, default 5)

        Returns:
            An [`AccessibilityTreeResult`](#record-accessibilitytreeresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to enable accessibility domain: <cause>
            browser-error: failed to get accessibility tree: <cause>
        """
        return self._action("get-accessibility-tree", "AccessibilityTreeResult", (("tab", tab, "text"), ("depth", depth, "integer"), ("timeout", timeout, "integer")))


    def get_partial_accessibility_tree(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        fetch_relatives: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> AccessibilityTreeResult:
        """The accessibility node of the first element matching `selector`, with its ancestors,
        siblings and children unless `fetch-relatives` is "false".

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            fetch_relatives: false only for the exact text "false" (default true)
            timeout: seconds allowed for finding and describing the element (seconds, default 5)

        Returns:
            An [`AccessibilityTreeResult`](#record-accessibilitytreeresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to enable accessibility domain: <cause>
            no-such-element: failed to find element: <cause>
            browser-error: failed to describe element: <cause>
            browser-error: failed to get partial accessibility tree: <cause>
        """
        return self._action("get-partial-accessibility-tree", "AccessibilityTreeResult", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("fetch-relatives", fetch_relatives, "flag"), ("timeout", timeout, "integer")))


    def query_accessibility_tree(
        self,
        *,
        tab: Optional[str] = None,
        selector: Optional[str] = None,
        accessible_name: Optional[str] = None,
        role: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> AccessibilityQueryResult:
        """The nodes with a given accessible name and/or role, within the subtree of the element
        matching `selector` when one is given. Empty criteria are not sent.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element whose subtree is searched; empty: no element
            accessible_name: the accessible name to match
            role: the role to match, such as "button" or "textbox"
            timeout: seconds allowed for finding and describing the element (seconds, default 5)

        Returns:
            An [`AccessibilityQueryResult`](#record-accessibilityqueryresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to enable accessibility domain: <cause>
            no-such-element: failed to find element: <cause>
            browser-error: failed to describe element: <cause>
            browser-error: failed to query accessibility tree: <cause>
        """
        return self._action("query-accessibility-tree", "AccessibilityQueryResult", (("tab", tab, "text"), ("selector", selector, "text"), ("accessible-name", accessible_name, "text"), ("role", role, "text"), ("timeout", timeout, "integer")))


    def clear_cache(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Clears the browser's HTTP cache. After a timeout the browser may still carry the command
        out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to clear browser cache: <cause>
            timeout: timeout clearing browser cache after <n> seconds
        """
        return self._action("clear-cache", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def disable_cache(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Switches the HTTP cache off for the tab. There is no action that reads the state back. After
        a timeout the browser may still carry the command out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to set cache disabled: <cause>
            timeout: timeout setting cache disabled after <n> seconds
        """
        return self._action("disable-cache", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def enable_cache(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Switches the HTTP cache on again for the tab. After a timeout the browser may still carry
        the command out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to set cache disabled: <cause>
            timeout: timeout setting cache disabled after <n> seconds
        """
        return self._action("enable-cache", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def clear_cookies(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Clears the cookies of every site. After a timeout the browser may still carry the command
        out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to clear cookies: <cause>
            timeout: timeout clearing cookies after <n> seconds
        """
        return self._action("clear-cookies", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def clear_storage(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> None:
        """Clears the stored data of every site but its cookies: local storage, IndexedDB, file
        systems, service workers, cache storage and the like. After a timeout the browser may still
        carry the command out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to clear storage: <cause>
            timeout: timeout clearing storage after <n> seconds
        """
        return self._action("clear-storage", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def clear_all_site_data(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Clears cookies and all stored data of every site, shader cache included. After a timeout the
        browser may still carry the command out.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to clear all site data: <cause>
            timeout: timeout clearing all site data after <n> seconds
        """
        return self._action("clear-all-site-data", "none", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def hover(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Moves the pointer to the centre of the element (one mouse move, no button). The element is
        scrolled into view when needed; the centre is the middle of the part of its first box that
        shows in the viewport, so an element larger than the viewport, or a wrapped span whose first
        line lies above it, is aimed at where it shows. The event goes to that point even when
        something covers it.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: selector is required
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: hover operation timed out after <n> seconds
            javascript-error: failed to find element with selector '<selector>': <cause>
            browser-error: failed to get element shape: <cause>
            browser-error: failed to move mouse to element: <cause>
        """
        return self._action("hover", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def right_click(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Presses and releases the right button at the centre of the element. The element is found and
        aimed at as `hover` finds it (scrolled into view when needed, the middle of what shows of
        its first box in the viewport); the events go to that point even when something covers it.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: selector is required
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: right-click operation timed out after <n> seconds
            javascript-error: failed to find element with selector '<selector>': <cause>
            browser-error: failed to get element shape: <cause>
            browser-error: failed to press right mouse button: <cause>
            browser-error: failed to release right mouse button: <cause>
        """
        return self._action("right-click", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def double_click(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """One press and release of the left button with click count 2 at the centre of the element (no
        single click before it). The element is found and aimed at as `hover` finds it (scrolled
        into view when needed, the middle of what shows of its first box in the viewport); the
        events go to that point even when something covers it.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: selector is required
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: double-click operation timed out after <n> seconds
            javascript-error: failed to find element with selector '<selector>': <cause>
            browser-error: failed to get element shape: <cause>
            browser-error: failed to press mouse button for double-click: <cause>
            browser-error: failed to release mouse button for double-click: <cause>
        """
        return self._action("double-click", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def middle_click(
        self,
        selector: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Presses and releases the middle button at the centre of the element. The element is found
        and aimed at as `hover` finds it (scrolled into view when needed, the middle of what shows
        of its first box in the viewport); the events go to that point even when something covers
        it.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: selector is required
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: middle-click operation timed out after <n> seconds
            javascript-error: failed to find element with selector '<selector>': <cause>
            browser-error: failed to get element shape: <cause>
            browser-error: failed to press middle mouse button: <cause>
            browser-error: failed to release middle mouse button: <cause>
        """
        return self._action("middle-click", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("timeout", timeout, "integer")))


    def mouse_move(
        self,
        x: int,
        y: int,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Moves the pointer to a point of the viewport (CSS pixels; negative values are sent as they
        are).

        Args:
            tab: tab ID; empty means the current tab
            x: horizontal position (pixels)
            y: vertical position (pixels)
            timeout: seconds allowed for the action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: x and y coordinates are required
            invalid-argument: invalid x coordinate
            invalid-argument: invalid y coordinate
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: mouse move operation timed out after <n> seconds
            browser-error: failed to move mouse to coordinates: <cause>
        """
        return self._action("mouse-move", "none", (("tab", tab, "text"), ("x", x, "integer"), ("y", y, "integer"), ("timeout", timeout, "integer")))


    def scroll_wheel(
        self,
        x: int,
        y: int,
        delta_x: int,
        delta_y: int,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Turns the mouse wheel at a point of the viewport by the given amounts in CSS pixels
        (positive `delta-y` scrolls down).

        Args:
            tab: tab ID; empty means the current tab
            x: pointer position (pixels)
            y: pointer position (pixels)
            delta_x: horizontal scroll amount (pixels)
            delta_y: vertical scroll amount (pixels)
            timeout: seconds allowed for the action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: x, y, delta-x, and delta-y are required
            invalid-argument: invalid x coordinate
            invalid-argument: invalid y coordinate
            invalid-argument: invalid delta-x value
            invalid-argument: invalid delta-y value
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: scroll wheel operation timed out after <n> seconds
            browser-error: failed to perform mouse wheel scroll: <cause>
        """
        return self._action("scroll-wheel", "none", (("tab", tab, "text"), ("x", x, "integer"), ("y", y, "integer"), ("delta-x", delta_x, "integer"), ("delta-y", delta_y, "integer"), ("timeout", timeout, "integer")))


    def drag_and_drop(
        self,
        source: Optional[str] = None,
        target: Optional[str] = None,
        *,
        tab: Optional[str] = None,
        source_ref: Optional[str] = None,
        target_ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Drags the source element onto the centre of the target element. Presses the left button at
        the centre of the source element, moves in ten equal steps to the drop point and releases
        there (at least 200 ms). When the page starts a native HTML5 drag (a `draggable` element),
        the drag is carried through to the drop target, so `dragstart`, `dragover`, `drop` and
        `dragend` fire as they would for a user.

        Args:
            tab: tab ID; empty means the current tab
            source: CSS selector of the element to drag (or give source_ref)
            source_ref: a ref from a `snapshot` of the tab (`e14`) for the element to drag, instead of
                `source`: the element it was given to, without a search
            target: CSS selector of the element to drop on (or give target_ref)
            target_ref: a ref from a `snapshot` of the tab (`e14`) for the element to drop on, instead
                of `target`: the element it was given to, without a search
            timeout: seconds allowed for the whole gesture (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: source selector is required
            invalid-argument: target selector is required
            invalid-argument: give source or source-ref, not both
            invalid-argument: give target or target-ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: timeout performing drag and drop after <n> seconds
            javascript-error: failed to perform drag and drop: failed to find source element
                <selector>: <cause>
            javascript-error: failed to perform drag and drop: failed to find target element
                <selector>: <cause>
            browser-error: failed to perform drag and drop: failed to get source element shape:
                <cause>
            browser-error: failed to perform drag and drop: failed to get target element shape:
                <cause>
            browser-error: failed to perform drag and drop: failed to move mouse to source position:
                <cause>
            browser-error: failed to perform drag and drop: failed to move mouse during drag (step
                <i>): <cause>
        """
        return self._action("drag-and-drop", "none", (("tab", tab, "text"), ("source", source, "text"), ("source-ref", source_ref, "text"), ("target", target, "text"), ("target-ref", target_ref, "text"), ("timeout", timeout, "integer")))


    def drag_and_drop_coordinates(
        self,
        source: Optional[str] = None,
        target_x: int = REQUIRED,
        target_y: int = REQUIRED,
        *,
        tab: Optional[str] = None,
        source_ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Drags the source element to a point of the viewport. Presses the left button at the centre
        of the source element, moves in ten equal steps to the drop point and releases there (at
        least 200 ms). When the page starts a native HTML5 drag (a `draggable` element), the drag is
        carried through to the drop target, so `dragstart`, `dragover`, `drop` and `dragend` fire as
        they would for a user.

        Args:
            tab: tab ID; empty means the current tab
            source: CSS selector of the element to drag (or give source_ref)
            source_ref: a ref from a `snapshot` of the tab (`e14`) for the element to drag, instead of
                `source`: the element it was given to, without a search
            target_x: drop point x in CSS pixels (pixels)
            target_y: drop point y (pixels)
            timeout: seconds allowed for the whole gesture (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: source selector is required
            invalid-argument: target-x and target-y coordinates are required
            invalid-argument: invalid target-x coordinate
            invalid-argument: invalid target-y coordinate
            invalid-argument: give source or source-ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: timeout performing drag and drop to coordinates after <n> seconds
            javascript-error: failed to perform drag and drop to coordinates: failed to find source
                element <selector>: <cause>
            browser-error: failed to perform drag and drop to coordinates: failed to get source
                element shape: <cause>
            browser-error: failed to perform drag and drop to coordinates: failed to move mouse to
                source position: <cause>
            browser-error: failed to perform drag and drop to coordinates: failed to move mouse during
                drag (step <i>): <cause>
        """
        return self._action("drag-and-drop-coordinates", "none", (("tab", tab, "text"), ("source", source, "text"), ("source-ref", source_ref, "text"), ("target-x", target_x, "integer"), ("target-y", target_y, "integer"), ("timeout", timeout, "integer")))


    def drag_and_drop_offset(
        self,
        source: Optional[str] = None,
        offset_x: int = REQUIRED,
        offset_y: int = REQUIRED,
        *,
        tab: Optional[str] = None,
        source_ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Drags the source element by a distance from its centre (positive `offset-x` to the right,
        positive `offset-y` downwards). Presses the left button at the centre of the source element,
        moves in ten equal steps to the drop point and releases there (at least 200 ms). When the
        page starts a native HTML5 drag (a `draggable` element), the drag is carried through to the
        drop target, so `dragstart`, `dragover`, `drop` and `dragend` fire as they would for a user.

        Args:
            tab: tab ID; empty means the current tab
            source: CSS selector of the element to drag (or give source_ref)
            source_ref: a ref from a `snapshot` of the tab (`e14`) for the element to drag, instead of
                `source`: the element it was given to, without a search
            offset_x: horizontal distance in CSS pixels (pixels)
            offset_y: vertical distance (pixels)
            timeout: seconds allowed for the whole gesture (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: source selector is required
            invalid-argument: offset-x and offset-y are required
            invalid-argument: invalid offset-x value
            invalid-argument: invalid offset-y value
            invalid-argument: give source or source-ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            timeout: timeout performing drag and drop by offset after <n> seconds
            javascript-error: failed to perform drag and drop by offset: failed to find source element
                <selector>: <cause>
            browser-error: failed to perform drag and drop by offset: failed to get source element
                shape: <cause>
            browser-error: failed to perform drag and drop by offset: failed to move mouse to source
                position: <cause>
            browser-error: failed to perform drag and drop by offset: failed to move mouse during drag
                (step <i>): <cause>
        """
        return self._action("drag-and-drop-offset", "none", (("tab", tab, "text"), ("source", source, "text"), ("source-ref", source_ref, "text"), ("offset-x", offset_x, "integer"), ("offset-y", offset_y, "integer"), ("timeout", timeout, "integer")))


    def key_combination(
        self,
        keys: str,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Presses the modifiers, taps the main key and releases the modifiers. `keys` is modifier
        names and a main key joined by `+`, blanks around each piece ignored: modifiers are alt,
        ctrl (control), meta (cmd, command) and shift, in any case; they are always pressed in the
        order Ctrl, Alt, Shift, Meta and released in reverse. Key names are those listed under
        [Keyboard](#keyboard).

        Args:
            tab: tab ID; empty means the current tab
            keys: such as "Ctrl+A" or "Ctrl+Shift+Tab"
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: keys parameter is required
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: invalid key combination format: <keys>
            invalid-argument: unknown modifier key: <piece>
            timeout: key combination operation timed out after <n> seconds
            browser-error: failed to send <Ctrl, Alt, Shift or Meta> key down: <cause>
            browser-error: failed to send main key down: <cause>
        """
        return self._action("key-combination", "none", (("tab", tab, "text"), ("keys", keys, "text"), ("timeout", timeout, "integer")))


    def special_key(
        self,
        key: str,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Taps one named key, without modifiers. Key names are those listed under
        [Keyboard](#keyboard); `key` is sent as written.

        Args:
            tab: tab ID; empty means the current tab
            key: the key's name, such as "Enter", "Escape" or "ArrowDown"
            timeout: seconds allowed for the action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: key parameter is required
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: special key operation timed out after <n> seconds
            browser-error: failed to send key down: <cause>
            browser-error: failed to send key up: <cause>
        """
        return self._action("special-key", "none", (("tab", tab, "text"), ("key", key, "text"), ("timeout", timeout, "integer")))


    def modifier_click(
        self,
        selector: Optional[str] = None,
        modifiers: str = REQUIRED,
        *,
        tab: Optional[str] = None,
        ref: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Holds modifier keys while clicking the left button at the centre of the element (as `hover`
        finds it), for example Ctrl+click or Shift+click. The element is searched for before the
        modifiers are checked, so an unknown modifier is reported only once the element was found.

        Args:
            tab: tab ID; empty means the current tab
            selector: CSS selector of the element (or give ref)
            ref: a ref from a `snapshot` of the tab (`e14`), instead of the selector: the element it
                was given to, without a search
            modifiers: modifier names joined by `+`, such as "ctrl" or "ctrl+shift"
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: selector is required
            invalid-argument: modifiers parameter is required
            invalid-argument: give selector or ref, not both
            invalid-argument: invalid ref '<ref>': a ref is e and a number, as a snapshot gives it
                (e14)
            stale-ref: ref <ref> is stale: <why>
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            timeout: modifier click operation timed out after <n> seconds
            invalid-argument: unknown modifier: <piece in lower case>
            javascript-error: failed to find element with selector '<selector>': <cause>
            browser-error: failed to send <Ctrl, Alt, Shift or Meta> key down: <cause>
            browser-error: failed to press mouse button with modifiers: <cause>
        """
        return self._action("modifier-click", "none", (("tab", tab, "text"), ("selector", selector, "text"), ("ref", ref, "text"), ("modifiers", modifiers, "text"), ("timeout", timeout, "integer")))


    def snapshot(
        self,
        *,
        tab: Optional[str] = None,
        scope: Optional[str] = None,
        mode: Optional[Literal["full", "interactive"]] = None,
        depth: Optional[str] = None,
        max_chars: Optional[str] = None,
        cursor: Optional[str] = None,
        since: Optional[str] = None,
        boxes: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> Snapshot:
        """One line per meaningful node of the tab, indented two spaces per level:

        ```
        - heading "Orders" [level=2]
        - textbox "Email" [required] [ref=e9]: ann@example.org
        - link "Orders" [ref=e21] /orders
        - row: 1042 | Shipped | 12.50
        - button "Sign in" [ref=e14]
        ```

        Each line is a role, the name in quotes, states (`[level=N]`, `[checked]`,
        `[checked=mixed]`, `[disabled]`, `[expanded]`, `[selected]`, `[pressed]`, `[required]`), the
        ref, a link's `href`, and after a colon a control's value or the node's text. Elements that
        only group their content (a plain `div`) leave no line of their own; a name that says all
        the element's text stands for its text; a row of plain cells is one line. Open shadow roots
        and iframes of any origin are outlined in place, below the iframe's line. What a person does
        not see is left out: `display: none`, `visibility: hidden`, `aria-hidden`, elements of no
        size, closed `details`. Names longer than 100 characters and texts longer than 250 end in
        "…". Password fields show "••••".

        **Refs.** Controls, links and the main regions get a ref, `e` and a number. Pass it as `ref`
        to any action that takes a `selector` (`click-element`, `fill-form`, `hover`,
        `drag-and-drop` with `source-ref` and `target-ref`, ...): the action uses that element, in
        its own frame, without a search, and makes every check it makes after a search. A ref stays
        bound to its element: another snapshot of an unchanged page gives the same refs, numbers are
        never given twice in a tab, and once the element has left the page or its document has been
        replaced, the ref fails with kind `stale-ref` rather than find another element.

        **Budgets.** `text` holds whole lines up to `max-chars` characters; `truncated` and `cursor`
        say that more follow: pass `cursor` (and nothing else but `tab` and `max-chars`) for the
        next piece. The pieces together are the whole outline, each line once. An outline stops at
        about 4 million characters, 400,000 elements or its `timeout`, whichever comes first, with a
        last line that says so.

        **Changes.** With `since` (the `revision` of an earlier snapshot of the tab; the last four
        are kept) `text` holds only the lines that are new or changed, each with the lines above it
        that lead there, and `removed_refs` the refs that are gone.

        Args:
            tab: tab ID; empty means the current tab
            scope: a ref, or a CSS selector (its first match): only that element and what is inside it
            mode: "interactive": only what can be acted on, with the headings, rows and dialogs it
                stands in (one of "full", "interactive", default full)
            depth: levels of lines at most; a line whose content is left out ends in "…"; empty or 0
                for all
            max_chars: characters of `text` at most (whole lines, at least one); 0 for no budget
                (default 20000)
            cursor: go on after a piece: its `cursor`
            since: the `revision` of an earlier snapshot of the tab: only what changed since
            boxes: "true": each element's line gets `[box=x,y,width,height]`, its border box in CSS
                pixels of the tab's viewport (default false)
            timeout: seconds for the whole snapshot; a page too large for it gives the outline as far
                as it got (seconds, default 10)

        Returns:
            A [`Snapshot`](#record-snapshot).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            invalid-argument: <key> must be a whole number of 0 or more, not '<value>'
            invalid-argument: unknown mode '<mode>': full or interactive
            invalid-argument: give cursor or since, not both
            invalid-argument: invalid cursor '<cursor>': pass the cursor of a cut snapshot as it came
            invalid-argument: cursor <cursor> is no longer available: take a new snapshot
            invalid-argument: invalid since '<since>': give the revision of an earlier snapshot of the
                tab
            invalid-argument: revision <n> of this tab is not kept: take a snapshot without since
            no-such-element: failed to find scope element: <cause>
            stale-ref: ref <ref> is stale: <why>
            timeout: snapshot timed out after <n> seconds
        """
        return self._action("snapshot", "Snapshot", (("tab", tab, "text"), ("scope", scope, "text"), ("mode", mode, "choice"), ("depth", depth, "text"), ("max-chars", max_chars, "text"), ("cursor", cursor, "text"), ("since", since, "text"), ("boxes", boxes, "flag"), ("timeout", timeout, "integer")))


    def find(
        self,
        *,
        tab: Optional[str] = None,
        role: Optional[str] = None,
        name: Optional[str] = None,
        text: Optional[str] = None,
        max_chars: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> FindResult:
        """Takes a full `snapshot` of the tab as it is now (kept as a revision, like any other: its
        number is in the reply, for a later `since`) and gives the lines that match every one of
        `role`, `name` and `text` that is given, with the lines above each. A value is plain text,
        matched without regard to case (`role` must equal the role; `name` and `text` may match any
        part), or a regular expression written `/pattern/` or `/pattern/i` (RE2 syntax, `i` ignores
        case). `text` is matched against the whole line, so a table row, one line with its controls,
        is found by any of its cells: `{"text":"#1137"}` gives `row: #1137 | Ann | link "Open"
        [ref=e9] /orders/1137`, and the match's `ref` is its first control's.

        Args:
            tab: tab ID; empty means the current tab
            role: a role, as the lines have it (`button`, `link`, `textbox`)
            name: the quoted name
            text: anything in the line: a value, a text, a URL
            max_chars: characters of the matched lines and their ancestors at most (at least one
                match); 0 for no budget (default 20000)
            timeout: seconds for the snapshot it takes (seconds, default 10)

        Returns:
            A [`FindResult`](#record-findresult).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            invalid-argument: give at least one of role, name and text
            invalid-argument: invalid <role|name|text> pattern: <cause>
            invalid-argument: <key> must be a whole number of 0 or more, not '<value>'
            timeout: find timed out after <n> seconds
        """
        return self._action("find", "FindResult", (("tab", tab, "text"), ("role", role, "text"), ("name", name, "text"), ("text", text, "text"), ("max-chars", max_chars, "text"), ("timeout", timeout, "integer")))


    def handle_dialog(
        self,
        *,
        tab: Optional[str] = None,
        accept: Optional[bool] = None,
        prompt_text: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> ClosedDialog:
        """Accepts (OK) or dismisses (Cancel) the alert, confirm, prompt or leave-page prompt open on
        the tab, whichever frame opened it, and waits until the browser reports it closed, so the
        next command finds the tab free. Accepting a leave-page prompt lets the close or navigation
        that raised it go on. Neither the registry nor the current tab changes.

        Args:
            tab: tab ID; empty means the current tab
            accept: "false" dismisses the dialog (default true)
            prompt_text: the text an accepted prompt returns; empty gives the prompt's default text
            timeout: seconds allowed for the answer (seconds, default 5)

        Returns:
            The [`ClosedDialog`](#record-closeddialog) it answered.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            no-dialog: no dialog is open on the tab
            browser-error: answering the dialog: <cause>
            timeout: answering the dialog timed out after <n> seconds
        """
        return self._action("handle-dialog", "ClosedDialog", (("tab", tab, "text"), ("accept", accept, "flag"), ("prompt-text", prompt_text, "text"), ("timeout", timeout, "integer")))


    def dialog_policy(
        self,
        *,
        tab: Optional[str] = None,
        all: Optional[bool] = None,
        policy: Optional[Literal["keep", "accept", "dismiss"]] = None,
        prompt_text: Optional[str] = None,
    ) -> None:
        """Under `keep` (every tab's policy at the start) a dialog stays open until `handle-dialog`
        answers it, and meanwhile every command that needs the tab's page fails at once with kind
        `dialog-open`. Under `accept` or `dismiss` the daemon answers each dialog as it opens,
        without a round trip to the client, and lists it in `get-dialogs`. A leave-page prompt
        follows the same policy: under `accept` the `close-tab` or `load-url` that raised it goes
        on, under `dismiss` it fails with kind `leave-cancelled` and the page stays. The policy
        applies to dialogs that open from then on; one already open still waits for `handle-dialog`.
        With `all` "true" it applies to every tab the daemon follows and to those it attaches later,
        replacing each tab's own.

        Args:
            tab: tab ID; empty means the current tab (or, with `all`, no tab)
            all: "true" sets the policy of every tab, now and later (default false)
            policy: "keep", "accept" or "dismiss" (exact) (one of "keep", "accept", "dismiss", default
                keep)
            prompt_text: the text a prompt returns when the policy accepts it; empty gives the
                prompt's default text

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: unknown dialog policy "<policy>": keep, accept or dismiss
            invalid-argument: give tab or all, not both
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
        """
        return self._action("dialog-policy", "none", (("tab", tab, "text"), ("all", all, "flag"), ("policy", policy, "choice"), ("prompt-text", prompt_text, "text")))


    def get_dialogs(self, *, tab: Optional[str] = None) -> TabDialogs:
        """The tab's dialog policy, the dialog open on it (if any) and the last 100 that closed,
        however they were answered. Works while a dialog is open; neither the registry nor the
        current tab changes.

        Args:
            tab: tab ID; empty means the current tab

        Returns:
            A [`TabDialogs`](#record-tabdialogs).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
        """
        return self._action("get-dialogs", "TabDialogs", (("tab", tab, "text"),))


    def network_requests(
        self,
        *,
        tab: Optional[str] = None,
        url: Optional[str] = None,
        type: Optional[str] = None,
        status: Optional[str] = None,
        after: Optional[int] = None,
        limit: Optional[int] = None,
    ) -> NetworkRequestPage:
        """Each tab keeps its newest 1,000 requests (and at most 8 MiB of their URLs and headers), its
        iframes' included, from the moment the daemon follows it. A redirect is a request of its own
        with the 3xx status, and the next hop keeps the request ID. `url` is a glob over the whole
        URL: `*` is any run of characters, `?` one character, everything else literal (`*/api/*`).
        Filters combine. Pages: pass the reply's `next` as `after` for the page after.

        Args:
            tab: tab ID; empty means the current tab
            url: a glob the whole URL matches; empty for any
            type: the resource type, any case ("xhr", "Document"); empty for any
            status: a status code ("404") or class ("4xx"); empty for any
            after: only requests after this `seq` (a reply's `next`); 0 from the start
            limit: the most requests in the reply, up to 1000 (default 100)

        Returns:
            A [`NetworkRequestPage`](#record-networkrequestpage).

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            invalid-argument: invalid status "<status>": a code from 100 to 599 or a class like 4xx
        """
        return self._action("network-requests", "NetworkRequestPage", (("tab", tab, "text"), ("url", url, "text"), ("type", type, "text"), ("status", status, "text"), ("after", after, "integer"), ("limit", limit, "integer")))


    def network_request(
        self,
        id: str,
        *,
        tab: Optional[str] = None,
        body: Optional[bool] = None,
        output: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> NetworkRequestDetail:
        """The newest request of the log with the ID. The headers are those on the wire when the
        browser reports them (cookies included), else those of its request and response events. With
        `body` "true" the response body comes inline, its first 1 MiB, base64 when binary; with
        `output` it goes whole to that file on the daemon's host instead, under the same rule as
        screenshots. The browser keeps bodies for a while only: one it dropped, or a request that
        had none, fails.

        Args:
            tab: tab ID; empty means the current tab
            id: the request's `id`
            body: "true" adds the response body (default false)
            output: path of a file on the daemon's host for the body
            timeout: seconds allowed for reading the body (seconds, default 5)

        Returns:
            A [`NetworkRequestDetail`](#record-networkrequestdetail).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: id is required
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            invalid-argument: no request <id> in the tab's log
            browser-error: reading the response body: <cause>
            timeout: reading the response body timed out after <n> seconds
            failed: failed to save the body to <output>: <cause>
        """
        return self._action("network-request", "NetworkRequestDetail", (("tab", tab, "text"), ("id", id, "text"), ("body", body, "flag"), ("output", output, "text"), ("timeout", timeout, "integer")))


    def wait_network_idle(
        self,
        *,
        tab: Optional[str] = None,
        idle_ms: Optional[int] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Counts the requests of the page and its iframes, but WebSockets, event streams, media,
        images and fonts, which a page may keep open for good. The quiet time is counted from the
        command at the earliest.

        Args:
            tab: tab ID; empty means the current tab
            idle_ms: how long no request may be in flight (milliseconds, default 500)
            timeout: seconds allowed for the wait (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            timeout: waiting for network idle timed out after <n> seconds
        """
        return self._action("wait-network-idle", "none", (("tab", tab, "text"), ("idle-ms", idle_ms, "integer"), ("timeout", timeout, "integer")))


    def har_start(self, *, tab: Optional[str] = None) -> None:
        """Marks the tab's request log: `har-stop` writes the requests from here on. Again restarts the
        recording; a `har-stop` that fails to write its file leaves it going. What the log drops
        (beyond its bounds) is not in the file; `har-stop` says how many.

        Args:
            tab: tab ID; empty means the current tab

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
        """
        return self._action("har-start", "none", (("tab", tab, "text"),))


    def har_stop(
        self,
        output: str,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> HarWritten:
        """Writes the requests since `har-start` to `output` on the daemon's host (the rule of
        screenshots), a request still in flight with what is known of it. Timings are `send`, `wait`
        and `receive`; the sizes of headers are not known (-1). The resource type and a failure go
        in `_resourceType` and `_failure`.

        Args:
            tab: tab ID; empty means the current tab
            output: path of the HAR file on the daemon's host
            timeout: seconds allowed for writing the file (seconds, default 5)

        Returns:
            A [`HarWritten`](#record-harwritten).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: output is required
            no-such-tab: no tab specified and no current tab available
            no-such-tab: tab not found: <tab>
            invalid-argument: no HAR recording on the tab (start one with har-start)
            failed: failed to save the HAR to <output>: <cause>
        """
        return self._action("har-stop", "HarWritten", (("tab", tab, "text"), ("output", output, "text"), ("timeout", timeout, "integer")))


    def print_pdf(
        self,
        output: str,
        *,
        tab: Optional[str] = None,
        paper: Optional[Literal["letter", "legal", "tabloid", "ledger", "a0", "a1", "a2", "a3", "a4", "a5", "a6"]] = None,
        paper_width: Optional[float] = None,
        paper_height: Optional[float] = None,
        landscape: Optional[bool] = None,
        print_background: Optional[bool] = None,
        margin_top: Optional[float] = None,
        margin_bottom: Optional[float] = None,
        margin_left: Optional[float] = None,
        margin_right: Optional[float] = None,
        page_ranges: Optional[str] = None,
        scale: Optional[float] = None,
        timeout: Optional[int] = None,
    ) -> PdfFile:
        """Prints the tab's page (its top document, whatever frame the tab's commands are directed to)
        as the browser prints for paper, with the page's print styles, and writes the PDF at
        `output`. The file is written by the rule of the screenshots: a path that names anything but
        a regular file, or that cannot be written, is refused before the page is printed, and the
        file is put in place only once whole. The browser hands the document over in pieces, so
        large documents need no more memory than a piece. Only a headless browser prints; a headed
        one is refused with kind `unsupported`.

        Args:
            tab: tab ID; empty means the current tab
            output: path of the PDF file on the daemon's host
            paper: a named paper size, in portrait; `paper-width` and `paper-height` replace it (one
                of "letter", "legal", "tabloid", "ledger", "a0", "a1", "a2", "a3", "a4", "a5", "a6")
            paper_width: the paper's width in inches (0.1 to 200), with `paper-height`
            paper_height: the paper's height in inches (0.1 to 200), with `paper-width`
            landscape: "true" turns the paper sideways (default false)
            print_background: "true" prints background colours and images (default false)
            margin_top: the top margin in inches (0 to 100); empty leaves the browser's (about 0.4)
            margin_bottom: the bottom margin in inches (0 to 100); empty leaves the browser's (about
                0.4)
            margin_left: the left margin in inches (0 to 100); empty leaves the browser's (about 0.4)
            margin_right: the right margin in inches (0 to 100); empty leaves the browser's (about
                0.4)
            page_ranges: the pages to print, as "1-3, 5, 8-" (from 1); empty prints every page
            scale: the rendering's scale, 0.1 to 2; empty means 1
            timeout: seconds allowed for printing and writing the file (seconds, default 30)

        Returns:
            A [`PdfFile`](#record-pdffile).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: output is required
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: unknown paper "<paper>": letter, legal, tabloid, ledger or a0 to a6
            invalid-argument: give paper-width and paper-height together
            invalid-argument: invalid <name> "<value>": a number from <low> to <high>
            invalid-argument: invalid page-ranges "<page-ranges>": pages from 1, as in "1-3, 5, 8-"
            invalid-argument: page-ranges "<page-ranges>" go beyond the document's last page
            unsupported: print-pdf needs a headless browser: the browser answered: <browser's text>
            browser-error: failed to print the page: <cause>
            browser-error: failed to read the PDF: <cause>
            failed: failed to save PDF to <output>: <cause>
            timeout: printing to PDF timed out after <n> seconds
        """
        return self._action("print-pdf", "PdfFile", (("tab", tab, "text"), ("output", output, "text"), ("paper", paper, "choice"), ("paper-width", paper_width, "decimal"), ("paper-height", paper_height, "decimal"), ("landscape", landscape, "flag"), ("print-background", print_background, "flag"), ("margin-top", margin_top, "decimal"), ("margin-bottom", margin_bottom, "decimal"), ("margin-left", margin_left, "decimal"), ("margin-right", margin_right, "decimal"), ("page-ranges", page_ranges, "text"), ("scale", scale, "decimal"), ("timeout", timeout, "integer")))


    def emulate(
        self,
        *,
        tab: Optional[str] = None,
        width: Optional[int] = None,
        height: Optional[int] = None,
        device_scale: Optional[float] = None,
        mobile: Optional[Union[bool, Literal["true", "false"]]] = None,
        touch: Optional[Union[bool, Literal["true", "false"]]] = None,
        user_agent: Optional[str] = None,
        locale: Optional[str] = None,
        time_zone: Optional[str] = None,
        latitude: Optional[float] = None,
        longitude: Optional[float] = None,
        accuracy: Optional[float] = None,
        media: Optional[Literal["screen", "print", "none"]] = None,
        color_scheme: Optional[Literal["light", "dark", "no-preference", "none"]] = None,
        reduced_motion: Optional[Literal["reduce", "no-preference", "none"]] = None,
        offline: Optional[Union[bool, Literal["true", "false"]]] = None,
        latency: Optional[float] = None,
        download_kbps: Optional[float] = None,
        upload_kbps: Optional[float] = None,
        cpu_rate: Optional[float] = None,
        timeout: Optional[int] = None,
    ) -> Emulation:
        """Changes only the settings given; the others stay as they are. The settings belong to the tab
        and last across its navigations until `reset-emulation` or another `emulate`; a full-page
        screenshot returns to the tab's viewport after its capture. Every parameter is checked
        before anything changes. A time zone the browser does not know fails with kind
        `invalid-argument` and changes nothing. A position also grants the geolocation permission to
        every origin of the tab's browser context (which the tabs outside isolated client sessions
        share), until `reset-emulation` of the tab. Some settings the browser keeps per renderer
        process: two tabs of one site may fail to hold two different time zones.

        Args:
            tab: tab ID; empty means the current tab
            width: the viewport's width, 1 to 10000 (pixels)
            height: the viewport's height, 1 to 10000 (pixels)
            device_scale: device pixels per CSS pixel, 0.1 to 10
            mobile: "true" for a phone's viewport (meta viewport, overlay scrollbars) (one of "true",
                "false")
            touch: "true" for a touch screen (touch events, `pointer: coarse`) (one of "true",
                "false")
            user_agent: the user agent the pages see
            locale: a locale such as "de-DE": for `Intl`, `navigator.language` and Accept-Language
            time_zone: an IANA time zone such as "Asia/Tokyo"
            latitude: degrees, -90 to 90, with `longitude`
            longitude: degrees, -180 to 180, with `latitude`
            accuracy: metres, with `latitude` and `longitude`; empty means 1
            media: the CSS media type: "screen", "print", or "none" to lift it (one of "screen",
                "print", "none")
            color_scheme: prefers-color-scheme: "light", "dark", "no-preference", or "none" to lift it
                (one of "light", "dark", "no-preference", "none")
            reduced_motion: prefers-reduced-motion: "reduce", "no-preference", or "none" to lift it
                (one of "reduce", "no-preference", "none")
            offline: "true" cuts the tab's network; "false" restores it (one of "true", "false")
            latency: added to every request, 0 to 600000 (milliseconds)
            download_kbps: the download bound in kilobits per second; 0 lifts it
            upload_kbps: the upload bound in kilobits per second; 0 lifts it
            cpu_rate: how many times slower the CPU runs, 1 to 100; 1 lifts it
            timeout: seconds allowed for the browser's answers (seconds, default 5)

        Returns:
            The tab's [`Emulation`](#record-emulation) after the change.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: invalid <name> "<value>": a number from <low> to <high>
            invalid-argument: invalid <name> "<value>": true or false
            invalid-argument: invalid <name> "<value>": <the choices>
            invalid-argument: give latitude and longitude together
            invalid-argument: accuracy goes with latitude and longitude
            invalid-argument: unknown time zone "<time-zone>"
            browser-error: <protocol method>: <browser's error>
            browser-error: reading the tab's browser context: <cause>
            browser-error: setting the geolocation permission: <cause>
            timeout: emulating timed out after <n> seconds
        """
        return self._action("emulate", "Emulation", (("tab", tab, "text"), ("width", width, "integer"), ("height", height, "integer"), ("device-scale", device_scale, "decimal"), ("mobile", mobile, "choice"), ("touch", touch, "choice"), ("user-agent", user_agent, "text"), ("locale", locale, "text"), ("time-zone", time_zone, "text"), ("latitude", latitude, "decimal"), ("longitude", longitude, "decimal"), ("accuracy", accuracy, "decimal"), ("media", media, "choice"), ("color-scheme", color_scheme, "choice"), ("reduced-motion", reduced_motion, "choice"), ("offline", offline, "choice"), ("latency", latency, "decimal"), ("download-kbps", download_kbps, "decimal"), ("upload-kbps", upload_kbps, "decimal"), ("cpu-rate", cpu_rate, "decimal"), ("timeout", timeout, "integer")))


    def reset_emulation(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> Emulation:
        """Returns the tab to what the daemon applies at attach (a 1280x800 desktop viewport at scale
        1, no touch, the daemon's user agent) and lifts every other override: locale, time zone,
        position, media, network and CPU. It sends every setting, whatever the tab emulated. When
        the tab emulated a position, the permission overrides of its browser context are lifted too.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the browser's answers (seconds, default 5)

        Returns:
            The tab's [`Emulation`](#record-emulation): the defaults.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            browser-error: <protocol method>: <browser's error>
            browser-error: reading the tab's browser context: <cause>
            browser-error: setting the geolocation permission: <cause>
            timeout: resetting emulation timed out after <n> seconds
        """
        return self._action("reset-emulation", "Emulation", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def reload(
        self,
        *,
        tab: Optional[str] = None,
        ignore_cache: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> HistoryEntry:
        """Reloads the tab's top document and waits, as `load-url` does, for the new document and its
        load event.

        Args:
            tab: tab ID; empty means the current tab
            ignore_cache: "true" fetches everything again, bypassing the cache (default false)
            timeout: seconds allowed for reloading and loading (seconds, default 5)

        Returns:
            The [`HistoryEntry`](#record-historyentry) the tab shows once the wait is over.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            browser-error: failed to read the tab's history: <cause>
            browser-error: failed to navigate: <cause>
            browser-error: failed to wait for page load: <cause>
            timeout: reloading timed out after <n> seconds
        """
        return self._action("reload", "HistoryEntry", (("tab", tab, "text"), ("ignore-cache", ignore_cache, "flag"), ("timeout", timeout, "integer")))


    def go_back(self, *, tab: Optional[str] = None, timeout: Optional[int] = None) -> HistoryEntry:
        """Goes one entry back in the tab's history and waits as `load-url` does: for the document and
        its load event, or, for an entry of the same document (made by `history.pushState` or a
        fragment), for the step itself. On a timeout the navigation goes on in the browser.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the step and the load (seconds, default 5)

        Returns:
            The [`HistoryEntry`](#record-historyentry) the tab shows once the wait is over.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: the tab has no earlier page to go back to
            browser-error: failed to read the tab's history: <cause>
            browser-error: failed to navigate: <cause>
            browser-error: failed to wait for page load: <cause>
            timeout: going back timed out after <n> seconds
        """
        return self._action("go-back", "HistoryEntry", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def go_forward(
        self,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> HistoryEntry:
        """Goes one entry forward in the tab's history and waits as `load-url` does: for the document
        and its load event, or, for an entry of the same document (made by `history.pushState` or a
        fragment), for the step itself. On a timeout the navigation goes on in the browser.

        Args:
            tab: tab ID; empty means the current tab
            timeout: seconds allowed for the step and the load (seconds, default 5)

        Returns:
            The [`HistoryEntry`](#record-historyentry) the tab shows once the wait is over.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: the tab has no later page to go forward to
            browser-error: failed to read the tab's history: <cause>
            browser-error: failed to navigate: <cause>
            browser-error: failed to wait for page load: <cause>
            timeout: going forward timed out after <n> seconds
        """
        return self._action("go-forward", "HistoryEntry", (("tab", tab, "text"), ("timeout", timeout, "integer")))


    def route_add(
        self,
        *,
        tab: Optional[str] = None,
        url: Optional[str] = None,
        regex: Optional[str] = None,
        kind: Optional[Literal["abort", "fulfill", "continue"]] = None,
        error_reason: Optional[str] = None,
        status: Optional[int] = None,
        headers: Optional[Union[Dict[str, str], str]] = None,
        body: Optional[str] = None,
        body_base64: Optional[str] = None,
        body_file: Optional[str] = None,
        method: Optional[str] = None,
        new_url: Optional[str] = None,
        post_data: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> Route:
        """Adds a route to the tab. Every request of the tab's page and of its same-process iframes
        (documents, scripts, `fetch`, XHR, images...) is checked against the tab's routes in the
        order they were added, and the first that matches answers it in the daemon, without a round
        trip to the client: `abort` fails it with a network error (`fetch` rejects, as for a network
        failure), `fulfill` answers it with a response of the daemon's (the server never sees it),
        `continue` sends it on to the server with changed headers, method, address or body. A
        request no route matches goes on unchanged. Requests of out-of-process iframes and workers
        are not routed.

        `url` is a glob as the browser's request interception reads it, matched against the whole
        address: `*` any run of characters, `?` one character, `\\` takes the next one literally
        (`http://127.0.0.1:*/api/*`). `regex` is an RE2 expression that matches anywhere in the
        address (`/api/v[0-9]+/`); give one of the two. A tab keeps at most 100 routes; they end
        with the tab. `timeout` bounds telling the browser what to pause.

        Args:
            tab: tab ID; empty means the current tab
            url: a glob the whole request address must match
            regex: an RE2 expression that matches in the request address
            kind: "abort", "fulfill" or "continue" (one of "abort", "fulfill", "continue", default
                fulfill)
            error_reason: abort: the network error, "Failed" when empty: Failed, Aborted, TimedOut,
                AccessDenied, ConnectionClosed, ConnectionReset, ConnectionRefused, ConnectionAborted,
                ConnectionFailed, NameNotResolved, InternetDisconnected, AddressUnreachable,
                BlockedByClient, BlockedByResponse
            status: fulfill: the response's status, 100 to 599; 200 when empty
            headers: fulfill: the response's headers; continue: headers that replace the request's of
                the same name (an empty value removes one), as a JSON object of names to texts
            body: fulfill: the response's body as text
            body_base64: fulfill: the response's body in base64
            body_file: fulfill: a regular file on the daemon's host whose content is the body, read
                when the route is added (at most 16 MiB)
            method: continue: the method that replaces the request's
            new_url: continue: the address that replaces the request's (the page does not see it
                change)
            post_data: continue: the body that replaces the request's
            timeout: seconds allowed for the browser to take the route (seconds, default 5)

        Returns:
            The [`Route`](#record-route) added, with its `id`.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: give url or regex, one of them
            invalid-argument: unknown route kind "<kind>": abort, fulfill or continue
            invalid-argument: URL regex "<regex>" does not parse: <cause>
            invalid-argument: URL pattern "<url>" ends in a lone backslash
            invalid-argument: unknown error reason "<reason>" (known: <reasons>)
            invalid-argument: status <status> is not an HTTP status (100 to 599)
            invalid-argument: invalid headers JSON: <cause>
            invalid-argument: <param> does not go with kind <kind>
            invalid-argument: give at most one of body, body-base64 and body-file
            invalid-argument: body-base64 is not base64
            invalid-argument: body-file: <cause>
            invalid-argument: body-file <path> is larger than 16777216 bytes
            invalid-argument: the body is larger than 16777216 bytes
            invalid-argument: the tab has 100 routes already, the most it keeps
            browser-error: setting the tab's request interception: <cause>
            timeout: adding the route timed out after <n> seconds
        """
        return self._action("route-add", "Route", (("tab", tab, "text"), ("url", url, "text"), ("regex", regex, "text"), ("kind", kind, "choice"), ("error-reason", error_reason, "text"), ("status", status, "integer"), ("headers", headers, "json-object"), ("body", body, "text"), ("body-base64", body_base64, "text"), ("body-file", body_file, "text"), ("method", method, "text"), ("new-url", new_url, "text"), ("post-data", post_data, "text"), ("timeout", timeout, "integer")))


    def route_list(self, *, tab: Optional[str] = None) -> List[Route]:
        """The tab's routes, in the order they are tried.

        Args:
            tab: tab ID; empty means the current tab

        Returns:
            A list of [`Route`](#record-route) records; [] when the tab has none.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
        """
        return self._action("route-list", "list<Route>", (("tab", tab, "text"),))


    def route_remove(
        self,
        *,
        tab: Optional[str] = None,
        id: Optional[str] = None,
        all: Optional[bool] = None,
        timeout: Optional[int] = None,
    ) -> RoutesRemoved:
        """Requests that start from then on are no longer answered by the route; with no route left the
        browser stops pausing the tab's requests.

        Args:
            tab: tab ID; empty means the current tab
            id: the route's ID, as route-add gave it
            all: "true" removes every route of the tab (default false)
            timeout: seconds allowed for the browser to drop the route (seconds, default 5)

        Returns:
            `{"removed": <n>}`: the routes removed.

        Raises BrovikError (the subclass of its kind) with these texts:
            no-such-tab: no current tab available, please open a tab first
            no-such-tab: tab not found: <tab>
            invalid-argument: give the id of a route, or all "true"
            invalid-argument: give id or all, not both
            invalid-argument: no route <id> on the tab
            browser-error: setting the tab's request interception: <cause>
            timeout: removing the route timed out after <n> seconds
        """
        return self._action("route-remove", "RoutesRemoved", (("tab", tab, "text"), ("id", id, "text"), ("all", all, "flag"), ("timeout", timeout, "integer")))


    def downloads(self, *, tab: Optional[str] = None) -> List[Download]:
        """The downloads of every tab since the daemon started (the last 1000 that ended, and all in
        progress), with those in progress. No tab is needed.

        Args:
            tab: only the downloads this tab (frame) started

        Returns:
            A list of [`Download`](#record-download) records; [] when none.

        Raises BrovikError (the subclass of its kind) with these texts:
            failed: the daemon was started without downloads
        """
        return self._action("downloads", "list<Download>", (("tab", tab, "text"),))


    def wait_download(
        self,
        *,
        name: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> FinishedDownload:
        """Without `name`, waits for the first download that starts after the command does and for its
        end; start the download after sending this command, or name it. With `name` (a GUID or a
        suggested file name) the download named, which may have ended already. A canceled download
        fails the command.

        Args:
            name: the GUID or suggested file name of the download; empty for the next one to start
            timeout: seconds to wait for the download to end (seconds, default 30)

        Returns:
            A [`FinishedDownload`](#record-finisheddownload).

        Raises BrovikError (the subclass of its kind) with these texts:
            failed: the daemon was started without downloads
            timeout: no download ended within <n> seconds
            timeout: no download "<name>" ended within <n> seconds
            failed: the download of <url> was canceled
            failed: the download of <url> was not named: <cause>
            failed: reading the downloaded file: <cause>
        """
        return self._action("wait-download", "FinishedDownload", (("name", name, "text"), ("timeout", timeout, "integer")))


    def get_cookies(
        self,
        *,
        tab: Optional[str] = None,
        urls: Optional[Union[List[str], str]] = None,
        timeout: Optional[int] = None,
    ) -> List[Cookie]:
        """Every cookie of the tab's browser context (an isolated session has its own), or with `urls`
        only those the browser would send with a request to one of the addresses.

        Args:
            tab: tab ID; empty means the current tab
            urls: JSON list of addresses, as a string; empty means all cookies
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            A list of [`Cookie`](#record-cookie).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: urls is not JSON: <cause>
            invalid-argument: urls must be a JSON list of strings
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to read cookies: <cause>
            timeout: reading cookies timed out after <n> seconds
        """
        return self._action("get-cookies", "list<Cookie>", (("tab", tab, "text"), ("urls", urls, "json-list"), ("timeout", timeout, "integer")))


    def set_cookies(
        self,
        cookies: Union[List[Union[CookieInput, Dict[str, Any]]], str],
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> CookieCount:
        """Sets each cookie of the list in the tab's browser context, replacing one of the same name,
        domain and path. Every item is checked first: a bad one fails the action with a text that
        names the item (counted from 0) and the key, and no cookie is set.

        Args:
            tab: tab ID; empty means the current tab
            cookies: JSON list of `CookieInput`, as a string
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            A [`CookieCount`](#record-cookiecount).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: cookies is required
            invalid-argument: cookies is not JSON: <cause>
            invalid-argument: cookies: not a JSON list
            invalid-argument: cookie <i>: <what is wrong>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to set cookies: <cause>
            timeout: setting cookies timed out after <n> seconds
        """
        return self._action("set-cookies", "CookieCount", (("tab", tab, "text"), ("cookies", cookies, "json-list"), ("timeout", timeout, "integer")))


    def delete_cookies(
        self,
        name: str,
        *,
        tab: Optional[str] = None,
        url: Optional[str] = None,
        domain: Optional[str] = None,
        path: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> None:
        """Deletes the cookies called `name` that match `url` (those the browser would send there), or
        `domain` (exactly) and, when given, `path` (exactly). Deleting a cookie that does not exist
        is no error.

        Args:
            tab: tab ID; empty means the current tab
            name: the cookies' name
            url: an address the cookies would be sent to
            domain: the cookies' domain, exactly
            path: the cookies' path, exactly
            timeout: seconds allowed for the browser's answer (seconds, default 5)

        Returns:
            None.

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: name is required
            invalid-argument: give url or domain
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to delete cookies: <cause>
            timeout: deleting cookies timed out after <n> seconds
        """
        return self._action("delete-cookies", "none", (("tab", tab, "text"), ("name", name, "text"), ("url", url, "text"), ("domain", domain, "text"), ("path", path, "text"), ("timeout", timeout, "integer")))


    def save_state(
        self,
        output: str,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> SavedState:
        """The file is one JSON object: `{"cookies": [Cookie...], "origins": [{"origin":
        "https://example.com", "localStorage": [{"name": "...", "value": "..."}]}]}`, the shape
        other automation tools save a browser context's state in, so a login can be carried between
        them. It holds every cookie of the tab's browser context and the localStorage of each web
        origin (http or https) whose documents the tab's page or its iframes have shown since the
        daemon began to follow the tab (the first 100 origins), one entry per origin, left out when
        it has no items. An origin shown in one of the tab's frames is read there; the others are
        read on a page of the daemon's own in the same browser context, whose requests the daemon
        answers itself with an empty document (the site is not asked), closed at the end; the tab
        itself does not navigate. `output` is written by the rule of the screenshot files: put in
        place only once whole, a new file with mode 0600 before umask (it holds session cookies),
        anything but a regular file refused before any work. `timeout` bounds the whole action, the
        write included; whenever it fails, nothing is written.

        Args:
            tab: tab ID; empty means the current tab
            output: path of the file on the daemon's host
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            A [`SavedState`](#record-savedstate).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: output is required
            failed: failed to save state to <output>: <cause>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to read cookies: <cause>
            browser-error: failed to read localStorage: <cause>
            timeout: saving state timed out after <n> seconds
        """
        return self._action("save-state", "SavedState", (("tab", tab, "text"), ("output", output, "text"), ("timeout", timeout, "integer")))


    def load_state(
        self,
        input: str,
        *,
        tab: Optional[str] = None,
        timeout: Optional[int] = None,
    ) -> LoadedState:
        """The file is one JSON object: `{"cookies": [Cookie...], "origins": [{"origin":
        "https://example.com", "localStorage": [{"name": "...", "value": "..."}]}]}`, the shape
        other automation tools save a browser context's state in, so a login can be carried between
        them. The file is read by the rule of `bulk-files` sources and checked whole before anything
        is set: a file that is not such a document fails with kind `invalid-argument`, naming the
        item and the key at fault. Then the cookies are set in the tab's browser context, and each
        origin's items are added to its localStorage (items of other names stay). An origin shown in
        one of the tab's frames gets them there; for the others the daemon opens a page of its own
        in the same browser context, answers that origin's address itself with an empty document
        (the site is not asked), sets the items and closes the page; the tab itself does not
        navigate. IndexedDB entries of a file are not loaded. `timeout` bounds the whole action; one
        that times out may have set the cookies and some origins.

        Args:
            tab: tab ID; empty means the current tab
            input: path of the state file on the daemon's host
            timeout: seconds allowed for the whole action (seconds, default 5)

        Returns:
            A [`LoadedState`](#record-loadedstate).

        Raises BrovikError (the subclass of its kind) with these texts:
            invalid-argument: input is required
            failed: failed to read state file: <cause>
            invalid-argument: malformed state file <input>: <what is wrong>
            no-such-tab: no tab specified and no current tab available
            no-such-tab: failed to get page: tab not found: <tab>
            browser-error: failed to set cookies: <cause>
            browser-error: failed to set localStorage: <cause>
            timeout: loading state timed out after <n> seconds
        """
        return self._action("load-state", "LoadedState", (("tab", tab, "text"), ("input", input, "text"), ("timeout", timeout, "integer")))


# Each action the client has a method for: its name, then its parameters.
ACTIONS = {
    "version": (),
    "open-tab": ("timeout",),
    "close-tab": ("tab", "timeout"),
    "list-tabs": ("timeout",),
    "load-url": ("tab", "url", "timeout"),
    "wait-navigation": ("tab", "timeout", "stable-ms"),
    "get-source": ("tab", "timeout"),
    "get-element": ("tab", "selector", "ref", "selection-timeout"),
    "switch-iframe": ("tab", "selector", "ref", "timeout"),
    "switch-main": ("tab",),
    "click-element": ("tab", "selector", "ref", "selection-timeout", "action-timeout", "skip-wait"),
    "eval-js": ("tab", "code", "timeout"),
    "fill-form": ("tab", "selector", "ref", "value", "selection-timeout", "action-timeout"),
    "select-element": ("tab", "selector", "ref", "value", "selection-timeout", "action-timeout"),
    "upload-file": ("tab", "selector", "ref", "file", "selection-timeout", "action-timeout"),
    "submit-form": ("tab", "selector", "ref", "selection-timeout", "action-timeout"),
    "console-logs": ("tab", "clear"),
    "console-command": ("tab", "command", "timeout"),
    "check-element": ("tab", "selector", "ref", "type", "timeout"),
    "get-element-attributes": ("tab", "selector", "ref", "attributes", "timeout"),
    "count-elements": ("tab", "selector", "timeout"),
    "extract-text": ("tab", "selector", "pattern", "type", "timeout"),
    "extract-links": ("tab", "selector", "href-pattern", "text-pattern", "timeout"),
    "extract-table": ("tab", "selector", "ref", "include-headers", "timeout"),
    "extract-multiple": ("tab", "selectors", "timeout"),
    "analyze-form": ("tab", "selector", "ref", "timeout"),
    "interact-multiple": ("tab", "interactions", "timeout"),
    "fill-form-bulk": ("tab", "form-selector", "fields", "timeout"),
    "get-page-info": ("tab", "timeout"),
    "get-viewport-info": ("tab", "timeout"),
    "get-performance": ("tab", "timeout"),
    "check-content": ("tab", "type", "timeout"),
    "screenshot": ("tab", "output", "full-page", "timeout"),
    "screenshot-element": ("tab", "selector", "ref", "output", "timeout"),
    "screenshot-enhanced": ("tab", "output", "full-page", "timeout"),
    "bulk-files": ("operation", "files", "timeout"),
    "manage-files": ("operation", "pattern", "max-age"),
    "get-accessibility-tree": ("tab", "depth", "timeout"),
    "get-partial-accessibility-tree": ("tab", "selector", "ref", "fetch-relatives", "timeout"),
    "query-accessibility-tree": ("tab", "selector", "accessible-name", "role", "timeout"),
    "clear-cache": ("tab", "timeout"),
    "disable-cache": ("tab", "timeout"),
    "enable-cache": ("tab", "timeout"),
    "clear-cookies": ("tab", "timeout"),
    "clear-storage": ("tab", "timeout"),
    "clear-all-site-data": ("tab", "timeout"),
    "hover": ("tab", "selector", "ref", "timeout"),
    "right-click": ("tab", "selector", "ref", "timeout"),
    "double-click": ("tab", "selector", "ref", "timeout"),
    "middle-click": ("tab", "selector", "ref", "timeout"),
    "mouse-move": ("tab", "x", "y", "timeout"),
    "scroll-wheel": ("tab", "x", "y", "delta-x", "delta-y", "timeout"),
    "drag-and-drop": ("tab", "source", "source-ref", "target", "target-ref", "timeout"),
    "drag-and-drop-coordinates": ("tab", "source", "source-ref", "target-x", "target-y", "timeout"),
    "drag-and-drop-offset": ("tab", "source", "source-ref", "offset-x", "offset-y", "timeout"),
    "key-combination": ("tab", "keys", "timeout"),
    "special-key": ("tab", "key", "timeout"),
    "modifier-click": ("tab", "selector", "ref", "modifiers", "timeout"),
    "snapshot": ("tab", "scope", "mode", "depth", "max-chars", "cursor", "since", "boxes", "timeout"),
    "find": ("tab", "role", "name", "text", "max-chars", "timeout"),
    "handle-dialog": ("tab", "accept", "prompt-text", "timeout"),
    "dialog-policy": ("tab", "all", "policy", "prompt-text"),
    "get-dialogs": ("tab",),
    "network-requests": ("tab", "url", "type", "status", "after", "limit"),
    "network-request": ("tab", "id", "body", "output", "timeout"),
    "wait-network-idle": ("tab", "idle-ms", "timeout"),
    "har-start": ("tab",),
    "har-stop": ("tab", "output", "timeout"),
    "print-pdf": ("tab", "output", "paper", "paper-width", "paper-height", "landscape", "print-background", "margin-top", "margin-bottom", "margin-left", "margin-right", "page-ranges", "scale", "timeout"),
    "emulate": ("tab", "width", "height", "device-scale", "mobile", "touch", "user-agent", "locale", "time-zone", "latitude", "longitude", "accuracy", "media", "color-scheme", "reduced-motion", "offline", "latency", "download-kbps", "upload-kbps", "cpu-rate", "timeout"),
    "reset-emulation": ("tab", "timeout"),
    "reload": ("tab", "ignore-cache", "timeout"),
    "go-back": ("tab", "timeout"),
    "go-forward": ("tab", "timeout"),
    "route-add": ("tab", "url", "regex", "kind", "error-reason", "status", "headers", "body", "body-base64", "body-file", "method", "new-url", "post-data", "timeout"),
    "route-list": ("tab",),
    "route-remove": ("tab", "id", "all", "timeout"),
    "downloads": ("tab",),
    "wait-download": ("name", "timeout"),
    "get-cookies": ("tab", "urls", "timeout"),
    "set-cookies": ("tab", "cookies", "timeout"),
    "delete-cookies": ("tab", "name", "url", "domain", "path", "timeout"),
    "save-state": ("tab", "output", "timeout"),
    "load-state": ("tab", "input", "timeout"),
}
LEFT_OUT = ("touch-tap", "touch-long-press", "touch-swipe", "pinch-zoom", "scroll-element", "scroll-to-coordinates", "select-text", "select-all-text",)
