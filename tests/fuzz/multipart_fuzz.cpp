// Fuzzes the multipart form parser.
//
// Input: three header bytes (flags, memory limit, chunk seed), a boundary line ending in '\n',
// then the body. Besides crashes, leaks and undefined behaviour it checks that the outcome does
// not depend on how the body is split into chunks, and that what the form reports holds together.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/http/multipart.h"

namespace {

struct Outcome {
  std::string error;
  std::map<std::string, std::string> values;
  std::optional<std::string> fileName;
  std::string content;

  bool operator==(const Outcome&) const = default;
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

Outcome run(const std::string& boundary, std::string_view body,
            const std::vector<std::size_t>& cuts, std::size_t memoryLimit) {
  brovik::MultipartForm::Options options;
  options.memoryLimit = memoryLimit;
  brovik::MultipartForm form(boundary, options);
  Outcome out;
  brovik::Status status;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (status) status = form.feed(body.substr(from, cut - from));
    from = cut;
  }
  if (status) status = form.feed(body.substr(from));
  if (status) status = form.finish();
  if (!status) {
    out.error = status.error().message;
    check(!out.error.empty());
    check(!form.finish());  // errors stick
    return out;
  }
  out.values = form.values();
  for (const auto& [name, value] : out.values) check(value.size() <= brovik::kMaxFormValueBytes);
  if (auto file = form.file()) {
    const brovik::FormFile& f = **file;
    out.fileName = f.name();
    check(!f.name().empty() && f.name().find_first_of("/\\") == std::string::npos);
    check(f.spooled() == (f.size() > memoryLimit));
    brovik::Status read = f.read([&](std::string_view data) -> brovik::Status {
      out.content += data;
      return {};
    });
    check(read.has_value() && out.content.size() == f.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned flags = static_cast<unsigned char>(input[0]);
  const std::size_t memoryLimit = static_cast<unsigned char>(input[1]);
  std::uint32_t seed = static_cast<unsigned char>(input[2]) + 1;
  input.remove_prefix(3);
  std::size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd > 100) return 0;
  std::string raw(input.substr(0, lineEnd));
  std::string_view body = input.substr(lineEnd + 1);

  std::string contentType = (flags & 1) ? "multipart/form-data; boundary=\"" + raw + "\""
                                        : "multipart/form-data; boundary=" + raw;
  auto boundary = brovik::multipartBoundary(contentType);
  // Boundaries the header check refuses must not break the parser either.
  const std::string& used = boundary ? *boundary : raw;

  std::vector<std::size_t> cuts;
  const std::uint32_t maxStep = (flags & 2) ? 4 : 97;
  for (std::size_t pos = 0;;) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    pos += 1 + seed % maxStep;
    if (pos >= body.size()) break;
    cuts.push_back(pos);
  }
  Outcome whole = run(used, body, {}, memoryLimit);
  check(run(used, body, cuts, memoryLimit) == whole);
  return 0;
}
