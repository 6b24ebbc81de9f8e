// JavaScript dialogs: handle-dialog answers the open one, dialog-policy sets how a tab (or
// every tab) answers them, get-dialogs lists the open one and those that closed. The tracker
// of each tab (cdp/tracker) follows them and fails the tab's commands while one waits.
#include <boost/json.hpp>

#include "daemon/base/file_util.h"
#include "daemon/cdp/dialog.h"
#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

namespace json = boost::json;

namespace {

// The tab's tracker; neither the registry nor the current tab changes (a tab that close-tab
// left open because of its leave-page prompt is no longer registered). A tab with an open
// dialog is what these actions are for, so this never refuses one.
Result<std::shared_ptr<cdp::PageTracker>> trackerOf(Daemon& d, const Params& p) {
  // The tab parameter decides which tab is meant, or the current tab when it is empty. A failure
  // here, such as no current tab, goes back to the client with its own error before the registry
  // is touched.
  auto id = d.getTabID(p);
  if (!id) return fail(id.error());
  std::optional<cdp::Page> page;
  {
    // The inner block ends the lock's life once the lookup is done, so findPageByID below and
    // everything the handlers do later run without holding the registry. Widening the scope would
    // keep the registry locked during that search.
    TabRegistry& registry = d.tabRegistry();
    auto lock = registry.lock();
    page = registry.registered(lock, p.session(), *id);
  }
  // A tab the registry doesn't know is still looked up by its ID, so a tab that was unregistered
  // but stayed open because of a leave-page prompt can have that prompt answered. The page found
  // is used for this call only and isn't added to the registry here.
  if (!page) {
    auto found = d.findPageByID(*id);
    if (!found) return fail(found.error());
    page = std::move(*found);
  }
  // A page can be found and still have no tracker. The handlers dereference the returned pointer
  // after checking only the Result, so a null tracker has to become an error here.
  if (!page->state()->tracker) return failf("tab {} is not followed", *id);
  // Returns a shared owner, so the tracker stays alive for the handler although the local page is
  // destroyed on return.
  return page->state()->tracker;
}

// Finds the tracker, has it answer the open dialog within the timeout, and replies with the record
// of the dialog that closed. The tracker lookup comes before runAction, so the timeout covers the
// answer but not the lookup.
Result<Data> handleDialog(Daemon& d, const Params& p) {
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  // The label opens the messages listed under this action's errors ("answering the dialog timed
  // out after <n> seconds"), so a change to it must be made there too. The lambda borrows tracker
  // and p by reference, which is fine because its result is needed before this function goes on.
  auto closed =
      runAction(p.integer("timeout"), "answering the dialog", [&](const cdp::Deadline& deadline) {
        return (*tracker)->answerDialog(p.flag("accept"), p.str("prompt-text"), deadline);
      });
  if (!closed) return fail(closed.error());
  return Data(json::value(cdp::closedDialogRecord(*closed)));
}

// Checks the policy first, then takes one of two paths: the browser client for every tab, or the
// tracker of a single tab. Each rejection happens before anything is set, so a failed call leaves
// the policies as they were.
Result<Data> dialogPolicy(Daemon& d, const Params& p) {
  // An empty policy counts as "keep", the same default the parameter declares below. The error
  // message can therefore quote the raw parameter, since an empty one doesn't reach it unless
  // "keep" itself fails to parse.
  auto policy = cdp::parsePolicy(p.str("policy").empty() ? "keep" : p.str("policy"));
  if (!policy)
    return failf(ErrorKind::invalidArgument,
                 "unknown dialog policy \"{}\": keep, accept or dismiss", p.str("policy"));
  // The text travels with whichever policy was given; "keep" or "dismiss" with a prompt text isn't
  // rejected.
  cdp::DialogAnswering answering{*policy, p.str("prompt-text")};
  // Handled before trackerOf, so setting the policy for every tab works even when there is no
  // current tab. With all "true" and a tab ID given, the call fails with invalidArgument rather
  // than choosing between them.
  if (p.flag("all")) {
    if (!p.str("tab").empty()) return fail(ErrorKind::invalidArgument, "give tab or all, not both");
    d.browserClient().setDialogAnswering(answering);
    return Data();
  }
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  (*tracker)->setDialogAnswering(answering);
  // An empty Data means the reply carries no data key, just {"success":true}.
  return Data();
}

// Reads the tab's state from its tracker and changes nothing. The keys written here must match the
// fields of the TabDialogs record declared below.
Result<Data> getDialogs(Daemon& d, const Params& p) {
  auto tracker = trackerOf(d, p);
  if (!tracker) return fail(tracker.error());
  auto answering = (*tracker)->dialogAnswering();
  json::object out{{"policy", cdp::policyName(answering.policy)},
                   {"prompt_text", answering.promptText}};
  // The key is added only while a dialog is open, so a client tests for its presence rather than
  // for null. The record declares it as one that may be left out.
  if (auto open = (*tracker)->openDialog()) out["open"] = cdp::dialogRecord(*open);
  // Built as an array even when nothing has closed, so the reply holds [] and not null. The
  // tracker's order is kept.
  json::array closed;
  for (const auto& dialog : (*tracker)->closedDialogs())
    closed.push_back(cdp::closedDialogRecord(dialog));
  out["closed"] = std::move(closed);
  return Data(json::value(std::move(out)));
}

// Shared by the Dialog record and, through closedFields, by ClosedDialog, so a field added here
// appears in both. It is built during static initialization, so registerDialogActions must not be
// called from another file's static initializer, which could run first.
const std::vector<FieldDecl> kDialogFields = {
    {"type", "string", false, R"md("alert", "confirm", "prompt" or "beforeunload")md"},
    {"message", "string", false, R"md(the dialog's text; "" for a leave-page prompt)md"},
    {"url", "string", false, "the address of the document that opened it"},
    {"default_prompt", "string", false, R"md(a prompt's default text, else "")md"},
    {"frame", "string", false, "the ID of the frame that opened it (an iframe's too)"},
    {"opened", "string", false, "when the daemon saw it open: RFC 3339 with a fraction"}};

// Copies the six fields of an open dialog and appends four about its closing, ten in all, in the
// order the handle-dialog example shows them.
std::vector<FieldDecl> closedFields() {
  std::vector<FieldDecl> fields = kDialogFields;
  fields.push_back({"accepted", "boolean", false, "whether it was accepted (OK) or dismissed"});
  fields.push_back({"prompt_text", "string", false, R"md(the text a prompt returned, else "")md"});
  fields.push_back(
      {"handled_by", "string", false,
       R"md("policy" (the tab's dialog policy), "client" (`handle-dialog`) or "browser" (closed otherwise, as by a navigation))md"});
  fields.push_back({"closed", "string", false, "when it closed: RFC 3339 with a fraction"});
  return fields;
}

// Keeps the parameter's name the same for both actions that read "prompt-text", while each
// describes what the text does in its own case.
ParamDecl promptTextParam(std::string description) {
  return {.name = "prompt-text", .description = std::move(description)};
}

}  // namespace

// Declares the three records and then the three actions, each with its handler. Records refer to
// each other by name in plain strings ("Dialog", "list<ClosedDialog>"), and handlers read
// parameters by name too, so renaming either means changing every place that spells it.
void registerDialogActions(ActionTable& table) {
  table.addRecord({.name = "Dialog",
                   .description = "A JavaScript dialog that is open on a tab.",
                   .fields = kDialogFields});
  table.addRecord({.name = "ClosedDialog",
                   .description = "A JavaScript dialog after it closed: a `Dialog`'s keys and "
                                  "how it was answered.",
                   .fields = closedFields()});
  table.addRecord(
      {.name = "TabDialogs",
       .description = "A tab's dialog policy, its open dialog and those that closed.",
       .fields = {
           {"policy", "string", false, R"md("keep", "accept" or "dismiss")md"},
           {"prompt_text", "string", false,
            R"md(the text the policy gives a prompt it accepts; "" for the prompt's default)md"},
           {"open", "Dialog", true, "the dialog open now; left out when none is"},
           {"closed", "list<ClosedDialog>", false,
            "the last 100 dialogs that closed, oldest first; [] when none"}}});
  // The "accept" default of "true" means a call without parameters accepts the dialog on the
  // current tab; dismissing needs an explicit "false".
  table.add(
      {.name = "handle-dialog",
       .area = "dialogs",
       .summary = "Answers the JavaScript dialog open on the tab.",
       .description =
           "Accepts (OK) or dismisses (Cancel) the alert, confirm, prompt or leave-page prompt "
           "open on the tab, whichever frame opened it, and waits until the browser reports it "
           "closed, so the next command finds the tab free. Accepting a leave-page prompt lets "
           "the close or navigation that raised it go on. Neither the registry nor the current tab "
           "changes.",
       .tab = TabUse::idOnly,
       .params = {tabParam(),
                  {.name = "accept",
                   .kind = ParamKind::flag,
                   .defaultValue = "true",
                   .description = R"md("false" dismisses the dialog)md"},
                  promptTextParam("the text an accepted prompt returns; empty gives the prompt's "
                                  "default text"),
                  timeoutParam("seconds allowed for the answer")},
       .reply = {.type = "ClosedDialog",
                 .note = "The [`ClosedDialog`](#record-closeddialog) it answered.",
                 .records = {"ClosedDialog", "Dialog"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab},
                  {"no dialog is open on the tab", ErrorKind::noDialog},
                  {"answering the dialog: <cause>", ErrorKind::protocol},
                  {"answering the dialog timed out after <n> seconds", ErrorKind::timedOut}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"handle-dialog","params":{"accept":"true","prompt-text":"Ada"}}'
# {"success":true,"data":{"type":"prompt","message":"Your name?","url":"http://127.0.0.1:8000/","default_prompt":"","frame":"6C3F...","opened":"2027-01-02T19:00:01.120Z","accepted":true,"prompt_text":"Ada","handled_by":"client","closed":"2027-01-02T19:00:03.402Z"}})md"},
      handleDialog);
  // The policy names stand in the choices, the descriptions and the handler's error text, and
  // parsePolicy must understand them as well, so a new policy has to be added to all of these.
  table.add(
      {.name = "dialog-policy",
       .area = "dialogs",
       .summary = "Sets how the tab, or every tab, answers its JavaScript dialogs.",
       .description =
           R"md(Under `keep` (every tab's policy at the start) a dialog stays open until `handle-dialog` answers it, and meanwhile every command that needs the tab's page fails at once with kind `dialog-open`. Under `accept` or `dismiss` the daemon answers each dialog as it opens, without a round trip to the client, and lists it in `get-dialogs`. A leave-page prompt follows the same policy: under `accept` the `close-tab` or `load-url` that raised it goes on, under `dismiss` it fails with kind `leave-cancelled` and the page stays. The policy applies to dialogs that open from then on; one already open still waits for `handle-dialog`. With `all` "true" it applies to every tab the daemon follows and to those it attaches later, replacing each tab's own.)md",
       .tab = TabUse::idOnly,
       .params = {tabParam("tab ID; empty means the current tab (or, with `all`, no tab)"),
                  {.name = "all",
                   .kind = ParamKind::flag,
                   .defaultValue = "false",
                   .description = R"md("true" sets the policy of every tab, now and later)md"},
                  {.name = "policy",
                   .kind = ParamKind::choice,
                   .defaultValue = "keep",
                   .description = R"md("keep", "accept" or "dismiss" (exact))md",
                   .choices = {"keep", "accept", "dismiss"}},
                  promptTextParam("the text a prompt returns when the policy accepts it; empty "
                                  "gives the prompt's default text")},
       .reply = {.type = "none", .note = "None."},
       .errors = {{"unknown dialog policy \"<policy>\": keep, accept or dismiss",
                   ErrorKind::invalidArgument},
                  {"give tab or all, not both", ErrorKind::invalidArgument},
                  {"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"dialog-policy","params":{"all":"true","policy":"accept"}}'
# {"success":true})md"},
      dialogPolicy);
  // The reply lists all three records because TabDialogs nests the other two: Dialog under "open"
  // and ClosedDialog under "closed".
  table.add(
      {.name = "get-dialogs",
       .area = "dialogs",
       .summary = "The tab's dialog policy, its open dialog and the dialogs that closed.",
       .description = "The tab's dialog policy, the dialog open on it (if any) and the last 100 "
                      "that closed, however they were answered. Works while a dialog is open; "
                      "neither the registry nor the current tab changes.",
       .tab = TabUse::idOnly,
       .params = {tabParam()},
       .reply = {.type = "TabDialogs",
                 .note = "A [`TabDialogs`](#record-tabdialogs).",
                 .records = {"TabDialogs", "Dialog", "ClosedDialog"}},
       .errors = {{"no current tab available, please open a tab first", ErrorKind::noSuchTab},
                  {"tab not found: <tab>", ErrorKind::noSuchTab}},
       .example =
           R"md(curl -s localhost:8989/command -d '{"action":"get-dialogs"}'
# {"success":true,"data":{"policy":"keep","prompt_text":"","open":{"type":"confirm","message":"Leave?","url":"http://127.0.0.1:8000/","default_prompt":"","frame":"6C3F...","opened":"2027-01-02T19:00:01.120Z"},"closed":[]}})md"},
      getDialogs);
}

}  // namespace brovik
