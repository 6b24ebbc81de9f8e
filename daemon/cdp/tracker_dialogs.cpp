// What the tracker does with a tab's JavaScript dialogs: it follows them in every session of the
// tab, answers them by the tab's policy, and while one waits for the client fails the tab's calls
// and waits at once (the renderer under a dialog answers nothing).
#include <boost/json.hpp>

#include "daemon/base/file_util.h"
#include "daemon/base/json_fields.h"
#include "daemon/cdp/tracker.h"

namespace brovik::cdp {

namespace json = boost::json;

namespace {

// The one call a tab's sessions take while a dialog holds the page.
constexpr std::string_view kAnswerMethod = "Page.handleJavaScriptDialog";

// An empty `promptText` stands for the page's own default. Accepting a prompt whose default is
// "Bob" with "" sends accept true and promptText "Bob". Dismissals and dialogs of other types send
// `accept` alone.
json::object answerParams(const Dialog& dialog, bool accept, const std::string& promptText) {
  json::object params{{"accept", accept}};
  if (accept && dialog.type == "prompt")
    params["promptText"] = promptText.empty() ? dialog.defaultPrompt : promptText;
  return params;
}

}  // namespace

// Takes no lock itself, so `mu_` must be held by the caller, as `dialogBlock` and `leaveOutcome`
// do. A dialog the policy is answering does not count as waiting, so calls go on through it.
std::optional<Error> PageTracker::waitingDialog() const {
  if (dialog_ && !dialog_->byPolicy) return dialogOpenError(*dialog_);
  return std::nullopt;
}

// Needs `mu_` held like `waitingDialog`. A closed tab outranks an open dialog as the reason.
std::optional<Error> PageTracker::stopped() const {
  if (closed_) return closed_;
  return waitingDialog();
}

json::object dialogRecord(const Dialog& dialog) {
  return {{"type", dialog.type},     {"message", dialog.message},
          {"url", dialog.url},       {"default_prompt", dialog.defaultPrompt},
          {"frame", dialog.frameId}, {"opened", formatTimeFraction(dialog.opened)}};
}

json::object closedDialogRecord(const ClosedDialog& closed) {
  json::object out = dialogRecord(closed.dialog);
  out["accepted"] = closed.accepted;
  out["prompt_text"] = closed.userInput;
  out["handled_by"] = closed.handledBy;
  out["closed"] = formatTimeFraction(closed.closed);
  return out;
}

// State changes under `mu_`, while the notice, the policy's answer and the blocking of sessions
// happen after it is released, working from copies taken inside.
void PageTracker::onDialogOpening(const std::string& session, const json::object& params) {
  Dialog dialog{.type = stringAt(params, "type"),
                .message = stringAt(params, "message"),
                .url = stringAt(params, "url"),
                .defaultPrompt = stringAt(params, "defaultPrompt"),
                .frameId = stringAt(params, "frameId"),
                .sessionId = session,
                .opened = std::chrono::system_clock::now()};
  DialogAnswering answering;
  std::vector<std::string> block;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Numbers start at 1 and are never reused, so `leaveOutcome` can tell newer dialogs from older
    // ones and `answerDialog` can find its own among the closed.
    dialog.seq = ++dialogSeq_;
    // Who answers is settled here: a later `setDialogAnswering` does not change it for this
    // dialog.
    dialog.byPolicy = answering_.policy != DialogPolicy::keep;
    answering = answering_;
    dialog_ = dialog;
    // Cleared for each dialog, or an answer given to an earlier one would credit this close to the
    // client.
    clientAnswered_ = false;
    if (!dialog.byPolicy) {
      // The renderer under the dialog answers nothing: every session of the tab fails its calls
      // at once instead of at their deadlines, and the waits here end.
      for (const auto& [id, subscription] : sessions_) block.push_back(id);
      // Kept so that the close unblocks exactly the sessions blocked here, even if `sessions_` has
      // changed by then.
      blockedSessions_ = block;
    }
    changed_.notify_all();
  }
  tell({.kind = Notice::Kind::dialogOpened,
        .targetId = rootTarget_,
        .frameId = dialog.frameId,
        .url = dialog.url,
        .dialog = dialog});
  if (dialog.byPolicy) {
    // Answered from here, on the reader thread: send never waits.
    connection_->send(
        session, kAnswerMethod,
        answerParams(dialog, answering.policy == DialogPolicy::accept, answering.promptText));
    return;
  }
  Error why = dialogOpenError(dialog);
  for (const auto& id : block) connection_->block(id, why, {std::string(kAnswerMethod)});
}

void PageTracker::onDialogClosed(const json::object& params) {
  std::vector<std::string> blocked;
  std::optional<ClosedDialog> told;
  {
    std::lock_guard lock(mu_);
    // A close with no dialog on record leaves no history entry and sends no notice.
    if (!dialog_) return;
    ClosedDialog closed{.dialog = std::move(*dialog_),
                        .userInput = stringAt(params, "userInput"),
                        .closed = std::chrono::system_clock::now()};
    // A missing or non-boolean `result` counts as not accepted.
    auto* result = params.if_contains("result");
    closed.accepted = result && result->is_bool() && result->get_bool();
    // The policy comes first, even if a client also tried to answer; "browser" is what remains
    // when neither did.
    closed.handledBy = closed.dialog.byPolicy ? "policy" : clientAnswered_ ? "client" : "browser";
    dialog_.reset();
    told = closed;
    closedDialogs_.push_back(std::move(closed));
    // Drops the oldest record, which `leaveOutcome` and `answerDialog` can then no longer find.
    if (closedDialogs_.size() > kDialogsKept) closedDialogs_.pop_front();
    blocked.swap(blockedSessions_);
    changed_.notify_all();
  }
  for (const auto& session : blocked) connection_->unblock(session);
  if (told)
    tell({.kind = Notice::Kind::dialogClosed,
          .targetId = rootTarget_,
          .frameId = told->dialog.frameId,
          .url = told->dialog.url,
          .closed = told});
}

std::optional<Dialog> PageTracker::openDialog() {
  std::lock_guard lock(mu_);
  return dialog_;
}

std::optional<Error> PageTracker::dialogBlock() {
  std::lock_guard lock(mu_);
  return waitingDialog();
}

std::deque<ClosedDialog> PageTracker::closedDialogs() {
  std::lock_guard lock(mu_);
  return closedDialogs_;
}

DialogAnswering PageTracker::dialogAnswering() {
  std::lock_guard lock(mu_);
  return answering_;
}

// Applies to dialogs that open from now on; one already waiting for the client keeps waiting.
void PageTracker::setDialogAnswering(DialogAnswering answering) {
  std::lock_guard lock(mu_);
  answering_ = std::move(answering);
}

// Read before an action and handed to `leaveOutcome` after it: with a mark of 4, only dialogs
// numbered 5 and up are weighed.
uint64_t PageTracker::dialogMark() {
  std::lock_guard lock(mu_);
  return dialogSeq_;
}

Status PageTracker::leaveOutcome(uint64_t mark) {
  std::lock_guard lock(mu_);
  if (auto why = waitingDialog()) return fail(*why);
  auto dismissedPrompt = [&](const Dialog& dialog) {
    return dialog.seq > mark && dialog.type == "beforeunload";
  };
  // The policy's dismissal may be sent while its close has not been reported yet, so a dialog
  // still open is judged by the current policy. Closed ones are judged by their recorded outcome.
  bool dismissed =
      dialog_ && dismissedPrompt(*dialog_) && answering_.policy == DialogPolicy::dismiss;
  for (const auto& closed : closedDialogs_)
    if (dismissedPrompt(closed.dialog) && closed.handledBy == "policy" && !closed.accepted)
      dismissed = true;
  if (dismissed)
    return fail(ErrorKind::leaveCancelled,
                "the page's leave-page (beforeunload) prompt was dismissed by the tab's dialog "
                "policy, so the page stays");
  return {};
}

Result<ClosedDialog> PageTracker::answerDialog(bool accept, const std::string& promptText,
                                               const Deadline& deadline) {
  Dialog dialog;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(*closed_);
    if (!dialog_) return fail(ErrorKind::noDialog, "no dialog is open on the tab");
    dialog = *dialog_;
    // Set before the call, because the close can arrive before the call returns and
    // `onDialogClosed` reads this flag. The lock is released first, since that handler needs it
    // too.
    clientAnswered_ = true;
  }
  auto answered = connection_->call(dialog.sessionId, kAnswerMethod,
                                    answerParams(dialog, accept, promptText), deadline.bounded());
  if (!answered) return fail(wrap("answering the dialog", answered.error()));
  // The browser reports the close before its answer; waited for all the same, so that the
  // next command finds the tab free.
  std::unique_lock lock(mu_);
  // Searches from the newest. The pointer leads into `closedDialogs_`, so it holds only while
  // `mu_` is locked; the record is copied on return.
  auto closed = [&]() -> const ClosedDialog* {
    for (auto it = closedDialogs_.rbegin(); it != closedDialogs_.rend(); ++it)
      if (it->dialog.seq == dialog.seq) return &*it;
    return nullptr;
  };
  changed_.wait_until(lock, deadline.until(), [&] { return closed_ || closed(); });
  // The record is looked for before `closed_`, so an answer that went through is reported even if
  // the tab closed right after it.
  if (auto* done = closed()) return *done;
  if (closed_) return fail(*closed_);
  return fail(deadlineExceeded());
}

}  // namespace brovik::cdp
