// Documents, devices and history on a real browser: print-pdf writes a PDF that pdftotext reads
// back and refuses bad paper, page ranges and paths; emulate changes what the page sees (its
// viewport, identity, time zone, place, media and network) and keeps it across navigations and
// the daemon's own captures, reset-emulation brings back the attach defaults; reload, go-back
// and go-forward step through documents and same-document entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;
using ParamMap = std::map<std::string, std::string>;

// A command's reply and the kind its failure names.
struct Reply {
  json::object body;
  // Comes from a response header, not from the body; empty when the header is missing.
  std::string kind;
  std::string error() const { return errorOf(body); }
};

// Posts to the daemon directly because the tests need the response headers. Nothing adds a tab
// here, so callers put `tab` into the params themselves.
Reply send(const std::string& action, const ParamMap& params) {
  json::object values;
  for (const auto& [key, value] : params) values[key] = value;
  HttpResult result =
      http("POST", "/command", writeJson(json::object{{"action", action}, {"params", values}}),
           {{"Content-Type", "application/json"}});
  Reply out;
  out.body = json::parse(result.body).as_object();
  auto it = result.headers.find("x-brovik-error-kind");
  out.kind = it == result.headers.end() ? "" : it->second;
  return out;
}

// The standard output of a shell command.
std::string shell(const std::string& line) {
  std::string out;
  // Neither a failed popen nor the command's exit status is reported. A tool that is not installed
  // shows up as empty text, which infoNumber turns into -1 and pageSize into 0 by 0.
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The process id keeps runs side by side apart. Repeated calls return the same directory, and
// create it again if a test has removed it.
std::string scratchDir() {
  std::string dir = "/tmp/brovik-devices-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The number after `label` in what pdfinfo says of the file.
int infoNumber(const std::string& path, const std::string& label) {
  std::string info = shell("pdfinfo " + path);
  auto at = info.find(label);
  // atoi skips the blanks after the label and stops at the line's end, so "Pages:   3" gives 3. A
  // missing label gives -1, which matches no expected count.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
}

// The first page's size in points, as pdfinfo reads it.
std::pair<double, double> pageSize(const std::string& path) {
  std::string info = shell("pdfinfo " + path);
  // The zeros stay if the line is missing or does not parse, and then fail the size comparisons.
  double width = 0, height = 0;
  if (auto at = info.find("Page size:"); at != std::string::npos)
    std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height);
  return {width, height};
}

// The value a promise of the page settles to, as a string.
std::string settled(const Tab& tab, const std::string& promise) {
  // The result is parked on `window` and polled for. The closing 1 makes the eval return a plain
  // value instead of the promise, and the reset at the start removes what an earlier call on the
  // same page left.
  tab.eval("window.settledValue = undefined; Promise.resolve(" + promise +
           ").then(v => { window.settledValue = String(v); }); 1");
  std::string value;
  // "undefined" stands for not settled yet. A promise that rejects never sets the value, so
  // callers map rejections to a value of their own.
  eventually([&] {
    value = tab.eval("String(window.settledValue)");
    return value != "undefined";
  });
  return value;
}

// Each section ends its page, which makes three. The last paragraph follows the third break and
// would need a fourth page if it were printed, so the page count also shows that print styles
// apply.
const char* const kThreePages = R"html(<!doctype html><title>Report</title>
<style>section { break-after: page; } @media print { .screen-only { display: none; } }</style>
<section>Alpha chapter</section><section>Beta chapter</section><section>Gamma chapter</section>
<p class="screen-only">shown on screen only</p>)html";

TEST(Devices, PrintPdfWritesADocumentPdftotextReadsBack) {
  pages().handle("/devices-report.html", [](const std::string&) {
    return FixtureReply{.body = kThreePages};
  });
  Tab tab;
  tab.load(pages().url("/devices-report.html"));
  std::string dir = scratchDir();

  // Each case names the page count and the text expected in or missing from the PDF. The third
  // gives its ranges with blanks and out of order and still selects two pages. The fourth halves
  // the scale, yet keeps three pages because the breaks are forced.
  struct Case {
    ParamMap params;
    int pages;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{}, 3, {"Alpha chapter", "Beta chapter", "Gamma chapter"}, {"shown on screen only"}},
      {{{"page-ranges", "2-3"}}, 2, {"Beta chapter", "Gamma chapter"}, {"Alpha chapter"}},
      {{{"page-ranges", " 3 , 1"}, {"paper", "a4"}, {"landscape", "true"}},
       2, {"Alpha chapter", "Gamma chapter"}, {"Beta chapter"}},
      {{{"paper-width", "4"}, {"paper-height", "6"}, {"margin-top", "0"}, {"scale", "0.5"},
        {"print-background", "true"}},
       3, {"Beta chapter"}, {}},
  };
  // Numbers the files by case, from report-0 on. The size checks after the loop open report-2 and
  // report-3 by name, so reordering the cases means changing them too.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir + "/report-" + std::to_string(n++) + ".pdf";
    ParamMap params = c.params;
    params["output"] = path;
    auto reply = tab.run("print-pdf", params);
    ASSERT_EQ(errorOf(reply), "") << path;
    const auto& data = reply.at("data").as_object();
    EXPECT_EQ(data.at("path").as_string(), path);
    EXPECT_EQ(data.at("size").as_int64(), std::filesystem::file_size(path));
    EXPECT_EQ(data.at("pages").as_int64(), c.pages) << path;
    EXPECT_EQ(readFile(path).substr(0, 5), "%PDF-");
    // The count is checked twice, as the daemon reports it and as pdfinfo reads it from the file,
    // so a wrong count in the reply alone is noticed.
    EXPECT_EQ(infoNumber(path, "Pages:"), c.pages) << path;
    // The closing dash sends the text to standard output, where shell() collects it.
    std::string text = shell("pdftotext " + path + " -");
    for (const auto& word : c.present) EXPECT_NE(text.find(word), std::string::npos) << word;
    for (const auto& word : c.absent) EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
  // The paper's size and direction reach the file: A4 sideways, and 4 by 6 inches.
  auto [width, height] = pageSize(dir + "/report-2.pdf");
  // A4 is 210 by 297 mm, or about 595 by 842 points at 72 to the inch; landscape swaps the two.
  // The tolerance of 2 absorbs rounding.
  EXPECT_NEAR(width, 842, 2);
  EXPECT_NEAR(height, 595, 2);
  std::tie(width, height) = pageSize(dir + "/report-3.pdf");
  // 4 inches times 72 is 288 points, and 6 times 72 is 432.
  EXPECT_NEAR(width, 288, 2);
  EXPECT_NEAR(height, 432, 2);
  std::filesystem::remove_all(dir);
}

TEST(Devices, PrintPdfRefusesBadPaperRangesAndPathsWritingNothing) {
  Tab tab;
  tab.load(pages().url("/devices-report.html"));
  std::string dir = scratchDir();
  // The output for cases that do not bring their own. No case may create it, which the loop checks
  // after each one.
  std::string good = dir + "/never.pdf";
  ::mkfifo((dir + "/pipe").c_str(), 0644);
  // An empty `kind` means the kind is not compared, as for the two failures to open the file. The
  // range "7-9" is well formed and is refused only against the document's length, unlike the
  // malformed ranges before it.
  struct Case {
    ParamMap params;
    std::string error;
    std::string kind;
  } cases[] = {
      {{{"paper", "b5"}}, "unknown paper \"b5\": letter, legal, tabloid, ledger or a0 to a6",
       "invalid-argument"},
      {{{"paper-width", "5"}}, "give paper-width and paper-height together", "invalid-argument"},
      {{{"paper-width", "0"}, {"paper-height", "5"}},
       "invalid paper-width \"0\": a number from 0.1 to 200", "invalid-argument"},
      {{{"scale", "3"}}, "invalid scale \"3\": a number from 0.1 to 2", "invalid-argument"},
      {{{"margin-left", "wide"}}, "invalid margin-left \"wide\": a number from 0 to 100",
       "invalid-argument"},
      {{{"page-ranges", "0"}}, "invalid page-ranges \"0\": pages from 1, as in \"1-3, 5, 8-\"",
       "invalid-argument"},
      {{{"page-ranges", "3-1"}}, "invalid page-ranges \"3-1\": pages from 1, as in \"1-3, 5, 8-\"",
       "invalid-argument"},
      {{{"page-ranges", "1,,2"}},
       "invalid page-ranges \"1,,2\": pages from 1, as in \"1-3, 5, 8-\"", "invalid-argument"},
      {{{"page-ranges", "two"}},
       "invalid page-ranges \"two\": pages from 1, as in \"1-3, 5, 8-\"", "invalid-argument"},
      {{{"page-ranges", "7-9"}}, "page-ranges \"7-9\" go beyond the document's last page",
       "invalid-argument"},
      {{{"output", ""}}, "output is required", "invalid-argument"},
      {{{"output", dir + "/missing/x.pdf"}},
       "failed to save PDF to " + dir + "/missing/x.pdf: open " + dir +
           "/missing/x.pdf: no such file or directory",
       ""},
      {{{"output", dir + "/pipe"}},
       "failed to save PDF to " + dir + "/pipe: open " + dir +
           "/pipe: is a named pipe, not a regular file",
       ""},
  };
  for (const auto& c : cases) {
    ParamMap params = c.params;
    params["tab"] = tab.id();
    // Tests for presence, not content: the case with an empty output must reach the daemon as it
    // is, to be refused as missing.
    if (!params.count("output")) params["output"] = good;
    // send() and not tab.run(), because the kind of the error is compared too.
    Reply reply = send("print-pdf", params);
    EXPECT_EQ(reply.error(), c.error);
    if (!c.kind.empty()) {
      EXPECT_EQ(reply.kind, c.kind) << c.error;
    }
    // Checked in each round, so that the failure names the case that wrote the file.
    EXPECT_FALSE(std::filesystem::exists(good)) << c.error;
  }
  std::filesystem::remove_all(dir);
}

// What the page sees of its device, place and network, as one JSON text.
constexpr std::string_view kDeviceScript = R"js(JSON.stringify({
  width: innerWidth, height: innerHeight, ratio: devicePixelRatio, agent: navigator.userAgent,
  language: navigator.language, zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
  locale: Intl.DateTimeFormat().resolvedOptions().locale,
  touch: navigator.maxTouchPoints > 0 && matchMedia('(pointer: coarse)').matches,
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  light: matchMedia('(prefers-color-scheme: light)').matches,
  reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
  print: matchMedia('print').matches, online: navigator.onLine}))js";

// Parsed into an object so that two snapshots can be compared as a whole with ==.
json::object seen(const Tab& tab) { return json::parse(tab.eval(std::string(kDeviceScript))).as_object(); }

// A page laid out for the device's width, as phones lay out pages made for them.
void servePhonePage() {
  // Without the viewport tag a mobile browser lays the page out at a wider fallback width, and
  // innerWidth would not be 390. The 3000-pixel paragraph makes the page taller than the viewport,
  // so that a full-page capture has to reach beyond it.
  pages().handle("/devices-phone.html", [](const std::string&) {
    return FixtureReply{.body = "<!doctype html><meta name=viewport "
                                "content='width=device-width, initial-scale=1'><title>phone</title>"
                                "<p style='height: 3000px'>tall"};
  });
}

TEST(Devices, EmulationIsWhatThePageSeesAndResetBringsBackTheDefaults) {
  servePhonePage();
  Tab tab;
  tab.load(pages().url("/devices-phone.html"));
  // Taken before any emulation; the comparison after reset-emulation needs it as the reference.
  json::object before = seen(tab);
  EXPECT_EQ(before.at("width").as_int64(), 1280);
  EXPECT_EQ(before.at("height").as_int64(), 800);

  auto phone = tab.run("emulate", {{"width", "390"},
                                   {"height", "844"},
                                   {"device-scale", "3"},
                                   {"mobile", "true"},
                                   {"touch", "true"},
                                   {"user-agent", "BrovikPhone/1.0"},
                                   {"locale", "de-DE"},
                                   {"time-zone", "Asia/Tokyo"},
                                   {"color-scheme", "dark"},
                                   {"reduced-motion", "reduce"},
                                   {"offline", "true"}});
  ASSERT_EQ(errorOf(phone), "");
  EXPECT_EQ(phone.at("data").at("time_zone").as_string(), "Asia/Tokyo");
  EXPECT_EQ(phone.at("data").at("width").as_int64(), 390);
  // Kept across a reload (the network back for it), then offline again.
  ASSERT_EQ(errorOf(tab.run("emulate", {{"offline", "false"}})), "");
  ASSERT_EQ(errorOf(tab.run("reload")), "");
  ASSERT_EQ(errorOf(tab.run("emulate", {{"offline", "true"}})), "");
  // The two calls since the first one named only `offline`, so the other settings checked here
  // have survived both those calls and the reload.
  json::object now = seen(tab);
  EXPECT_EQ(now.at("width").as_int64(), 390);
  EXPECT_EQ(now.at("height").as_int64(), 844);
  EXPECT_EQ(now.at("ratio").as_int64(), 3);
  EXPECT_EQ(now.at("agent").as_string(), "BrovikPhone/1.0");
  EXPECT_EQ(now.at("language").as_string(), "de-DE");
  EXPECT_EQ(now.at("locale").as_string(), "de-DE");
  EXPECT_EQ(now.at("zone").as_string(), "Asia/Tokyo");
  EXPECT_TRUE(now.at("touch").as_bool());
  EXPECT_TRUE(now.at("dark").as_bool());
  EXPECT_TRUE(now.at("reduced").as_bool());
  EXPECT_FALSE(now.at("online").as_bool());
  // navigator.onLine only reports a state; the fetch shows that requests really fail. Its
  // rejection is mapped to 'failed' because settled() would otherwise never see a value.
  EXPECT_EQ(settled(tab, "fetch('/devices-phone.html').then(() => 'fetched', e => 'failed')"), "failed");

  // A change of one setting leaves the others; "none" lifts a media feature.
  ASSERT_EQ(errorOf(tab.run("emulate", {{"color-scheme", "light"}, {"media", "print"}})), "");
  now = seen(tab);
  EXPECT_TRUE(now.at("light").as_bool());
  EXPECT_TRUE(now.at("print").as_bool());
  EXPECT_TRUE(now.at("reduced").as_bool());
  EXPECT_EQ(now.at("zone").as_string(), "Asia/Tokyo");
  EXPECT_EQ(now.at("width").as_int64(), 390);

  // A full-page capture goes back to the tab's viewport, not the default one.
  std::string shot = scratchDir() + "/full.png";
  ASSERT_EQ(errorOf(tab.run("screenshot", {{"output", shot}, {"full-page", "true"}})), "");
  // A capture that restored the default viewport would leave 1280 here.
  EXPECT_EQ(seen(tab).at("width").as_int64(), 390);
  std::filesystem::remove_all(scratchDir());

  auto reset = tab.run("reset-emulation");
  ASSERT_EQ(errorOf(reset), "");
  EXPECT_EQ(reset.at("data").at("width").as_int64(), 1280);
  now = seen(tab);
  // Compares the whole snapshot, so a setting that reset-emulation left behind shows up even if it
  // has no check of its own. Both sides are printed, since the bare comparison would not say which
  // field differs.
  EXPECT_EQ(now, before) << json::serialize(now) << "\n" << json::serialize(before);
  EXPECT_EQ(settled(tab, "fetch('/devices-phone.html').then(() => 'fetched', e => 'failed')"), "fetched");
}

TEST(Devices, EmulateRefusesBadSettingsChangingNothing) {
  Tab tab;
  tab.load(pages().url("/nav-doc.html"));
  json::object before = seen(tab);
  // The time-zone and cpu-rate cases add a valid width of 500 to the bad value. If settings were
  // applied one by one, that width could stick, and the snapshot after the loop would show it.
  // Width takes whole numbers only, so 12.5 is refused although it lies within the range.
  struct Case {
    ParamMap params;
    std::string error;
  } cases[] = {
      {{{"time-zone", "Mars/Olympus_Mons"}, {"width", "500"}},
       "unknown time zone \"Mars/Olympus_Mons\""},
      {{{"width", "0"}}, "invalid width \"0\": a number from 1 to 10000"},
      {{{"width", "12.5"}}, "invalid width \"12.5\": a number from 1 to 10000"},
      {{{"device-scale", "nan"}}, "invalid device-scale \"nan\": a number from 0.1 to 10"},
      {{{"mobile", "yes"}}, "invalid mobile \"yes\": true or false"},
      {{{"color-scheme", "sepia"}},
       "invalid color-scheme \"sepia\": light, dark, no-preference, none"},
      {{{"latitude", "10"}}, "give latitude and longitude together"},
      {{{"latitude", "91"}, {"longitude", "0"}}, "invalid latitude \"91\": a number from -90 to 90"},
      {{{"accuracy", "5"}}, "accuracy goes with latitude and longitude"},
      {{{"cpu-rate", "0.5"}, {"width", "500"}}, "invalid cpu-rate \"0.5\": a number from 1 to 100"},
  };
  for (const auto& c : cases) {
    ParamMap params = c.params;
    params["tab"] = tab.id();
    Reply reply = send("emulate", params);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(reply.kind, "invalid-argument") << c.error;
  }
  // One comparison after all the cases is enough, because emulated settings last until they are
  // changed or reset, and nothing in the loop resets them.
  EXPECT_EQ(seen(tab), before);
}

TEST(Devices, AnEmulatedPositionReachesThePage) {
  Tab tab;
  tab.load(pages().url("/nav-doc.html"));
  ASSERT_EQ(errorOf(tab.run("emulate", {{"latitude", "48.8584"},
                                        {"longitude", "2.2945"},
                                        {"accuracy", "10"}})),
            "");
  // Both callbacks resolve the promise, so a refusal comes back as text such as "error 1". The
  // 3-second limit makes a position that never arrives end as an error too.
  constexpr const char* kWhere =
      "new Promise(ok => navigator.geolocation.getCurrentPosition("
      "p => ok(p.coords.latitude + ',' + p.coords.longitude + ',' + p.coords.accuracy),"
      "e => ok('error ' + e.code), {timeout: 3000}))";
  EXPECT_EQ(settled(tab, kWhere), "48.8584,2.2945,10");
  ASSERT_EQ(errorOf(tab.run("reset-emulation")), "");
  // Only the six characters of "error " are compared, as the code after them depends on why the
  // browser gives no position.
  EXPECT_EQ(settled(tab, kWhere).substr(0, 6), "error ");
}

// Three documents, the last with an entry of its own made by a fragment.
TEST(Devices, HistoryStepsThroughDocumentsAndSameDocumentEntries) {
  // The handler captures `name` by value, since it runs after the loop variable is gone.
  for (std::string name : {"one", "two", "three"})
    pages().handle("/devices-" + name + ".html", [name](const std::string&) {
      return FixtureReply{.body = "<!doctype html><title>" + name + "</title><p>" + name};
    });
  Tab tab;
  auto url = [](const std::string& name) { return pages().url("/devices-" + name + ".html"); };
  for (std::string name : {"one", "two", "three"}) tab.load(url(name));
  // The fragment adds an entry without loading a document. The history now ends in one, two,
  // three, three#details, with the tab on the last.
  tab.eval("location.hash = 'details'; 1");

  // The steps depend on each other: each starts where the one before it ended. From three#details
  // they go to three, forward, back again, then to two, one and two, and the reload stays on two.
  struct Step {
    std::string action;
    std::string url;
    std::string title;
    bool sameDocument;
  } steps[] = {
      {"go-back", url("three"), "three", true},
      {"go-forward", url("three") + "#details", "three", true},
      {"go-back", url("three"), "three", true},
      {"go-back", url("two"), "two", false},
      {"go-back", url("one"), "one", false},
      {"go-forward", url("two"), "two", false},
      {"reload", url("two"), "two", false},
  };
  int n = 0;
  for (const auto& step : steps) {
    // A document restored from the back-forward cache keeps an older mark, not this one.
    std::string mark = "step-" + std::to_string(++n);
    // A property of `window` lives as long as its document. It is still there after a step within
    // the document and gone, or different, after a step to another one.
    tab.eval("window.mark = '" + mark + "'; 1");
    auto reply = tab.run(step.action);
    ASSERT_EQ(errorOf(reply), "") << step.action << " to " << step.url;
    EXPECT_EQ(reply.at("data").at("url").as_string(), step.url) << step.action;
    EXPECT_EQ(reply.at("data").at("title").as_string(), step.title) << step.action;
    // The reply and the page are compared separately, since a reply could name the right address
    // before the page has got there.
    EXPECT_EQ(tab.eval("location.href"), step.url);
    // Read once without polling: the command may reply only when the document has finished
    // loading.
    EXPECT_EQ(tab.eval("document.readyState"), "complete");
    // Compares two booleans, so it fails both when a same-document step replaces the document and
    // when a step to another document keeps it.
    EXPECT_EQ(tab.eval("String(window.mark)") == mark, step.sameDocument)
        << step.action << " to " << step.url;
  }
  // From two, these steps lead to three and then to three#details, the last entry, so the next
  // go-forward has nowhere to go.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(errorOf(tab.run("go-forward")), "");
  Reply end = send("go-forward", {{"tab", tab.id()}});
  EXPECT_EQ(end.error(), "the tab has no later page to go forward to");
  EXPECT_EQ(end.kind, "invalid-argument");

  // A tab just opened has a single history entry, so going back is refused.
  Tab fresh;
  Reply start = send("go-back", {{"tab", fresh.id()}});
  EXPECT_EQ(start.error(), "the tab has no earlier page to go back to");
  EXPECT_EQ(start.kind, "invalid-argument");
}

// A page that loads slowly and that the back-forward cache does not keep (its unload handler).
TEST(Devices, ReloadAndGoBackWaitForTheNewDocumentsLoad) {
  // The handler shares ownership of the counter, which stays valid however long the page server
  // keeps the handler. It is atomic because requests may be served on another thread.
  auto served = std::make_shared<std::atomic<int>>(0);
  pages().handle("/devices-slow.html", [served](const std::string&) {
    ++*served;
    // Together with the image's 1500 ms this puts the load event at least 1.8 seconds after the
    // request. A reply sent when the document merely arrives would find readyState short of
    // "complete".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return FixtureReply{.body = "<!doctype html><title>slow</title><img src='/devices-img.png'>"
                                "<script>addEventListener('unload', () => {})</script>",
                        .headers = {{"Cache-Control", "no-store"}}};
  });
  pages().handle("/devices-img.png", [](const std::string&) {
    // The load event waits for this request. The empty body is no valid image, but a failed image
    // does not stop the event from firing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return FixtureReply{.contentType = "image/png", .body = ""};
  });
  Tab tab;
  tab.load(pages().url("/devices-slow.html"));
  tab.eval("window.mark = 'old'; 1");
  auto reply = tab.run("reload", {{"ignore-cache", "true"}});
  ASSERT_EQ(errorOf(reply), "");
  // The mark was set on the old document, so "undefined" proves that a new one has taken its
  // place.
  EXPECT_EQ(tab.eval("String(window.mark)"), "undefined");
  EXPECT_EQ(tab.eval("document.readyState"), "complete");
  // One request for the first load and one for the reload, so the document was not taken from a
  // cache.
  EXPECT_EQ(served->load(), 2);

  tab.load(pages().url("/nav-doc.html"));
  auto back = tab.run("go-back");
  ASSERT_EQ(errorOf(back), "");
  EXPECT_EQ(back.at("data").at("title").as_string(), "slow");
  EXPECT_EQ(tab.eval("document.readyState"), "complete");
  // Going back fetched the document a third time: no-store and the unload handler keep it from
  // being restored, so this step has to wait for a real load.
  EXPECT_EQ(served->load(), 3);

  // The image alone holds up the load for 1.5 seconds, longer than the 1 second allowed here, so
  // the wait must end in a timeout.
  Reply late = send("reload", {{"tab", tab.id()}, {"timeout", "1"}});
  EXPECT_EQ(late.error(), "reloading timed out after 1 seconds");
  EXPECT_EQ(late.kind, "timeout");
}

}  // namespace
}  // namespace brovik::e2e
