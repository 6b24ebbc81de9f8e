// brovik-reference <out-dir>: writes the reference documents of the daemon's action table,
// actions.md, actions.json and openapi.json, into <out-dir> (scripts/generate-reference writes
// them into docs/).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/actions/catalog.h"
#include "daemon/core/reference.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "brovik-reference: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out-dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    const brovik::ActionTable& table = brovik::actionCatalog();
    bool written = writeFile(dir / "actions.md", brovik::actionsMarkdown(table)) &&
                   writeFile(dir / "actions.json", brovik::actionsJson(table)) &&
                   writeFile(dir / "openapi.json", brovik::openApiJson(table));
    return written ? 0 : 1;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "brovik-reference: %s\n", fault.what());
    return 1;
  }
}
