#include "daemon/http/multipart.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

namespace brovik {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// Whitespace allowed between a boundary and its line end; a longer run is not a boundary line.
constexpr std::size_t kMaxPadding = 1024;
constexpr std::size_t kMaxBoundary = 70;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool isTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c) && c != '{' && c != '}';
}

// Unquoted parameter values are read leniently: anything visible but ';' and '"'.
bool isBareValueChar(char c) { return !isControl(c) && c != ' ' && c != ';' && c != '"'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

struct HeaderValue {
  std::string type;                           // lower case
  std::map<std::string, std::string> params;  // keys lower case
};

// `type; key=value; key="quoted \" value"`, the shape of Content-Type and Content-Disposition.
Result<HeaderValue> parseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && isSpace(text[i])) ++i;
  };
  auto readToken = [&] {
    std::size_t start = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    return lower(text.substr(start, i - start));
  };
  skipSpace();
  std::size_t typeStart = i;
  while (i < text.size() && (isTokenChar(text[i]) || text[i] == '/')) ++i;
  out.type = lower(text.substr(typeStart, i - typeStart));
  if (out.type.empty()) return fail("missing type");
  for (;;) {
    skipSpace();
    if (i == text.size()) return out;
    if (text[i] != ';') return failf("unexpected character after {}", out.type);
    ++i;
    skipSpace();
    if (i == text.size()) return out;  // a trailing ';' is harmless
    std::string key = readToken();
    if (key.empty()) return fail("malformed parameter name");
    skipSpace();
    if (i == text.size() || text[i] != '=') return failf("parameter {} has no value", key);
    ++i;
    skipSpace();
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash escapes only a special character; before anything else it stays, as in
        // the unescaped Windows paths some clients send.
        if (c == '\\' && i < text.size() && isTSpecial(text[i])) c = text[i++];
        value += c;
      }
      if (!closed) return failf("unterminated quoted value of parameter {}", key);
    } else {
      std::size_t start = i;
      while (i < text.size() && isBareValueChar(text[i])) ++i;
      value = text.substr(start, i - start);
      if (value.empty()) return failf("parameter {} has no value", key);
    }
    if (!out.params.emplace(key, std::move(value)).second) {
      return failf("duplicate parameter {}", key);
    }
  }
}

// Only the last path element of a client's file name is ever used.
std::string lastPathElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// `block` holds the header lines, each ending in CRLF.
Result<PartHeaders> parsePartHeaders(std::string_view block) {
  PartHeaders out;
  while (!block.empty()) {
    std::size_t end = block.find(kCrlf);
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + kCrlf.size());
    if (std::any_of(line.begin(), line.end(), [](char c) { return isControl(c) && c != '\t'; })) {
      return fail("control character in part header");
    }
    if (!line.empty() && isSpace(line.front())) {  // folded continuation of the previous line
      if (out.fields.empty()) return fail("part headers start with a continuation line");
      out.fields.back().second += ' ';
      out.fields.back().second += trim(line);
      continue;
    }
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return fail("malformed part header line");
    }
    out.fields.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  bool haveDisposition = false;
  bool haveType = false;
  for (const auto& [name, value] : out.fields) {
    if (!haveDisposition && equalsIgnoreCase(name, "Content-Disposition")) {
      haveDisposition = true;
      auto parsed = parseHeaderValue(value);
      if (!parsed) return fail(wrap("malformed Content-Disposition", parsed.error()));
      out.disposition = parsed->type;
      if (auto it = parsed->params.find("name"); it != parsed->params.end()) out.name = it->second;
      if (auto it = parsed->params.find("filename"); it != parsed->params.end()) {
        out.filename = lastPathElement(it->second);
      }
    } else if (!haveType && equalsIgnoreCase(name, "Content-Type")) {
      haveType = true;
      out.contentType = value;
    }
  }
  return out;
}

// Where the tail of `data` that may begin a delimiter starts; data.size() when none can.
std::size_t heldBackFrom(std::string_view data, std::size_t pos, std::string_view delimiter) {
  for (std::size_t i = data.size() - std::min(data.size() - pos, delimiter.size() - 1);
       i < data.size(); ++i) {
    if (delimiter.starts_with(data.substr(i))) return i;
  }
  return data.size();
}

enum class After { kNeedMore, kNotBoundary, kNextPart, kClose };

// Classifies the bytes that follow a delimiter: "--" closes the body, optional padding and a
// CRLF open the next part, anything else means the delimiter was content. `used` is the count
// of bytes that belong to the boundary line, its CRLF left for the header block.
After afterDelimiter(std::string_view rest, std::size_t& used) {
  if (rest.empty()) return After::kNeedMore;
  if (rest[0] == '-') {
    if (rest.size() < 2) return After::kNeedMore;
    used = 2;
    return rest[1] == '-' ? After::kClose : After::kNotBoundary;
  }
  std::size_t i = 0;
  while (i < rest.size() && isSpace(rest[i])) ++i;
  if (i > kMaxPadding) return After::kNotBoundary;
  if (i == rest.size()) return After::kNeedMore;
  if (rest[i] != '\r') return After::kNotBoundary;
  if (i + 1 == rest.size()) return After::kNeedMore;
  used = i;
  return rest[i + 1] == '\n' ? After::kNextPart : After::kNotBoundary;
}

}  // namespace

Result<std::string> multipartBoundary(std::string_view contentType) {
  auto parsed = parseHeaderValue(contentType);
  if (!parsed) return fail(wrap("malformed content type", parsed.error()));
  if (parsed->type != "multipart/form-data") {
    return failf("content type {} is not multipart/form-data", parsed->type);
  }
  auto it = parsed->params.find("boundary");
  if (it == parsed->params.end()) return fail("multipart content type has no boundary");
  const std::string& boundary = it->second;
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ' ||
      !std::all_of(boundary.begin(), boundary.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
    return fail("invalid multipart boundary");
  }
  return boundary;
}

// ---- MultipartParser

MultipartParser::MultipartParser(std::string boundary, MultipartHandler& handler)
    : delimiter_(fmt::format("\r\n--{}", boundary)), handler_(handler), pending_(kCrlf) {
  // The CRLF in front lets a boundary on the very first line match like any other.
}

Status MultipartParser::feed(std::string_view chunk) {
  if (error_) return fail(*error_);
  try {
    if (pending_.empty()) {
      auto used = process(chunk);
      if (!used) return stop(used.error());
      pending_.assign(chunk.substr(*used));
    } else {
      pending_.append(chunk);
      auto used = process(pending_);
      if (!used) return stop(used.error());
      pending_.erase(0, *used);
    }
  } catch (const std::exception& e) {  // allocation failure
    return stop(Error{fmt::format("multipart parse: {}", e.what())});
  }
  return {};
}

Status MultipartParser::finish() {
  if (error_) return fail(*error_);
  switch (state_) {
    case State::kEpilogue:
      return {};
    case State::kPreamble:
      return stop(Error{"multipart body has no boundary line"});
    default:
      return stop(Error{"multipart body ends before the closing boundary"});
  }
}

Status MultipartParser::stop(Error error) {
  error_ = error;
  pending_.clear();
  return fail(std::move(error));
}

Result<std::size_t> MultipartParser::process(std::string_view data) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (state_ == State::kEpilogue) return data.size();
    if (state_ != State::kHeaders) {
      State before = state_;
      auto next = scan(data, pos);
      if (!next) return next;
      pos = *next;
      if (state_ == before) return pos;  // waiting for more bytes
      continue;
    }
    // The block starts with the boundary line's CRLF, so an empty block is just CRLF CRLF.
    std::string_view rest = data.substr(pos);
    std::size_t end = rest.find("\r\n\r\n", headerScanned_ > 3 ? headerScanned_ - 3 : 0);
    if (end == std::string_view::npos) {
      if (rest.size() > kMaxPartHeaderBytes + 3) {
        return failf("multipart part headers exceed {} bytes", kMaxPartHeaderBytes);
      }
      headerScanned_ = rest.size();
      return pos;
    }
    if (end > kMaxPartHeaderBytes) {
      return failf("multipart part headers exceed {} bytes", kMaxPartHeaderBytes);
    }
    if (auto begun = beginPart(rest.substr(kCrlf.size(), end)); !begun) {
      return std::unexpected(begun.error());
    }
    headerScanned_ = 0;
    state_ = State::kBody;
    pos += end + 4;
  }
  return pos;
}

// Preamble or body: hands content on up to the next boundary line, keeping back a tail that may
// be the start of a delimiter split across chunks.
Result<std::size_t> MultipartParser::scan(std::string_view data, std::size_t pos) {
  for (;;) {
    std::size_t at = data.find(delimiter_, pos);
    if (at == std::string_view::npos) {
      std::size_t keep = heldBackFrom(data, pos, delimiter_);
      if (auto s = emit(data.substr(pos, keep - pos)); !s) return std::unexpected(s.error());
      return keep;
    }
    std::size_t used = 0;
    After after = afterDelimiter(data.substr(at + delimiter_.size()), used);
    if (after == After::kNotBoundary) {
      // Only its CR is surely content; the search goes on from the next byte.
      if (auto s = emit(data.substr(pos, at + 1 - pos)); !s) return std::unexpected(s.error());
      pos = at + 1;
      continue;
    }
    if (auto s = emit(data.substr(pos, at - pos)); !s) return std::unexpected(s.error());
    if (after == After::kNeedMore) return at;
    if (state_ == State::kBody) {
      if (auto s = handler_.onPartEnd(); !s) return std::unexpected(s.error());
    }
    state_ = after == After::kNextPart ? State::kHeaders : State::kEpilogue;
    return at + delimiter_.size() + used;
  }
}

Status MultipartParser::emit(std::string_view content) {
  if (state_ != State::kBody || content.empty()) return {};
  return handler_.onPartData(content);
}

Status MultipartParser::beginPart(std::string_view block) {
  auto headers = parsePartHeaders(block);
  if (!headers) return fail(headers.error());
  return handler_.onPartBegin(*headers);
}

// ---- MultipartForm

MultipartForm::MultipartForm(std::string boundary)
    : MultipartForm(std::move(boundary), Options{}) {}

MultipartForm::MultipartForm(std::string boundary, Options options)
    : options_(std::move(options)), parser_(std::move(boundary), *this) {}

std::optional<std::string> MultipartForm::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<const FormFile*> MultipartForm::file() const {
  if (!file_) return failf("form has no file field \"{}\"", options_.fileField);
  return &*file_;
}

Result<FormFile*> MultipartForm::file() {
  if (!file_) return failf("form has no file field \"{}\"", options_.fileField);
  return &*file_;
}

Status MultipartForm::onPartBegin(const PartHeaders& headers) {
  target_ = Target::kNone;
  if (headers.disposition != "form-data" || headers.name.empty()) return {};
  // A part with an empty file name is what a form sends for a file input left empty.
  if (headers.filename && !headers.filename->empty()) {
    if (headers.name == options_.fileField && !file_) {
      Result<std::string> near = std::string();
      if (options_.spoolNear) near = options_.spoolNear(*this, *headers.filename);
      if (!near) return fail(near.error());
      file_.emplace(*headers.filename, options_.memoryLimit, options_.spoolDir, std::move(*near));
      target_ = Target::kFile;
    }
    return {};
  }
  if (values_.contains(headers.name)) return {};  // the first value of a name counts
  if (valuesTotal_ + headers.name.size() > kMaxFormValuesTotal) {
    return failf("form values exceed {} bytes", kMaxFormValuesTotal);
  }
  valuesTotal_ += headers.name.size();
  current_ = &*values_.emplace(headers.name, std::string()).first;
  target_ = Target::kValue;
  return {};
}

Status MultipartForm::onPartData(std::string_view data) {
  switch (target_) {
    case Target::kFile:
      return file_->append(data);
    case Target::kValue:
      if (current_->second.size() + data.size() > kMaxFormValueBytes) {
        return failf("form field {} exceeds {} bytes", current_->first, kMaxFormValueBytes);
      }
      if (valuesTotal_ + data.size() > kMaxFormValuesTotal) {
        return failf("form values exceed {} bytes", kMaxFormValuesTotal);
      }
      valuesTotal_ += data.size();
      current_->second += data;
      return {};
    case Target::kNone:
      return {};
  }
  return {};
}

Status MultipartForm::onPartEnd() {
  target_ = Target::kNone;
  current_ = nullptr;
  return {};
}

}  // namespace brovik
