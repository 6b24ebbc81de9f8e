/*
 * Chooses select options through a script run on the element, whose returned word becomes the
 * Status, and hands file inputs their paths through a protocol call after resolving them here.
 */
#include "daemon/cdp/form_controls.h"

#include <boost/json.hpp>
#include <filesystem>
#include <system_error>

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// Setting `selected` from script fires no events, so both are dispatched by hand.
constexpr std::string_view kChooseByTextScript = R"((text) => {
  this.focus();
  const options = this.options ? Array.from(this.options) : [];
  const match = options.find((option) => option.innerText.includes(text));
  if (match) match.selected = true;
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return options.length === 0 ? 'none' : match ? '' : 'nomatch';
})";

}  // namespace

Status chooseOptionByText(const Element& element, const std::string& text) {
  auto outcome = element.callFunction(kChooseByTextScript, {text});
  if (!outcome) return fail(outcome.error());
  std::string why = outcome->is_string() ? std::string(outcome->get_string()) : "";
  if (why == "none") return fail("the element has no options");
  if (why == "nomatch") return failf("no option's text contains \"{}\"", text);
  return {};
}

std::string absolutePath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::current_path(ec);
  // An absolute `path` replaces `base` in the join. Purely textual, so symlinks stay unresolved:
  // from /work, "../a//b/" becomes "/a/b/", and the loop below leaves "/a/b" but keeps a lone "/".
  fs::path full = (path.empty() ? base : base / fs::path(path)).lexically_normal();
  std::string text = full.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Status setInputFiles(const Element& element, const std::vector<std::string>& paths) {
  json::array files;
  // The browser's working directory may differ from this process's, so relative paths can't be
  // sent as they are.
  for (const auto& path : paths) files.emplace_back(absolutePath(path));
  auto reply = element.call("DOM.setFileInputFiles",
                            {{"files", std::move(files)}, {"objectId", element.objectId()}});
  if (!reply) return fail(reply.error());
  return {};
}

}  // namespace brovik::cdp
