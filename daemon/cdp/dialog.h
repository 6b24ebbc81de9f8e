#pragma once

// JavaScript dialogs of a tab (alert, confirm, prompt, and the leave-page prompt of a
// beforeunload handler): what one is, how the tab answers them, and the texts of the failures
// they cause.

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik::cdp {

// How a tab answers its dialogs: `keep` leaves each open for the client (handle-dialog) and
// every command on the tab fails at once meanwhile; `accept` and `dismiss` answer each as it
// opens.
enum class DialogPolicy { keep, accept, dismiss };

struct DialogAnswering {
  DialogPolicy policy = DialogPolicy::keep;
  // The text a prompt gets when accepted; empty gives the prompt's own default.
  std::string promptText;
};

inline std::string_view policyName(DialogPolicy policy) {
  switch (policy) {
    case DialogPolicy::accept:
      return "accept";
    case DialogPolicy::dismiss:
      return "dismiss";
    case DialogPolicy::keep:
      break;
  }
  return "keep";
}

inline std::optional<DialogPolicy> parsePolicy(std::string_view name) {
  for (auto policy : {DialogPolicy::keep, DialogPolicy::accept, DialogPolicy::dismiss})
    if (policyName(policy) == name) return policy;
  return std::nullopt;
}

// One dialog as the browser announced it (Page.javascriptDialogOpening).
struct Dialog {
  uint64_t seq = 0;  // counts the tab's dialogs, from 1
  std::string type;  // alert, confirm, prompt or beforeunload
  std::string message;
  std::string url;  // of the document that opened it
  std::string defaultPrompt;
  std::string frameId;
  std::string sessionId;  // the session that announced it and takes its answer
  std::chrono::system_clock::time_point opened;
  bool byPolicy = false;  // the tab's policy answers it; nothing waits for the client
};

// A dialog after it closed.
struct ClosedDialog {
  Dialog dialog;
  bool accepted = false;
  std::string userInput;  // a prompt's text
  // "policy", "client" (handle-dialog) or "browser" (closed by the page's navigation, say)
  std::string handledBy;
  std::chrono::system_clock::time_point closed;
};

// What a failure on a tab with an open dialog says: its type and message, and the way out.
inline Error dialogOpenError(const Dialog& dialog) {
  if (dialog.type == "beforeunload")
    return Error{
        "a beforeunload dialog is open on the tab: the page asks to confirm leaving it (answer it "
        "with handle-dialog)",
        ErrorKind::dialogOpen};
  std::string_view article = dialog.type == "alert" ? "an" : "a";
  return Error{fmt::format("{} {} dialog is open on the tab: \"{}\" (answer it with handle-dialog)",
                           article, dialog.type, dialog.message),
               ErrorKind::dialogOpen};
}

// The dialog's own text out of a failure that wrapped it ("failed to ...: a confirm dialog is
// open on the tab: ..."): a command meeting a dialog says only that.
inline std::string_view dialogOpenText(std::string_view message) {
  auto marker = message.find(" dialog is open on the tab");
  if (marker == std::string_view::npos) return message;
  auto start = message.rfind(": ", marker);
  return start == std::string_view::npos ? message : message.substr(start + 2);
}

// The records the daemon writes of a dialog (get-dialogs, the event stream).
boost::json::object dialogRecord(const Dialog& dialog);
boost::json::object closedDialogRecord(const ClosedDialog& closed);

}  // namespace brovik::cdp
