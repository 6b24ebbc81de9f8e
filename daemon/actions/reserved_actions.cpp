// The reserved actions: names kept for touch, scrolling and text selection. Their parameters
// are checked by the shared rules, then they always fail.
#include "daemon/actions/catalog.h"
#include "daemon/core/element_lookup.h"

namespace brovik {

namespace {

// Both the failure at run time and the declaration's error list, description and example get their
// wording here, so what is documented and what is returned stay identical. For touch-tap it yields
// "touch-tap not yet implemented".
std::string notImplementedText(std::string_view action) {
  return fmt::format("{} not yet implemented", action);
}

// What every reserved action ends with once its parameters pass.
std::unexpected<Error> notImplemented(const Params& p) {
  // The name is read through the action pointer with no null check, so the Params must already be
  // tied to an action.
  return fail(ErrorKind::unsupported, notImplementedText(p.action()->name));
}

// Shared by touch-tap, touch-long-press and scroll-to-coordinates. It reads only x and y; the
// duration declared for touch-long-press is not looked at here.
Result<Data> xyThenFail(Daemon&, const Params& p) {
  // Just the error matters. The parsed numbers go out of scope with the if, here and in the
  // handlers below.
  if (auto xy = p.numbers({"x", "y"}); !xy) return fail(xy.error());
  return notImplemented(p);
}

Result<Data> touchSwipe(Daemon&, const Params& p) {
  if (auto ends = p.numbers({"start-x", "start-y", "end-x", "end-y"}); !ends)
    return fail(ends.error());
  return notImplemented(p);
}

// With scale "abc" and no center-x, the shared missing text wins, because scale is present and its
// parsing comes last. With scale "abc" and center-x "abc", the centre's error is returned first.
Result<Data> pinchZoom(Daemon&, const Params& p) {
  // All three must be there before any is parsed; they share one `missing` text.
  if (auto scale = p.required("scale"); !scale) return fail(scale.error());
  if (auto centre = p.numbers({"center-x", "center-y"}); !centre) return fail(centre.error());
  // This second look at scale is the one that parses it; the first only established that it was
  // given.
  if (auto scale = p.decimal("scale"); !scale) return fail(scale.error());
  return notImplemented(p);
}

// The target is read before the deltas, so when both are wrong the caller sees the target's error.
// Reading it needs no page: the element is never searched for, and the Daemon argument stays
// unnamed.
Result<Data> scrollElement(Daemon&, const Params& p) {
  if (auto target = readTarget(p); !target) return fail(target.error());
  if (auto deltas = p.numbers({"delta-x", "delta-y"}); !deltas) return fail(deltas.error());
  return notImplemented(p);
}

Result<Data> selectText(Daemon&, const Params& p) {
  if (auto target = readTarget(p); !target) return fail(target.error());
  // The two indexes are parsed but not compared here, so a start of 5 with an end of 0 still ends
  // in the not-implemented error.
  if (auto range = p.numbers({"start", "end"}); !range) return fail(range.error());
  return notImplemented(p);
}

Result<Data> selectAllText(Daemon&, const Params& p) {
  if (auto target = readTarget(p); !target) return fail(target.error());
  return notImplemented(p);
}

// The element parameter of the reserved element actions: a selector, or a ref in its place.
ParamDecl selectorParam(std::string missing = {}) {
  // A non-empty text makes the selector required, as for scroll-element; select-all-text passes
  // none and gets an optional one. The initializers run in order, so `required` is worked out
  // before `missing` is moved from.
  return {.name = "selector",
          .required = !missing.empty(),
          .description = "CSS selector",
          .missing = std::move(missing),
          .alternative = "ref"};
}

// A parameter the action checks: `missing` when it is empty, and for a number `invalid` when
// it does not parse.
ParamDecl checked(std::string name, ParamKind kind, Unit unit, std::string_view what,
                  std::string missing, std::string invalid = {}) {
  // Always required, so a parameter with a default, such as duration, has to be declared by hand.
  return {.name = std::move(name),
          .kind = kind,
          .required = true,
          .unit = unit,
          .description = std::string(what),
          .missing = std::move(missing),
          .invalid = std::move(invalid)};
}

ParamDecl coordinate(std::string name, std::string missing) {
  // Built before `name` is moved in the next statement. For start-x it gives "invalid start-x
  // coordinate".
  std::string invalid = fmt::format("invalid {} coordinate", name);
  return checked(std::move(name), ParamKind::integer, Unit::pixels, "coordinate",
                 std::move(missing), std::move(invalid));
}

// A reserved action's declaration: its own parameters between `tab` and `timeout`, which it
// does not use; after the errors of its checks it always fails with "<name> not yet implemented".
ActionDecl reserved(std::string name, std::vector<ParamDecl> own, std::string_view exampleParams) {
  std::string always = notImplementedText(name);
  // `name` is copied, not moved, because the example further down still needs it. In the example's
  // template doubled braces come out as single ones, while exampleParams goes in as an argument,
  // so callers write its JSON with ordinary braces.
  ActionDecl action{
      .name = name,
      .area = "reserved",
      .summary = "Reserved.",
      .description = fmt::format(
          R"md(Reserved. The parameters are checked, then the action always fails with "{}"; no tab is needed and the browser is not touched.)md",
          always),
      .tab = TabUse::none,
      .reply = {.type = "none", .note = "None: the action always fails."},
      .example = fmt::format(
          R"md(curl -s localhost:8989/command -d '{{"action":"{}","params":{}}}'
# {{"success":false,"error":"{}"}})md",
          name, exampleParams, always)};
  action.params.push_back(tabParam("read but not used"));
  // The one error listed on the action itself; the texts for bad parameters sit in the `missing`
  // and `invalid` fields of each ParamDecl.
  action.errors.push_back({always, ErrorKind::unsupported});
  for (auto& param : own) action.params.push_back(std::move(param));
  action.params.push_back(timeoutParam("read but not used"));
  return action;
}

}  // namespace

// Each declaration is paired with the handler that checks its parameters by name, so a parameter
// renamed here must be renamed in that handler too.
void registerReservedActions(ActionTable& table) {
  const std::string xyMissing = "x and y coordinates are required";
  table.add(reserved("touch-tap", {coordinate("x", xyMissing), coordinate("y", xyMissing)},
                     R"({"x":"10","y":"20"})"),
            xyThenFail);
  table.add(reserved("touch-long-press",
                     {coordinate("x", xyMissing),
                      coordinate("y", xyMissing),
                      {.name = "duration",
                       .kind = ParamKind::integer,
                       .defaultValue = "1000",
                       .unit = Unit::milliseconds,
                       .description = "milliseconds"}},
                     R"({"x":"10","y":"20"})"),
            xyThenFail);
  // All four parameters carry the same text, so the caller is told the full set whichever one is
  // absent.
  const std::string swipeMissing = "start-x, start-y, end-x, and end-y are required";
  table.add(reserved("touch-swipe",
                     {coordinate("start-x", swipeMissing), coordinate("start-y", swipeMissing),
                      coordinate("end-x", swipeMissing), coordinate("end-y", swipeMissing)},
                     R"({"start-x":"0","start-y":"0","end-x":"100","end-y":"0"})"),
            touchSwipe);
  const std::string zoomMissing = "center-x, center-y, and scale are required";
  table.add(reserved("pinch-zoom",
                     {coordinate("center-x", zoomMissing), coordinate("center-y", zoomMissing),
                      checked("scale", ParamKind::decimal, Unit::none, "zoom factor", zoomMissing,
                              "invalid scale value")},
                     R"({"center-x":"640","center-y":"400","scale":"1.5"})"),
            pinchZoom);
  const std::string scrollMissing = "selector, delta-x, and delta-y are required";
  // The deltas go through `checked` directly, because `coordinate` would word the error as
  // "invalid delta-x coordinate".
  table.add(reserved("scroll-element",
                     {selectorParam(scrollMissing), refParam(),
                      checked("delta-x", ParamKind::integer, Unit::pixels, "scroll amount",
                              scrollMissing, "invalid delta-x value"),
                      checked("delta-y", ParamKind::integer, Unit::pixels, "scroll amount",
                              scrollMissing, "invalid delta-y value")},
                     R"({"selector":"#list","delta-x":"0","delta-y":"200"})"),
            scrollElement);
  table.add(
      reserved("scroll-to-coordinates", {coordinate("x", xyMissing), coordinate("y", xyMissing)},
               R"({"x":"0","y":"900"})"),
      xyThenFail);
  const std::string selectMissing = "selector, start, and end are required";
  // `end` is exclusive: the example's 0 and 5 stand for the five characters at indexes 0 to 4.
  table.add(
      reserved("select-text",
               {selectorParam(selectMissing), refParam(),
                checked("start", ParamKind::integer, Unit::none, "index of the first character",
                        selectMissing, "invalid start index"),
                checked("end", ParamKind::integer, Unit::none, "index after the last character",
                        selectMissing, "invalid end index")},
               R"({"selector":"#bio","start":"0","end":"5"})"),
      selectText);
  table.add(reserved("select-all-text", {selectorParam(), refParam()}, R"({"selector":"#bio"})"),
            selectAllText);
}

}  // namespace brovik
