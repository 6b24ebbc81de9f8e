// The form actions' overhead, against a running brovikd and the same browser in one run, the
// daemon's calls interleaved with raw DevTools calls on the same tab:
//  - fill-form of a 20-character value against a raw sequence (find, focus, select,
//    Input.insertText, the input and change events), and against the same sequence with
//    fill-form's clearing step in it (an empty Input.insertText over the selection, the events,
//    focus again): the second insertion costs about as much as the first;
//  - analyze-form of a 50-field form against one raw Runtime.evaluate of a page function that
//    computes the same record;
//  - interact-multiple of 10 fills, per item, against one fill-form.
//
//   forms_latency [daemon-port=8989] [rounds=100] [browser-port=9222]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "daemon/base/json_writer.h"

namespace {

using namespace bench;

// The name column is 40 wide here and in verdict, so the figures of both kinds of line stand under
// each other. p95 sits beside the median to show the slow tail, which the verdicts leave out.
void report(const char* name, const std::vector<double>& values) {
  std::printf("%-40s p50 %8.3f ms   p95 %8.3f ms   (n=%zu)\n", name, percentile(values, 0.5),
              percentile(values, 0.95), values.size());
}

void verdict(const char* what, double ours, double base, double target) {
  double ratio = ours / base;
  std::printf("%-40s %.2fx (target <= %.2fx) -> %s\n", what, ratio, target,
              ratio <= target ? "met" : "MISSED");
}

// 50 fields of every common kind, labelled, in one form.
std::string bigForm() {
  // Attribute values are left unquoted, which HTML allows as long as none of them holds a space or
  // a quote.
  std::string html = "<form id=big action=/save method=post>";
  // Five kinds in turn give ten fields of each. The count of 50 is checked again on both analyses
  // in main.
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    // Each label refers to f<n>, though only the email inputs carry that as an id. kRawAnalysis
    // compares the label's `for` with the field's name or, failing that, its id, so the named
    // fields get their label too.
    html += "<label for=f" + n + ">Field " + n + "</label>";
    switch (i % 5) {
      case 0:
        html += "<input name=f" + n + " placeholder=p" + n + " required>";
        break;
      case 1:
        // The one kind with an id and no name, so it takes the fallback path of the analysis:
        // field 1 is recorded under the name f1 with the selector #f1.
        html += "<input type=email id=f" + n + " value=v" + n + ">";
        break;
      case 2:
        html += "<textarea name=f" + n + " readonly></textarea>";
        break;
      case 3:
        // The selected option has no value attribute, so the raw record gives it an empty value
        // and the text B.
        html += "<select name=f" + n +
                "><option value=a>A</option><option selected>B</option><option "
                "value=c>C</option></select>";
        break;
      case 4:
        html += "<input type=checkbox name=f" + n + " disabled>";
        break;
    }
  }
  // The raw analysis matches this button as well, but it sets can_submit and skips the field list,
  // so the count stays at 50.
  html += "<button type=submit>Save</button></form>";
  // The fill targets stand after the closing form tag, which keeps them out of the analysis of
  // #big: #target is for the single fills, #t0 to #t9 for the batch.
  html += "<input id=target value=old>";
  for (int i = 0; i < 10; ++i) html += "<input id=t" + std::to_string(i) + ">";
  return html;
}

// The same record as analyze-form, computed in the page by one evaluation.
constexpr const char* kRawAnalysis = R"((() => {
  const form = document.querySelector('#big');
  const text = (el) => {
    switch (el.tagName.toLowerCase()) {
      case 'input': case 'textarea': return el.value || el.placeholder || '';
      case 'select': return Array.from(el.selectedOptions, (o) => o.innerText).join(',');
    }
    return el.innerText;
  };
  const labelFor = (name) => {
    for (const l of form.querySelectorAll('label')) if (l.getAttribute('for') === name) return text(l);
    return '';
  };
  const r = { action: form.getAttribute('action'), method: form.getAttribute('method') || 'GET',
              fields: [], can_submit: false };
  for (const g of ['input', 'textarea', 'select', "button[type='submit']", "input[type='submit']"])
    for (const el of form.querySelectorAll(g)) {
      const a = (n) => el.getAttribute(n);
      const name = a('name') || a('id') || '';
      const type = el.hasAttribute('type') ? a('type') : el.tagName.toLowerCase();
      if (type === 'submit') { r.can_submit = true; r.submit_text = el.hasAttribute('value') ? a('value') : text(el); continue; }
      const f = { name, type, value: a('value') || '', required: el.hasAttribute('required'),
                  disabled: el.hasAttribute('disabled'), readonly: el.hasAttribute('readonly'),
                  selector: a('name') ? `[name='${a('name')}']` : a('id') ? '#' + a('id') : '' };
      if (a('placeholder')) f.placeholder = a('placeholder');
      if (name) { const l = labelFor(name); if (l) f.label = l; }
      if (type === 'select') f.options = Array.from(el.querySelectorAll('option'), (o) => (
          { value: o.getAttribute('value') || '', text: text(o), selected: o.hasAttribute('selected') }));
      r.fields.push(f);
    }
  r.field_count = r.fields.length;
  return r;
})())";

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;
  // atoi gives 0 for text that is no number, so such an argument for rounds ends here too, before
  // a tab is opened.
  if (rounds < 1) die("rounds must be at least 1");

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", "about:blank"}});
  std::string session = raw.attach(tab);
  // Written as a JSON string, the HTML becomes a quoted and escaped JavaScript literal that can be
  // assigned as it is.
  raw.call(
      session, "Runtime.evaluate",
      {{"expression", "document.body.innerHTML = " + brovik::writeJson(json::string(bigForm()))}});
  // Runs `function` in the page with `this` bound to the element behind objectId.
  auto on = [&](const std::string& objectId, const char* function) {
    raw.call(session, "Runtime.callFunctionOn",
             {{"objectId", objectId}, {"functionDeclaration", function}, {"returnByValue", true}});
  };

  const std::string value = "twenty characters ok";  // 20 characters
  const char* events =
      "function() { this.dispatchEvent(new Event('input', { bubbles: true })); "
      "this.dispatchEvent(new Event('change', { bubbles: true })); }";
  // The raw sequence; with `clear` it also deletes the selection by an empty insertion first,
  // as fill-form's clearing step does, so that both do the same browser work.
  auto rawFill = [&](bool clear) {
    auto start = Clock::now();
    // Without returnByValue the reply carries a handle to the element, the objectId that the calls
    // below need.
    auto found = raw.callParsed(session, "Runtime.evaluate",
                                {{"expression", "document.querySelector('#target')"}});
    std::string objectId(found.at("result").at("objectId").as_string());
    on(objectId, "function() { this.focus(); }");
    // The field still holds the text of the fill before. With all of it selected, the insertion
    // replaces it; otherwise the value would grow with each pass.
    on(objectId, "function() { this.select(); }");
    if (clear) {
      raw.call(session, "Input.insertText", {{"text", ""}});
      on(objectId, events);
      on(objectId, "function() { this.focus(); }");
    }
    raw.call(session, "Input.insertText", {{"text", value}});
    on(objectId, events);
    // The clock stops before the handle is released, so the cleanup is not charged to the raw
    // side. Releasing it keeps handles from piling up in the page, two for each pass.
    double took = millis(Clock::now() - start);
    raw.call(session, "Runtime.releaseObject", {{"objectId", objectId}});
    return took;
  };
  std::vector<double> fillDaemon, fillRaw, fillRawClearing;
  for (int i = -10; i < rounds; ++i) {  // the first 10 of each warm up
    auto start = Clock::now();
    daemon.command("fill-form", {{"tab", tab}, {"selector", "#target"}, {"value", value}});
    double ours = millis(Clock::now() - start);
    double base = rawFill(false);
    double clearing = rawFill(true);
    // Warm-up passes are dropped only after all three variants have run, so each variant is
    // equally warm. With rounds=100 the loop makes 110 passes and keeps 100.
    if (i < 0) continue;
    fillDaemon.push_back(ours);
    fillRaw.push_back(base);
    fillRawClearing.push_back(clearing);
  }
  // Reads the field once, after the last clearing raw fill. As each fill writes the same text,
  // this shows that the fills replaced the value and did not append to it.
  auto check = raw.callParsed(
      session, "Runtime.evaluate",
      {{"expression", "document.querySelector('#target').value"}, {"returnByValue", true}});
  if (check.at("result").at("value").as_string() != value) die("the field does not hold the value");

  std::vector<double> analyzeDaemon, analyzeRaw;
  for (int i = -10; i < rounds; ++i) {
    auto start = Clock::now();
    auto record = daemon.command("analyze-form", {{"tab", tab}, {"selector", "#big"}});
    double ours = millis(Clock::now() - start);
    start = Clock::now();
    auto computed = raw.callParsed(session, "Runtime.evaluate",
                                   {{"expression", kRawAnalysis}, {"returnByValue", true}});
    double base = millis(Clock::now() - start);
    // Checked after both clocks have stopped, and in warm-up passes too, so the times compare two
    // analyses that found the same number of fields.
    if (record.at("field_count").to_number<int>() != 50 ||
        computed.at("result").at("value").at("field_count").to_number<int>() != 50)
      die("the analysis did not find 50 fields");
    if (i < 0) continue;
    analyzeDaemon.push_back(ours);
    analyzeRaw.push_back(base);
  }

  json::array fills;
  for (int i = 0; i < 10; ++i)
    fills.push_back(
        json::object{{"selector", "#t" + std::to_string(i)}, {"action", "fill"}, {"value", value}});
  // The list goes to the daemon as a string holding JSON, not as a nested array. It is built once,
  // outside the timed part.
  std::string batch = brovik::writeJson(fills);
  std::vector<double> perItem, single;
  // A pass makes eleven fills, so a quarter of the rounds is enough: 100 gives 26 kept passes
  // after 5 to warm up. The added 1 leaves a sample even when rounds is below 4.
  for (int i = -5; i < rounds / 4 + 1; ++i) {
    auto start = Clock::now();
    auto result = daemon.command("interact-multiple", {{"tab", tab}, {"interactions", batch}});
    // The batch time is shared out over its ten fills: 50 ms for the batch counts as 5 ms an item,
    // comparable with the single fill timed below.
    double ours = millis(Clock::now() - start) / 10;
    if (result.at("success_count").to_number<int>() != 10) die("a batch fill failed");
    start = Clock::now();
    // #t0 was just filled by the batch with the same value, so this fill also meets a field that
    // is not empty.
    daemon.command("fill-form", {{"tab", tab}, {"selector", "#t0"}, {"value", value}});
    double one = millis(Clock::now() - start);
    if (i < 0) continue;
    perItem.push_back(ours);
    single.push_back(one);
  }

  report("fill-form through brovikd", fillDaemon);
  report("raw find, focus, select, insert, events", fillRaw);
  report("raw, with an empty insertion clearing", fillRawClearing);
  verdict("fill-form / raw (p50)", percentile(fillDaemon, 0.5), percentile(fillRaw, 0.5), 1.5);
  verdict("fill-form / raw with clearing (p50)", percentile(fillDaemon, 0.5),
          percentile(fillRawClearing, 0.5), 1.5);
  report("analyze-form (50 fields) through brovikd", analyzeDaemon);
  report("raw Runtime.evaluate of the same record", analyzeRaw);
  verdict("analyze-form / raw (p50)", percentile(analyzeDaemon, 0.5), percentile(analyzeRaw, 0.5),
          2.0);
  report("interact-multiple, per fill of 10", perItem);
  report("fill-form, one", single);
  verdict("per batch item / fill-form (p50)", percentile(perItem, 0.5), percentile(single, 0.5),
          1.5);

  // The raw session is detached while its tab still exists; closing the tab first would end the
  // session with it.
  raw.call("", "Target.detachFromTarget", {{"sessionId", session}});
  daemon.command("close-tab", {{"tab", tab}});
  return 0;
}
