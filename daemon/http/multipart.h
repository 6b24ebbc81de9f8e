#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/base/form_file.h"

namespace brovik {

// File bytes an upload keeps in memory; the rest of the file goes to a spool file.
inline constexpr std::size_t kFormMemoryLimit = std::size_t{32} << 20;
// Largest header block of one part, and largest plain form value.
inline constexpr std::size_t kMaxPartHeaderBytes = std::size_t{16} << 10;
inline constexpr std::size_t kMaxFormValueBytes = std::size_t{1} << 20;
// All plain form values together (names included).
inline constexpr std::size_t kMaxFormValuesTotal = std::size_t{4} << 20;

// The boundary parameter of a Content-Type value; fails unless the type is multipart/form-data
// with a boundary of 1 to 70 printable characters.
Result<std::string> multipartBoundary(std::string_view contentType);

// The headers of one part as they arrive.
struct PartHeaders {
  std::vector<std::pair<std::string, std::string>> fields;  // in order; names as sent
  std::string disposition;                                  // "form-data", lower case
  std::string name;
  // The client's file name reduced to its last path element ('/' or '\' separated); set
  // whenever the part header carried a filename parameter, even an empty one.
  std::optional<std::string> filename;
  std::string contentType;
};

// Receives the parts of a body in order. A failing callback stops the parse with its error.
class MultipartHandler {
 public:
  virtual ~MultipartHandler() = default;
  virtual Status onPartBegin(const PartHeaders& headers) = 0;
  virtual Status onPartData(std::string_view data) = 0;
  virtual Status onPartEnd() = 0;
};

// Streaming multipart/form-data parser: feed the body in chunks of any size, then finish().
// Memory use is bounded by the header cap plus the boundary length, whatever the body.
// After the first error every call returns that error.
class MultipartParser {
 public:
  MultipartParser(std::string boundary, MultipartHandler& handler);

  Status feed(std::string_view chunk);
  // Fails unless the closing boundary has been seen.
  Status finish();

 private:
  enum class State { kPreamble, kHeaders, kBody, kEpilogue };

  Result<std::size_t> process(std::string_view data);
  Result<std::size_t> scan(std::string_view data, std::size_t pos);
  Status emit(std::string_view content);
  Status beginPart(std::string_view block);
  Status stop(Error error);

  std::string delimiter_;  // CRLF "--" boundary
  MultipartHandler& handler_;
  State state_ = State::kPreamble;
  std::string pending_;            // unconsumed bytes carried to the next feed
  std::size_t headerScanned_ = 0;  // bytes of the header block already searched
  std::optional<Error> error_;
};

// Collects a form body: plain fields as strings and the one file field, streamed into a
// FormFile. Nothing is left on disk once the object is gone, whichever way the request ended.
class MultipartForm : private MultipartHandler {
 public:
  struct Options {
    std::string fileField = "file";
    std::size_t memoryLimit = kFormMemoryLimit;
    std::string spoolDir;  // empty: the system temp directory
    // Where the file will likely be stored, asked when its part begins, given the values read
    // so far and the file's name: spooling in that directory lets linkTo put it in place
    // without a second write. Empty, or not set: spoolDir. A failure refuses the file before
    // any of its content is read, and stops the parse with that error.
    std::function<Result<std::string>(const MultipartForm& form, const std::string& fileName)>
        spoolNear;
  };

  explicit MultipartForm(std::string boundary);
  MultipartForm(std::string boundary, Options options);
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;

  Status feed(std::string_view chunk) { return parser_.feed(chunk); }
  Status finish() { return parser_.finish(); }

  // The first value of a plain field, if the form had it.
  std::optional<std::string> value(const std::string& name) const;
  const std::map<std::string, std::string>& values() const { return values_; }
  // The file field: a part of that name with a non-empty file name.
  Result<const FormFile*> file() const;
  Result<FormFile*> file();

 private:
  enum class Target { kNone, kValue, kFile };

  Status onPartBegin(const PartHeaders& headers) override;
  Status onPartData(std::string_view data) override;
  Status onPartEnd() override;

  Options options_;
  MultipartParser parser_;
  std::map<std::string, std::string> values_;
  std::size_t valuesTotal_ = 0;
  std::optional<FormFile> file_;
  Target target_ = Target::kNone;
  std::pair<const std::string, std::string>* current_ = nullptr;  // the value being read
};

}  // namespace brovik
