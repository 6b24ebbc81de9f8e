// The page-reading actions against raw DevTools calls that compute the same record, on the same
// tab of the same browser, interleaved:
//  - extract-table of a 200x5 table (headers asked for) against one Runtime.evaluate of a page
//    function building headers, rows and data maps;
//  - get-element-attributes "all" against one Runtime.evaluate reading the same 40 values;
//  - extract-text of 1,000 paragraphs against one Runtime.evaluate joining their texts;
//  - screenshot-element (less its 500 ms stability span) against one clipped
//    Page.captureScreenshot of the same box.
//
//   page_reads_latency [daemon-port=8989] [calls=50] [browser-port=9222]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

// Used twice: slept before each raw capture and subtracted from each daemon screenshot time. If it
// differs from the span the action really waits, the screenshot ratio shifts by the difference.
constexpr double kStabilitySpanMs = 500;

// Replaces the whole body. The cells carry surrounding spaces so that trimming is part of the work
// compared, and the box sets only three of the attributes that kRawAttributes asks for: id, class
// and title.
constexpr const char* kBuildPage = R"((() => {
  let html = '<table id="big"><thead><tr>';
  for (let c = 0; c < 5; c++) html += '<th>h' + c + '</th>';
  html += '</tr></thead><tbody>';
  for (let r = 0; r < 200; r++) {
    html += '<tr>';
    for (let c = 0; c < 5; c++) html += '<td> r' + r + 'c' + c + ' </td>';
    html += '</tr>';
  }
  html += '</tbody></table>';
  html += '<div id="box" class="a b" title="t" style="width:300px;height:200px;background:red">box</div>';
  for (let i = 0; i < 1000; i++) html += '<p>paragraph number ' + i + '</p>';
  document.body.innerHTML = html;
  return true;
})())";

// The row selector matches each of the 201 rows once, in document order, so slice(1) drops the
// header row and leaves 200. A missing cell becomes an empty string in `data`.
constexpr const char* kRawTable = R"((() => {
  const table = document.querySelector('#big');
  const text = (e) => e.innerText;
  const headerRow = table.querySelectorAll('thead tr, tr:first-child')[0];
  const headers = Array.from(headerRow.querySelectorAll('th, td'), (c) => text(c).trim());
  const rows = Array.from(table.querySelectorAll('tbody tr, tr')).slice(1)
      .map((r) => Array.from(r.querySelectorAll('td, th'), (c) => text(c).trim()));
  const data = rows.map((r) => Object.fromEntries(headers.map((h, i) => [h, r[i] || ''])));
  return { headers, rows, data, count: rows.length };
})())";

// Asks for 15 attributes, 10 properties and 15 styles, but leaves out attributes that are null. On
// this box 3 + 10 + 15 gives a record of 28 keys.
constexpr const char* kRawAttributes = R"((() => {
  const e = document.querySelector('#box'), s = getComputedStyle(e), out = {};
  for (const n of ['id', 'class', 'name', 'type', 'value', 'href', 'src', 'alt', 'title',
                   'disabled', 'checked', 'selected', 'readonly', 'required', 'placeholder']) {
    const v = e.getAttribute(n);
    if (v !== null) out[n] = v;
  }
  for (const n of ['tagName', 'textContent', 'innerHTML', 'outerHTML', 'offsetWidth',
                   'offsetHeight', 'scrollWidth', 'scrollHeight', 'clientWidth', 'clientHeight'])
    out[n] = e[n];
  for (const n of ['display', 'visibility', 'opacity', 'position', 'top', 'left', 'width',
                   'height', 'margin', 'padding', 'border', 'background-color', 'color',
                   'font-size', 'font-family'])
    out['style_' + n] = s.getPropertyValue(n);
  return out;
})())";

constexpr const char* kRawText = R"((() => {
  const texts = Array.from(document.querySelectorAll('p'), (p) => p.textContent);
  return { text: texts.join('\n'), count: texts.length };
})())";

// Divides the two medians rather than taking the median of per-round ratios. The verdict uses the
// unrounded ratio, so 1.504 against a target of 1.5 prints as 1.50 and MISSED. A miss is only
// printed; the exit code stays 0.
void report(const char* name, const std::vector<double>& daemon, const std::vector<double>& raw,
            double target) {
  double ratio = percentile(daemon, 0.5) / percentile(raw, 0.5);
  std::printf("%-28s daemon p50 %8.3f ms  raw p50 %8.3f ms  ratio %5.2f  (target <= %.1f: %s)\n",
              name, percentile(daemon, 0.5), percentile(raw, 0.5), ratio, target,
              ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int daemonPort = argc > 1 ? std::atoi(argv[1]) : 8989;
  int calls = argc > 2 ? std::atoi(argv[2]) : 50;
  int browserPort = argc > 3 ? std::atoi(argv[3]) : 9222;
  if (calls < 1) die("calls must be at least 1");

  DaemonClient daemon(daemonPort);
  RawDevTools raw(browserPort);

  std::string tab(daemon.command("open-tab", {}).as_string());
  daemon.command("load-url", {{"tab", tab}, {"url", "data:text/html,<body></body>"}});
  std::string session = raw.attach(tab);
  raw.call(session, "Runtime.evaluate", {{"expression", kBuildPage}});
  auto evaluate = [&](const char* expression) {
    // The daemon reads these replies whole, and so does the raw side.
    return raw.callParsed(session, "Runtime.evaluate",
                          {{"expression", expression}, {"returnByValue", true}});
  };

  // The records agree before anything is timed.
  auto table = daemon.command("extract-table",
                              {{"tab", tab}, {"selector", "#big"}, {"include-headers", "true"}});
  if (brovik::writeJson(table) != brovik::writeJson(evaluate(kRawTable).at("result").at("value")))
    die("extract-table and the raw table record differ");
  auto attributes = daemon.command("get-element-attributes",
                                   {{"tab", tab}, {"selector", "#box"}, {"attributes", "all"}});
  json::value rawAttributes = evaluate(kRawAttributes).at("result").at("value");
  if (attributes.as_object().size() != rawAttributes.as_object().size())
    die("get-element-attributes and the raw attribute record differ");
  auto text = daemon.command("extract-text", {{"tab", tab}, {"selector", "p"}});
  if (text.at("text") != evaluate(kRawText).at("result").at("value").at("text"))
    die("extract-text and the raw text differ");

  struct Timed {
    std::vector<double> daemon, raw;
  };
  Timed tables, attrs, texts, shots;
  auto time = [](auto&& work) {
    auto start = Clock::now();
    work();
    return millis(Clock::now() - start);
  };
  // Each pair runs in both orders, alternately, so neither side pays more often for what the
  // call before it left behind (garbage of the big records).
  auto pair = [&](Timed& timed, bool keep, auto&& viaDaemon, auto&& raw, bool daemonFirst) {
    double d = 0, r = 0;
    if (daemonFirst) {
      d = time(viaDaemon);
      r = time(raw);
    } else {
      r = time(raw);
      d = time(viaDaemon);
    }
    if (!keep) return;
    timed.daemon.push_back(d);
    timed.raw.push_back(r);
  };
  for (int i = -5; i < calls; ++i) {  // the first five of each warm up
    bool keep = i >= 0, daemonFirst = i % 2 == 0;
    pair(
        tables, keep,
        [&] {
          daemon.command("extract-table",
                         {{"tab", tab}, {"selector", "#big"}, {"include-headers", "true"}});
        },
        [&] { evaluate(kRawTable); }, daemonFirst);
    pair(
        attrs, keep,
        [&] {
          daemon.command("get-element-attributes",
                         {{"tab", tab}, {"selector", "#box"}, {"attributes", "all"}});
        },
        [&] { evaluate(kRawAttributes); }, daemonFirst);
    pair(
        texts, keep,
        [&] {
          daemon.command("extract-text", {{"tab", tab}, {"selector", "p"}});
        },
        [&] { evaluate(kRawText); }, daemonFirst);
  }
  report("extract-table 200x5", tables.daemon, tables.raw, 1.5);
  report("get-element-attributes all", attrs.daemon, attrs.raw, 1.5);
  report("extract-text 1000 p", texts.daemon, texts.raw, 1.5);

  // The box in view, where both captures find it.
  auto box = evaluate(
      "JSON.stringify((() => { const r = document.querySelector('#box').getBoundingClientRect();"
      " return [r.x + scrollX, r.y + scrollY, r.width, r.height]; })())");
  json::array rect = json::parse(box.at("result").at("value").as_string()).as_array();
  json::object clip{
      {"x", rect[0]}, {"y", rect[1]}, {"width", rect[2]}, {"height", rect[3]}, {"scale", 1}};
  int shotCalls = std::max(10, calls / 2);
  // The daemon writes only regular files; a small one in the temporary directory costs little.
  std::string shotFile =
      (std::filesystem::temp_directory_path() / ("page_reads_" + tab + ".png")).string();
  for (int i = -2; i < shotCalls; ++i) {
    double d = time([&] {
      daemon.command("screenshot-element",
                     {{"tab", tab}, {"selector", "#box"}, {"output", shotFile}});
    });
    // Both captures start from a page that has been still for the span.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kStabilitySpanMs)));
    double r = time([&] {
      raw.call(session, "Page.bringToFront", {});
      raw.callParsed(session, "Page.captureScreenshot", {{"format", "png"}, {"clip", clip}});
    });
    if (i < 0) continue;
    shots.daemon.push_back(d - kStabilitySpanMs);
    shots.raw.push_back(r);
  }
  report("screenshot-element - 500 ms", shots.daemon, shots.raw, 1.2);

  std::filesystem::remove(shotFile);
  raw.call("", "Target.detachFromTarget", {{"sessionId", session}});
  daemon.command("close-tab", {{"tab", tab}});
  return 0;
}
