#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "brovik/client.h"
#include "json_text.h"

// Decoding of reply records. `decodeInto` reads one JSON value into one C++ value; every record
// has one, made of one line per key. Null or absent keys leave the field as it is; a key of the
// wrong kind fails with its path, e.g. "nodes[2].role.type: expected a string, got double".
namespace brovik::client {

Status decodeInto(const Json& json, const std::string& path, StatusReport& out);
Status decodeInto(const Json& json, const std::string& path, UploadResult& out);
Status decodeInto(const Json& json, const std::string& path, ConsoleLog& out);
Status decodeInto(const Json& json, const std::string& path, Dialog& out);
Status decodeInto(const Json& json, const std::string& path, ClosedDialog& out);
Status decodeInto(const Json& json, const std::string& path, TabDialogs& out);
Status decodeInto(const Json& json, const std::string& path, NetworkRequest& out);
Status decodeInto(const Json& json, const std::string& path, NetworkRequestPage& out);
Status decodeInto(const Json& json, const std::string& path, NetworkRequestDetail& out);
Status decodeInto(const Json& json, const std::string& path, HarWritten& out);
Status decodeInto(const Json& json, const std::string& path, PdfFile& out);
Status decodeInto(const Json& json, const std::string& path, Geolocation& out);
Status decodeInto(const Json& json, const std::string& path, Emulation& out);
Status decodeInto(const Json& json, const std::string& path, HistoryEntry& out);
Status decodeInto(const Json& json, const std::string& path, Route& out);
Status decodeInto(const Json& json, const std::string& path, DownloadRecord& out);
Status decodeInto(const Json& json, const std::string& path, Cookie& out);
Status decodeInto(const Json& json, const std::string& path, SavedState& out);
Status decodeInto(const Json& json, const std::string& path, LoadedState& out);
Status decodeInto(const Json& json, const std::string& path, ElementCheckResult& out);
Status decodeInto(const Json& json, const std::string& path, TextExtractionResult& out);
Status decodeInto(const Json& json, const std::string& path, LinkInfo& out);
Status decodeInto(const Json& json, const std::string& path, LinksExtractionResult& out);
Status decodeInto(const Json& json, const std::string& path, TableExtractionResult& out);
Status decodeInto(const Json& json, const std::string& path, MultipleExtractionResult& out);
Status decodeInto(const Json& json, const std::string& path, FormFieldOption& out);
Status decodeInto(const Json& json, const std::string& path, FormField& out);
Status decodeInto(const Json& json, const std::string& path, FormAnalysisResult& out);
Status decodeInto(const Json& json, const std::string& path, InteractionResult& out);
Status decodeInto(const Json& json, const std::string& path, MultipleInteractionResult& out);
Status decodeInto(const Json& json, const std::string& path, FormBulkFillResult& out);
Status decodeInto(const Json& json, const std::string& path, PageInfo& out);
Status decodeInto(const Json& json, const std::string& path, ViewportInfo& out);
Status decodeInto(const Json& json, const std::string& path, PerformanceMetrics& out);
Status decodeInto(const Json& json, const std::string& path, ContentCheck& out);
Status decodeInto(const Json& json, const std::string& path, Size& out);
Status decodeInto(const Json& json, const std::string& path, ScreenshotMetadata& out);
Status decodeInto(const Json& json, const std::string& path, FileOperationResult& out);
Status decodeInto(const Json& json, const std::string& path, FileOperationError& out);
Status decodeInto(const Json& json, const std::string& path, BulkFileSummary& out);
Status decodeInto(const Json& json, const std::string& path, BulkFileResult& out);
Status decodeInto(const Json& json, const std::string& path, FileInfo& out);
Status decodeInto(const Json& json, const std::string& path, FileManagementResult& out);
Status decodeInto(const Json& json, const std::string& path, SnapshotResult& out);
Status decodeInto(const Json& json, const std::string& path, FoundLine& out);
Status decodeInto(const Json& json, const std::string& path, FindResult& out);
Status decodeInto(const Json& json, const std::string& path, AXRelatedNode& out);
Status decodeInto(const Json& json, const std::string& path, AXValueSource& out);
Status decodeInto(const Json& json, const std::string& path, AXValue& out);
Status decodeInto(const Json& json, const std::string& path, AXProperty& out);
Status decodeInto(const Json& json, const std::string& path, AXNode& out);
Status decodeInto(const Json& json, const std::string& path, AccessibilityTreeResult& out);
Status decodeInto(const Json& json, const std::string& path, AccessibilityQueryResult& out);

// Plain values.
Status decodeInto(const Json& json, const std::string& path, std::string& out);
Status decodeInto(const Json& json, const std::string& path, bool& out);
Status decodeInto(const Json& json, const std::string& path, std::int64_t& out);
Status decodeInto(const Json& json, const std::string& path, double& out);
Status decodeInto(const Json& json, const std::string& path, Json& out);
// Declared ahead of their bodies so that containers can nest, such as a list of maps or a map of
// lists.
template <class T>
Status decodeInto(const Json& json, const std::string& path, std::vector<T>& out);
template <class T>
Status decodeInto(const Json& json, const std::string& path, std::map<std::string, T>& out);
template <class T>
Status decodeInto(const Json& json, const std::string& path, std::optional<T>& out);

namespace detail {

std::unexpected<Error> wrongKind(const std::string& path, std::string_view want, const Json& got);

// Adds one step to a path: "role" and "type" give "role.type", while a key at the root stands
// alone, without a leading dot.
inline std::string member(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

}  // namespace detail

template <class T>
Status decodeInto(const Json& json, const std::string& path, std::vector<T>& out) {
  if (json.isNull()) return {};
  const auto* items = json.get<Json::Array>();
  if (!items) return detail::wrongKind(path, "an array", json);
  // Sizes the list to the reply before filling it, so T must be default constructible. Entries
  // already in `out` are reused, not cleared first; in a fresh list a null entry stays as a
  // default T, which keeps the indexes equal to those of the reply.
  out.resize(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    // The path text is built for every entry, even when nothing fails, which is a cost to remember
    // for large lists.
    if (auto s = decodeInto((*items)[i], fmt::format("{}[{}]", path, i), out[i]); !s) return s;
  }
  return {};
}

template <class T>
Status decodeInto(const Json& json, const std::string& path, std::map<std::string, T>& out) {
  if (json.isNull()) return {};
  const auto* members = json.get<Json::Object>();
  if (!members) return detail::wrongKind(path, "an object", json);
  for (const auto& [key, value] : *members) {
    // out[key] creates the entry before decoding, so a null member still appears in the map, with
    // a default value if it is new. Keys already in the map but not in the reply are kept.
    if (auto s = decodeInto(value, detail::member(path, key), out[key]); !s) return s;
  }
  return {};
}

// Present and not null: the value; otherwise left absent.
template <class T>
Status decodeInto(const Json& json, const std::string& path, std::optional<T>& out) {
  if (json.isNull()) return {};
  // emplace() discards any earlier value, so decoding starts from a default T. If it then fails,
  // the optional stays engaged with whatever was read so far.
  return decodeInto(json, path, out.emplace());
}

// Reads the keys of one object into a record. The first failure sticks and ends the reading;
// a null object, like a null or absent key, leaves the record as it is.
class Fields {
 public:
  Fields(const Json& json, std::string path) : path_(std::move(path)) {
    // Only the address is kept, so `json` must outlive this object. A null pointer makes every
    // later lookup a no-op, both for a null value and for one of the wrong kind.
    object_ = json.get<Json::Object>() ? &json : nullptr;
    if (!object_ && !json.isNull()) status_ = detail::wrongKind(path, "an object", json);
  }

  template <class T>
  Fields& operator()(std::string_view key, T& out) {
    if (!object_ || !status_) return *this;
    // find gives a null pointer for an absent key. The test for an explicit null is needed for
    // Json fields, whose overload would otherwise overwrite the field with that null.
    if (const Json* v = object_->find(key); v && !v->isNull()) {
      // A failure stored here makes the later calls in the chain return at once, so it is never
      // overwritten by a success.
      status_ = decodeInto(*v, detail::member(path_, key), out);
    }
    return *this;
  }

  Status status() const { return status_; }

 private:
  std::string path_;
  const Json* object_;
  Status status_;
};

// A whole reply's `data` as a T; failures read "<what>: <path>: <problem>".
template <class T>
Result<T> decodeRecord(const Json& json, std::string_view what) {
  // Value-initialised, so members that the reply leaves out are zero or empty instead of
  // indeterminate. A null `json` passes for a record and returns this default.
  T out{};
  if (auto s = decodeInto(json, "", out); !s) {
    // The partly filled `out` is dropped and only the message is passed on. With `what` as "tree"
    // and a list expected under "nodes", it begins "tree: nodes: expected an array".
    return detail::decodingError(fmt::format("{}: {}", what, s.error().message));
  }
  return out;
}

}  // namespace brovik::client
