// The element actions through refs a snapshot gave: the element itself, in whichever frame or
// shadow root it is, without a search; and a ref whose element is gone never reaches another.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"
#include "support/declared_errors.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using Params = std::map<std::string, std::string>;

// A failed reply as it comes: body, and the kind its header names.
struct Failure {
  // Starts as true, so a Failure that was never filled in does not satisfy EXPECT_FALSE(success).
  bool success = true;
  std::string error;
  std::string kind;
};

// Goes through http() and not Tab::run, because the kind is in a reply header and the JSON body
// alone would lose it. No tab is added here: the caller has to put "tab" into params.
Failure post(const std::string& action, const Params& params) {
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  HttpResult result =
      http("POST", "/command", writeJson(json::object{{"action", action}, {"params", values}}),
           {{"Content-Type", "application/json"}});
  // A body that isn't a JSON object with "success" throws here and fails the test, so callers can
  // compare the fields without checking the shape.
  auto body = json::parse(result.body).as_object();
  auto kind = result.headers.find("x-brovik-error-kind");
  return {body.at("success").as_bool(), errorOf(body),
          kind == result.headers.end() ? "<none>" : kind->second};
}

// A tab on snapshot.html with both its iframes loaded (each shows a "count" button).
json::object openFixture(const Tab& tab) {
  // Each call loads the page anew, so refs from an earlier call belong to a replaced document;
  // ANavigationLeavesTheOldDocumentsRefsStale relies on that.
  tab.load(pages().url("/snapshot.html"));
  json::object outline;
  // The iframes load on their own time, so the snapshot is taken again on each try. The outline
  // returned is the one from the last try, which is the one that showed both buttons.
  EXPECT_TRUE(eventually([&] {
    outline = tab.run("snapshot", {{"max-chars", "0"}});
    auto* data = outline.if_contains("data");
    // A failed snapshot has no data; returning false makes it one more try and not an exception.
    if (!data) return false;
    std::string_view text = data->at("text").as_string();
    size_t first = text.find("button \"count\"");
    // The test for npos has to come first: npos + 1 wraps to 0, and the second search would then
    // start over from the beginning of the text.
    return first != std::string_view::npos &&
           text.find("button \"count\"", first + 1) != std::string_view::npos;
  }));
  return outline;
}

// The refs of the two "count" buttons, the same-origin iframe's first.
std::pair<std::string, std::string> countButtons(const json::object& outline) {
  // Works on the text, since both lines read the same and differ by position alone. The outline
  // must come from an openFixture that succeeded: with one button missing, second is npos and
  // substr throws.
  std::string text(outline.at("data").at("text").as_string());
  size_t second = text.find("button \"count\"", text.find("button \"count\"") + 1);
  // Wraps the tail of the text in the shape of a snapshot reply, so that refOf can read it like a
  // full one. The tail starts at the second button, which makes that button the first match.
  json::object rest{{"data", {{"text", text.substr(second)}}}, {"success", true}};
  return {refOf(outline, "button \"count\""), refOf(rest, "button \"count\"")};
}

// Runs one action after another on a single tab and a single outline. The refs therefore also have
// to outlast the changes the earlier cases make, such as the filled-in email field.
TEST(Refs, ElementActionsActOnTheElementOfTheRef) {
  Tab tab;
  json::object outline = openFixture(tab);
  namespace fs = std::filesystem;
  const std::string shot = (fs::temp_directory_path() / "brovik-refs-element.png").string();
  struct Case {
    std::string action;
    std::string line;  // of the element in the outline
    Params params;
    // Receives the whole reply, for actions whose result is in it; the others ignore it and ask
    // the page. An ASSERT inside ends this function and not the test, so the loop goes on to the
    // next case.
    std::function<void(const json::object& reply)> check;
  } cases[] = {
      {"click-element",
       "button \"Sign in\"",
       {},
       [&](const json::object&) { EXPECT_EQ(tab.eval("String(window.clicks)"), "1"); }},
      {"fill-form",
       "textbox \"Email\"",
       {{"value", "bob@example.org"}},
       [&](const json::object&) {
         EXPECT_EQ(tab.eval("document.getElementById('email').value"), "bob@example.org");
       }},
      {"select-element",
       "combobox \"Size\"",
       {{"value", "Small"}},
       [&](const json::object&) {
         EXPECT_EQ(tab.eval("document.getElementById('size').value"), "Small");
       }},
      {"get-element",
       "button \"Later\"",
       {},
       [](const json::object& reply) {
         // The whole markup is compared, which also shows that the ref led to the disabled button.
         // HTML serialization writes a bare disabled attribute as disabled="".
         EXPECT_EQ(dataString(reply),
                   "<button id=\"off\" type=\"button\" disabled=\"\">Later</button>");
       }},
      {"check-element",
       "checkbox \"Remember me\"",
       {{"type", "all"}},
       [](const json::object& reply) {
         // Compared as text, so the order of the keys counts as well as their values.
         EXPECT_EQ(writeJson(reply.at("data")),
                   R"({"exists":true,"visible":true,"enabled":true,"selected":true,"count":1})");
       }},
      {"get-element-attributes",
       "textbox \"Password\"",
       {{"attributes", "id, type, prop_value"}},
       [](const json::object& reply) {
         // The request names id, type, prop_value, with a space after each comma, and the reply
         // has prop_value before type: the keys don't follow the order asked for. A prop_ name
         // reads the property of the element, here the current value of the field.
         EXPECT_EQ(writeJson(reply.at("data")),
                   R"({"id":"password","prop_value":"secret","type":"password"})");
       }},
      {"extract-table",
       "- table",
       {{"include-headers", "true"}},
       [](const json::object& reply) {
         // The rows are one level deeper than other results, under a second "data". With headers
         // included, each row is an object keyed by the header cells.
         EXPECT_EQ(writeJson(reply.at("data").at("data")), R"([{"Item":"Tea","Price":"4"}])");
       }},
      {"analyze-form",
       "- form",
       {},
       [](const json::object& reply) {
         const auto& fields = reply.at("data").at("fields").as_array();
         // Stops before fields[0] is read from an empty array.
         ASSERT_FALSE(fields.empty());
         EXPECT_EQ(fields[0].at("name").as_string(), "email");
       }},
      {"get-partial-accessibility-tree",
       "button \"More\"",
       {{"fetch-relatives", "false"}},
       [](const json::object& reply) {
         const auto& nodes = reply.at("data").at("nodes").as_array();
         // With fetch-relatives off the reply has to be the one node of the ref, without ancestors
         // or children.
         ASSERT_EQ(nodes.size(), 1u);
         EXPECT_EQ(nodes[0].at("name").at("value").as_string(), "More");
       }},
      {"screenshot-element",
       "clickable \"A clickable card\"",
       {{"output", shot}},
       [&](const json::object&) { EXPECT_GT(fs::file_size(shot), 0u); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Each ref is looked up in the outline taken at the start, not in a new snapshot. The loop
    // variable is a non-const reference because the case's own params are completed here.
    c.params["ref"] = refOf(outline, c.line);
    json::object reply = tab.run(c.action, c.params);
    // errorOf gives "" for a success. This has to stop the test, because the checks read "data",
    // which a failed reply may not have.
    ASSERT_EQ(errorOf(reply), "");
    c.check(reply);
  }
  fs::remove(shot);
}

// An option chosen by its value, where no option's text holds it: the value is set on the
// element of the ref itself.
TEST(Refs, SelectElementSetsTheValueOnTheElementOfTheRef) {
  Tab tab;
  tab.load(pages().url("/forms-fields.html"));
  std::string ref = refOf(tab.run("snapshot", {{"max-chars", "0"}}), "combobox");
  ASSERT_EQ(errorOf(tab.run("select-element", {{"ref", ref}, {"value", "c"}})), "");
  // querySelector takes the first select of the page, and the ref above was looked up by role
  // alone, so both have to mean the same element.
  EXPECT_EQ(tab.eval("document.querySelector('select').value"), "c");
}

// Clicks, reads and input through refs of buttons in a same-origin and in a cross-origin
// (out-of-process) iframe, from the top document's context.
TEST(Refs, RefsReachIntoIframesOfBothKinds) {
  // Everything up to switch-iframe runs with the top document as the context, so a ref alone has
  // to find the right frame.
  Tab tab;
  json::object outline = openFixture(tab);
  auto [same, cross] = countButtons(outline);
  std::string frames[] = {refOf(outline, "- iframe"), ""};
  {
    // The second iframe line.
    std::string text(outline.at("data").at("text").as_string());
    // The same cut as in countButtons: the text from the second match on, wrapped as a reply,
    // makes the second iframe the first one found.
    size_t second = text.find("- iframe", text.find("- iframe") + 1);
    frames[1] = refOf(json::object{{"data", {{"text", text.substr(second)}}}, {"success", true}},
                      "- iframe");
  }
  // The same-origin entry is at index 0 here and in frames, so one index picks a button together
  // with the iframe that holds it.
  const std::string buttons[] = {same, cross};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "same-origin" : "cross-origin");
    const std::string& ref = buttons[i];
    // The onclick in this markup is the counter used below: it starts from undefined and counts in
    // the window of the iframe's own document.
    EXPECT_EQ(
        dataString(tab.run("get-element", {{"ref", ref}})),
        "<button id=\"b\" onclick=\"window.clicks = (window.clicks || 0) + 1\">count</button>");
    ASSERT_EQ(errorOf(tab.run("click-element", {{"ref", ref}})), "");
    ASSERT_EQ(errorOf(tab.run("modifier-click", {{"ref", ref}, {"modifiers", "shift"}})), "");
    // Hovering must not click: the count checked below allows for click-element and modifier-click
    // and nothing more.
    ASSERT_EQ(errorOf(tab.run("hover", {{"ref", ref}})), "");
    auto attributes =
        tab.run("get-element-attributes", {{"ref", ref}, {"attributes", "id, prop_tagName"}});
    ASSERT_EQ(errorOf(attributes), "");
    // tagName is upper case for an HTML element, whatever the case in the source.
    EXPECT_EQ(writeJson(attributes.at("data")), R"({"id":"b","prop_tagName":"BUTTON"})");
    auto tree =
        tab.run("get-partial-accessibility-tree", {{"ref", ref}, {"fetch-relatives", "false"}});
    ASSERT_EQ(errorOf(tree), "");
    ASSERT_EQ(tree.at("data").at("nodes").as_array().size(), 1u);
    EXPECT_EQ(tree.at("data").at("nodes").as_array()[0].at("name").at("value").as_string(),
              "count");
    // The click's focus is seen in the button's own document.
    auto focused = tab.run("check-element", {{"ref", ref}, {"type", "focused"}});
    EXPECT_EQ(writeJson(focused.at("data")), R"({"exists":true,"focused":true,"count":1})");

    // Into the iframe by its ref: the clicks landed there, and only there.
    ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"ref", frames[i]}})), "");
    // Both iframes show the same button, so the query string of their URLs tells which one the
    // context is now in.
    EXPECT_EQ(tab.eval("location.search"), i == 0 ? "?same" : "?cross");
    // click-element takes the counter from undefined to 1 and modifier-click takes it to 2.
    EXPECT_EQ(tab.eval("String(window.clicks)"), "2");
    // Back to the top document before the next round, whose commands must not start from inside
    // this iframe. It also lets the next line read the top window, where no click may have been
    // counted.
    ASSERT_EQ(errorOf(tab.run("switch-main")), "");
    EXPECT_EQ(tab.eval("String(window.clicks)"), "undefined");
  }
  // A ref of an element that is no iframe gives a context whose commands fail.
  ASSERT_EQ(errorOf(tab.run("switch-iframe", {{"ref", same}})), "");
  // switch-iframe itself succeeded on the button; the error comes from the first command that
  // needs the context. The message has to name the ref that was given.
  EXPECT_NE(errorOf(tab.run("eval-js", {{"code", "1"}}))
                .find("the element of ref " + same + " is not an iframe"),
            std::string::npos);
  // The failing context stays chosen until it is left, and leaving it has to work even though the
  // commands in it fail.
  ASSERT_EQ(errorOf(tab.run("switch-main")), "");
}

TEST(Refs, ARefReachesIntoAnOpenShadowRoot) {
  Tab tab;
  json::object outline = openFixture(tab);
  std::string ref = refOf(outline, "button \"Shadow button\"");
  // The handlers are set from script, through shadowRoot, which is non-null here because the root
  // is open. The final 1 gives the script a plain value to return in place of a function.
  tab.eval(
      "const inner = document.getElementById('fancy').shadowRoot.getElementById('inner');"
      "inner.onclick = () => { window.shadowClicks = (window.shadowClicks || 0) + 1; };"
      "inner.ondblclick = () => { window.shadowDoubles = (window.shadowDoubles || 0) + 1; }; 1");
  EXPECT_EQ(dataString(tab.run("get-element", {{"ref", ref}})),
            "<button id=\"inner\">Shadow button</button>");
  ASSERT_EQ(errorOf(tab.run("click-element", {{"ref", ref}})), "");
  // Read before the double click, which fires click events of its own and would raise this
  // counter.
  EXPECT_EQ(tab.eval("String(window.shadowClicks)"), "1");
  ASSERT_EQ(errorOf(tab.run("double-click", {{"ref", ref}})), "");
  EXPECT_EQ(tab.eval("String(window.shadowDoubles)"), "1");
  // Focused in its shadow root, where the document sees only the host.
  auto focused = tab.run("check-element", {{"ref", ref}, {"type", "focused"}});
  EXPECT_EQ(writeJson(focused.at("data")), R"({"exists":true,"focused":true,"count":1})");
}

TEST(Refs, DragsTakeRefsForSourceAndTarget) {
  Tab tab;
  tab.load(pages().url("/refs-drag.html"));
  json::object outline = tab.run("snapshot", {{"max-chars", "0"}});
  std::string knob = refOf(outline, "slider \"Knob\"");
  std::string card = refOf(outline, "\"Card\"");
  std::string bin = refOf(outline, "\"Bin\"");
  // Reads the inline style, which shows where the page's own drag code put the knob, whatever the
  // reply says.
  auto knobLeft = [&] { return tab.eval("document.getElementById('knob').style.left"); };

  ASSERT_EQ(errorOf(tab.run("drag-and-drop-offset",
                            {{"source-ref", knob}, {"offset-x", "200"}, {"offset-y", "0"}})),
            "");
  // The offset is a distance from where the knob is: 200 to the right gives 200px.
  EXPECT_EQ(knobLeft(), "200px");
  ASSERT_EQ(errorOf(tab.run("drag-and-drop-coordinates",
                            {{"source-ref", knob}, {"target-x", "160"}, {"target-y", "310"}})),
            "");
  // Here the target is a point in the page and not a distance. The same ref picks the knob up
  // where the first drag left it, at 200px, and the drop at x 160 brings it back to 50px.
  EXPECT_EQ(knobLeft(), "50px");

  ASSERT_EQ(errorOf(tab.run("drag-and-drop", {{"source-ref", card}, {"target-ref", bin}})), "");
  // The page adds to window.seen as events arrive, so the exact list also rules out a second
  // dragstart or drop.
  EXPECT_EQ(tab.eval("window.seen.join(',')"), "dragstart,drop card");
  // A ref and a selector mix.
  ASSERT_EQ(errorOf(tab.run("drag-and-drop", {{"source", "#card"}, {"target-ref", bin}})), "");
  // The list has grown by the same two entries, so the drag by selector and ref ran just like the
  // one by two refs.
  EXPECT_EQ(tab.eval("window.seen.join(',')"), "dragstart,drop card,dragstart,drop card");
}

// Every element action, given a ref whose element has gone: the ref's own error, unwrapped,
// with the kind its action declares.
void expectStaleEverywhere(const Tab& tab, const std::string& ref, const std::string& why) {
  // Compared with the whole error, so a prefix added by an action makes its case fail.
  const std::string stale = "ref " + ref + " is stale: " + why;
  // The other parameters are filled in so that the stale ref is what gets reported. drag-and-drop
  // is there twice, with the ref once as source and once as target, the other end being #go.
  struct Case {
    std::string action;
    Params params;
  } cases[] = {
      {"get-element", {{"ref", ref}}},
      {"click-element", {{"ref", ref}}},
      {"fill-form", {{"ref", ref}, {"value", "x"}}},
      {"select-element", {{"ref", ref}, {"value", "x"}}},
      {"upload-file", {{"ref", ref}, {"file", "/tmp/none"}}},
      {"submit-form", {{"ref", ref}}},
      {"analyze-form", {{"ref", ref}}},
      {"check-element", {{"ref", ref}, {"type", "exists"}}},
      {"get-element-attributes", {{"ref", ref}, {"attributes", "id"}}},
      {"extract-table", {{"ref", ref}}},
      {"screenshot-element", {{"ref", ref}, {"output", "/tmp/brovik-never.png"}}},
      {"get-partial-accessibility-tree", {{"ref", ref}}},
      {"switch-iframe", {{"ref", ref}}},
      {"hover", {{"ref", ref}}},
      {"right-click", {{"ref", ref}}},
      {"double-click", {{"ref", ref}}},
      {"middle-click", {{"ref", ref}}},
      {"modifier-click", {{"ref", ref}, {"modifiers", "ctrl"}}},
      {"drag-and-drop", {{"source-ref", ref}, {"target", "#go"}}},
      {"drag-and-drop", {{"source", "#go"}, {"target-ref", ref}}},
      {"drag-and-drop-coordinates", {{"source-ref", ref}, {"target-x", "1"}, {"target-y", "1"}}},
      {"drag-and-drop-offset", {{"source-ref", ref}, {"offset-x", "1"}, {"offset-y", "1"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.action);
    // post() adds no tab by itself, so the tab is named here.
    c.params["tab"] = tab.id();
    Failure failed = post(c.action, c.params);
    // These checks don't stop the loop, so one run shows each action that answers differently.
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, stale);
    EXPECT_EQ(failed.kind, "stale-ref");
    // Looks the message up among the errors declared for the action, which ties the declaration to
    // what the daemon really sends.
    EXPECT_EQ(test_support::declaredKind(c.action, failed.error), "stale-ref");
  }
}

TEST(Refs, AReplacedElementLeavesItsRefStaleAndItsLookAlikeUntouched) {
  Tab tab;
  json::object outline = openFixture(tab);
  std::string ref = refOf(outline, "button \"Sign in\"");
  // An identical button in the same place, with the same click counter.
  tab.eval("const b = document.getElementById('go'); b.outerHTML = b.outerHTML; 1");
  // Makes sure that the look-alike is there with the same id and text; a search by either would
  // find it, and the tests below would mean little without it.
  ASSERT_EQ(tab.eval("String(document.getElementById('go').textContent)"), "Sign in");
  Failure click = post("click-element", {{"tab", tab.id()}, {"ref", ref}});
  EXPECT_EQ(click.error, "ref " + ref + " is stale: its element is no longer in the page");
  EXPECT_EQ(click.kind, "stale-ref");
  // The new button has the same counter, so "undefined" means that no click reached it.
  EXPECT_EQ(tab.eval("String(window.clicks)"), "undefined");
  expectStaleEverywhere(tab, ref, "its element is no longer in the page");
  // Checked again because the list includes several clicking actions, all given the old ref.
  EXPECT_EQ(tab.eval("String(window.clicks)"), "undefined");

  // A new snapshot names the new button with a new ref, which works.
  std::string fresh = refOf(tab.run("snapshot", {{"max-chars", "0"}}), "button \"Sign in\"");
  // The new button looks the same as the old one, yet it must not take over its ref.
  EXPECT_NE(fresh, ref);
  ASSERT_EQ(errorOf(tab.run("click-element", {{"ref", fresh}})), "");
  // This is the first click to arrive: 1, not more, again shows that the stale refs clicked
  // nothing.
  EXPECT_EQ(tab.eval("String(window.clicks)"), "1");
}

TEST(Refs, ANavigationLeavesTheOldDocumentsRefsStale) {
  Tab tab;
  json::object outline = openFixture(tab);
  std::string button = refOf(outline, "button \"Sign in\"");
  auto [same, cross] = countButtons(outline);
  // The new outline is dropped on purpose: the refs used below are those from the first load.
  openFixture(tab);  // the same URL again: a new document with the same elements
  for (const std::string& ref : {button, same, cross}) {
    SCOPED_TRACE(ref);
    Failure click = post("click-element", {{"tab", tab.id()}, {"ref", ref}});
    EXPECT_EQ(click.kind, "stale-ref");
    // Checks the beginning of the message and not the reason, for the top document's button and
    // for those in the two iframes, which went away with their parent page.
    EXPECT_NE(click.error.find("ref " + ref + " is stale: "), std::string::npos) << click.error;
  }
  // Read in the new document, whose Sign in button has the same look as the old one and must not
  // have been clicked.
  EXPECT_EQ(tab.eval("String(window.clicks)"), "undefined");
  expectStaleEverywhere(tab, button, "its document was replaced (the frame navigated or reloaded)");
}

TEST(Refs, ASelectorAndARefTogetherAreRefusedBeforeAnyWork) {
  Tab tab;
  json::object outline = openFixture(tab);
  std::string ref = refOf(outline, "button \"Sign in\"");
  // In the cases with both, the selector and the ref are each valid alone, so the refusal can come
  // from nothing but the pair. The last two give a ref alone: "go" isn't of the form e and a
  // number, while e999999 is but was never given out.
  struct Case {
    std::string action;
    Params params;
    std::string error;
  } cases[] = {
      {"click-element", {{"selector", "#go"}, {"ref", ref}}, "give selector or ref, not both"},
      {"hover", {{"selector", "#go"}, {"ref", ref}}, "give selector or ref, not both"},
      {"check-element",
       {{"selector", "#go"}, {"ref", ref}, {"type", "exists"}},
       "give selector or ref, not both"},
      {"drag-and-drop",
       {{"source", "#go"}, {"source-ref", ref}, {"target", "#email"}},
       "give source or source-ref, not both"},
      {"drag-and-drop",
       {{"source", "#go"}, {"target", "#email"}, {"target-ref", ref}},
       "give target or target-ref, not both"},
      {"click-element",
       {{"ref", "go"}},
       "invalid ref 'go': a ref is e and a number, as a snapshot gives it (e14)"},
      {"click-element",
       {{"ref", "e999999"}},
       "ref e999999 is stale: no snapshot of this tab gave it"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.error);
    c.params["tab"] = tab.id();
    Failure failed = post(c.action, c.params);
    EXPECT_EQ(failed.error, c.error);
    // The kind is looked up and not written out, as the cases don't share one: a malformed call
    // and a stale ref are different errors.
    EXPECT_EQ(failed.kind, test_support::declaredKind(c.action, c.error));
  }
  // Both #go and the ref are the Sign in button, so a click before the refusal would show here.
  EXPECT_EQ(tab.eval("String(window.clicks)"), "undefined");
}

}  // namespace
}  // namespace brovik::e2e
