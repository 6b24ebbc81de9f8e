// The client library's typed methods against the daemon and real Chromium: a representative call
// per area, the tab handle, streamed file transfers, every kind of error and both timeouts.
#include "brovik/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace bc = brovik::client;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the client library's typed calls against a live daemon and browser, and checks the records
// and errors they decode. Many tests open a private tab with shopTab, act on it through the client
// and read the effect back with EvalJS, so the page is checked as well as the reply. Tab handles
// close their tabs and Scratch deletes its files when a test's scope ends. Where a page needs a
// special answer, the test registers a handler on pages() before the request that depends on it;
// the error test even lets that server answer /command in a daemon's place.
bc::Client daemonClient() { return bc::NewClient("127.0.0.1", daemonPort()); }

// A tab of its own on the fixture shop page, through the client's own handle.
bc::Tab shopTab(const bc::Client& client) {
  auto tab = client.NewTab();
  EXPECT_TRUE(tab) << tab.error().message;
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded by
  // EXPECT and the caller gets an empty handle. A failed load is recorded too, but the tab is
  // still returned.
  if (!tab) return {};
  auto loaded = client.LoadURL(tab->id(), pages().url("/client-shop.html"), 10);
  EXPECT_TRUE(loaded) << loaded.error().message;
  // The tab sits inside the result, so returning it does not move it implicitly; without std::move
  // this would ask for a copy of an owning handle.
  return std::move(*tab);
}

// A scratch directory on this host, which is also the daemon's.
struct Scratch {
  // The process id keeps test processes that run side by side apart. Two Scratch objects alive in
  // one process would share this directory, and the first to be destroyed would empty it for the
  // other, so a test holds one at a time.
  Scratch() : dir(fs::temp_directory_path() / ("brovik-client-e2e-" + std::to_string(getpid()))) {
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

std::string readFile(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, which then fails isPng or the
  // comparison in the caller. Binary mode keeps the bytes exact.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// rfind with position 0 can match only at the very start, so this is a prefix test on the eight
// signature bytes and does not search the whole image.
bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

bool tabListed(const bc::Client& client, const std::string& id) {
  // A failed status call returns false, which would satisfy a caller that expects the tab to be
  // gone; the EXPECT here still fails the test in that case.
  auto status = client.GetStatus();
  EXPECT_TRUE(status) << status.error().message;
  return status && status->tabs.contains(id);
}

TEST(ClientTabs, HandleClosesItsTabAndMoves) {
  const auto client = daemonClient();
  std::string id;
  {
    // The inner block exists for its end: three handles are destroyed there, but ownership has
    // passed from opened to moved to assigned, so just one of them has a tab to close.
    auto opened = client.NewTab({.timeout = 10s});
    ASSERT_TRUE(opened) << opened.error().message;
    id = opened->id();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(tabListed(client, id));

    bc::Tab moved = std::move(*opened);
    EXPECT_EQ(opened->id(), "");  // the moved-from handle owns nothing
    EXPECT_EQ(moved.id(), id);
    bc::Tab assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.id(), id);
    EXPECT_TRUE(tabListed(client, id));
  }
  // There is no polling, so the tab must already be off the daemon's list when the handle's
  // destructor returns.
  EXPECT_FALSE(tabListed(client, id));

  // Close reports; Release hands the tab over without closing it.
  auto closed = client.NewTab();
  ASSERT_TRUE(closed) << closed.error().message;
  // This has to be a copy, since Close empties the handle's id and the check below still needs it.
  const std::string closedId = closed->id();
  EXPECT_TRUE(closed->Close());
  EXPECT_EQ(closed->id(), "");
  EXPECT_FALSE(tabListed(client, closedId));

  std::string released;
  {
    auto kept = client.NewTab();
    ASSERT_TRUE(kept) << kept.error().message;
    // The id is now the one thing that leads to this tab. It must outlive the block, and the test
    // closes the tab by hand with CloseTab.
    released = kept->Release();
  }
  EXPECT_TRUE(tabListed(client, released));
  EXPECT_TRUE(client.CloseTab(released, 5));

  auto version = client.Version();
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_FALSE(version->empty());
}

TEST(ClientActions, NavigationScriptsAndFrames) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  // shopTab has already loaded the page, so this must succeed without another navigation to wait
  // for.
  EXPECT_TRUE(client.WaitNavigation(tab.id(), {.timeout = 10s}));

  auto source = client.GetSource(tab.id());
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_THAT(*source, HasSubstr("<h1 id=\"title\">Shop</h1>"));
  EXPECT_EQ(client.GetElement(tab.id(), "#title"), "<h1 id=\"title\">Shop</h1>");
  EXPECT_EQ(client.EvalJS(tab.id(), "document.title"), "Client shop");
  // A string result arrives bare, as in the line above, while an object arrives as compact JSON.
  // The parentheses are needed because a script that starts with a brace would be parsed as a
  // block.
  EXPECT_EQ(client.EvalJS(tab.id(), "({a: [1, 'x']})"), R"({"a":[1,"x"]})");
  EXPECT_EQ(client.ConsoleCommand(tab.id(), "6 * 7"), "42");

  // An iframe context, and back.
  ASSERT_TRUE(client.EvalJS(tab.id(),
                            "const f = document.createElement('iframe');"
                            "f.srcdoc = '<p id=inner>inside</p>'; document.body.append(f); 1"));
  // A srcdoc document loads asynchronously after the append. The context is still the main page
  // here, so the state is read through contentDocument.
  ASSERT_TRUE(eventually([&] {
    return client.EvalJS(tab.id(),
                         "document.querySelector('iframe').contentDocument"
                         ".readyState") == "complete";
  }));
  auto switched = client.SwitchIframe(tab.id(), "iframe");
  ASSERT_TRUE(switched) << switched.error().message;
  // The fixture wrote the id without quotes; the quotes in the answer show that the markup is
  // serialized from the live DOM. The lookup works only inside the frame, and the title read after
  // SwitchMain shows that the context is back.
  EXPECT_EQ(client.GetElement(tab.id(), "#inner"), "<p id=\"inner\">inside</p>");
  EXPECT_TRUE(client.SwitchMain(tab.id()));
  EXPECT_EQ(client.EvalJS(tab.id(), "document.title"), "Client shop");
}

TEST(ClientActions, FormsAndBatches) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  const auto& id = tab.id();
  ASSERT_TRUE(client.FillForm(id, "#customer", "ada"));
  // The option is chosen by its visible text. Its value is \"l\", which is what the page reports
  // below.
  ASSERT_TRUE(client.SelectElement(id, "#size", "Large"));
  ASSERT_TRUE(client.ClickElement(id, "#gift"));
  // With skipWait set the test does not count on the page having handled the click when the call
  // returns, so the result is polled for.
  auto clicked = client.ClickElement(id, "#send", {.selectionTimeout = 3s, .skipWait = true});
  ASSERT_TRUE(clicked) << clicked.error().message;
  // The page writes customer, size value and gift state joined by slashes, so one string proves
  // that the fill, the selection and the checkbox click all took effect.
  EXPECT_TRUE(eventually([&] {
    return client.EvalJS(id, "document.getElementById('result').textContent") == "ada/l/true";
  }));

  auto form = client.AnalyzeForm(id, "#order");
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->method, "get");
  EXPECT_EQ(form->fieldCount, 3);
  // Returns a copy. An unknown name is recorded as a failure and yields an empty field, so the
  // later comparisons fail too, but nothing is dereferenced that does not exist.
  auto field = [&](const std::string& name) {
    for (const auto& f : form->fields)
      if (f.name == name) return f;
    ADD_FAILURE() << "no field " << name;
    return bc::FormField{};
  };
  EXPECT_EQ(field("customer").placeholder, "your name");
  EXPECT_EQ(field("customer").label, "Customer");
  EXPECT_TRUE(field("customer").required);
  EXPECT_EQ(field("gift").type, "checkbox");
  const auto size = field("size");
  ASSERT_EQ(size.options.size(), 2u);
  EXPECT_EQ(size.options[1].text, "Large");
  EXPECT_EQ(size.options[1].value, "l");

  // The third selector matches nothing, to show that one failing step does not fail the call:
  // totalCount is 3, successCount 2, and the error sits in results[2], at the step's own position.
  // The short timeout bounds the wait for it.
  auto batch = client.InteractMultiple(id,
                                       {{.selector = "#customer", .action = "fill", .value = "bo"},
                                        {.selector = "#gift", .action = "uncheck"},
                                        {.selector = "#nope", .action = "click"}},
                                       {.timeout = 1s});
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->totalCount, 3);
  EXPECT_EQ(batch->successCount, 2);
  ASSERT_EQ(batch->results.size(), 3u);
  EXPECT_TRUE(batch->results[0].success);
  EXPECT_FALSE(batch->results[2].success);
  EXPECT_THAT(batch->results[2].error, HasSubstr("context deadline exceeded"));
  // Elements with an id are reachable in scripts as globals of that name. The gift box was ticked
  // earlier, so false can only come from the uncheck step.
  EXPECT_EQ(client.EvalJS(id, "customer.value + '/' + gift.checked"), "bo/false");

  auto bulk =
      client.FillFormBulk(id, {{"customer", "cy"}, {"size", "Small"}}, {.formSelector = "#order"});
  ASSERT_TRUE(bulk) << bulk.error().message;
  EXPECT_EQ(bulk->successCount, 2);
  EXPECT_EQ(bulk->filledFields.size(), 2u);
  // The bulk fill was given the text \"Small\" and the field holds the value \"s\", so selects are
  // matched by text here as in SelectElement.
  EXPECT_EQ(client.EvalJS(id, "customer.value + '/' + size.value"), "cy/s");

  // Submitting the form (method get, back to this page) navigates with its fields.
  ASSERT_TRUE(client.SubmitForm(id, "#order"));
  EXPECT_TRUE(eventually([&] {
    // While the page navigates the script may fail, so an error counts as not yet and is tried
    // again.
    auto url = client.EvalJS(id, "location.search");
    return url && url->find("customer=cy") != std::string::npos;
  }));
}

TEST(ClientActions, ExtractionAndReports) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  const auto& id = tab.id();

  // With includeHeaders the header row goes to headers and stays out of rows and count. Each entry
  // of data is a row keyed by header, so data[1] is Cake and its Price is 7.
  auto table = client.ExtractTable(id, "#prices", {.includeHeaders = true});
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_THAT(table->headers, ElementsAre("Item", "Price"));
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"Tea", "4"}, {"Cake", "7"}}));
  ASSERT_EQ(table->data.size(), 2u);
  EXPECT_EQ(table->data[1].at("Price"), "7");
  EXPECT_EQ(table->count, 2);

  // The selector matches four cells, Tea, 4, Cake and 7; the pattern keeps the digits found in
  // them, in document order.
  auto text = client.ExtractText(id, "#prices td", {.pattern = "[0-9]+"});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_THAT(text->matches, ElementsAre("4", "7"));

  // Both filters apply: the link must lie inside nav and its address must match the pattern. The
  // page has two links, as CheckContent reports below, and one remains.
  auto links = client.ExtractLinks(id, {.selector = "nav", .hrefPattern = "alpha"});
  ASSERT_TRUE(links) << links.error().message;
  ASSERT_EQ(links->links.size(), 1u);
  EXPECT_EQ(links->links[0].text, "Alpha");
  EXPECT_EQ(links->links[0].title, "First");
  EXPECT_THAT(links->links[0].href, HasSubstr("/alpha.html"));

  // A selector that matches nothing must not fail the whole call, so the title is still delivered
  // beside it.
  auto several = client.ExtractMultiple(id, {{"title", "#title"}, {"missing", "#missing"}});
  ASSERT_TRUE(several) << several.error().message;
  EXPECT_EQ(several->results.at("title"), bc::Json("Shop"));

  auto check = client.CheckElement(id, "#gift", {.type = "all"});
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_TRUE(check->exists);
  EXPECT_TRUE(check->visible);
  EXPECT_TRUE(check->enabled);
  EXPECT_FALSE(check->selected);
  EXPECT_EQ(check->count, 1);

  auto attributes = client.GetElementAttributes(id, "#gift", "id, type, prop_checked");
  ASSERT_TRUE(attributes) << attributes.error().message;
  // Comparing with bc::Json checks the type as well as the value: prop_checked has to be the
  // boolean false, and the string \"false\" would not pass.
  EXPECT_EQ(attributes->at("type"), bc::Json("checkbox"));
  EXPECT_EQ(attributes->at("prop_checked"), bc::Json(false));
  // The header row counts here, which makes three against the two data rows of ExtractTable.
  EXPECT_EQ(client.CountElements(id, "#prices tr"), 3);

  auto page = client.GetPageInfo(id);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->title, "Client shop");
  EXPECT_EQ(page->url, pages().url("/client-shop.html"));
  EXPECT_EQ(page->readyState, "complete");
  auto viewport = client.GetViewportInfo(id);
  ASSERT_TRUE(viewport) << viewport.error().message;
  EXPECT_EQ(viewport->width, 1280);
  EXPECT_EQ(viewport->devicePixelRatio, 1.0);
  auto performance = client.GetPerformance(id);
  ASSERT_TRUE(performance) << performance.error().message;
  EXPECT_GT(performance->navigationStart, 0);
  auto content = client.CheckContent(id, "links");
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(content->type, "links");
  EXPECT_EQ(content->linksPresent, 2);

  // The cache and site-data switches answer without data.
  for (auto call :
       {&bc::Client::DisableCache, &bc::Client::EnableCache, &bc::Client::ClearCache,
        &bc::Client::ClearCookies, &bc::Client::ClearStorage, &bc::Client::ClearAllSiteData}) {
    // The options are spelled out because default arguments are not available through a member
    // pointer. The six methods must keep one signature, or the list above no longer has a single
    // type and stops compiling.
    auto done = (client.*call)(id, {});
    EXPECT_TRUE(done) << done.error().message;
  }
}

TEST(ClientActions, ScreenshotsAsFilesAndBytes) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  Scratch scratch;

  const auto page = scratch.path("page.png");
  ASSERT_TRUE(client.Screenshot(tab.id(), page, {.fullPage = true}));
  // The daemon wrote this file on its own host, which is also this one, so it can be read
  // directly; the bytes are kept to compare with those that Download brings over HTTP.
  const std::string pageBytes = readFile(page);
  EXPECT_TRUE(isPng(pageBytes));

  const auto box = scratch.path("box.png");
  ASSERT_TRUE(client.ScreenshotElement(tab.id(), "#box", box));
  EXPECT_TRUE(isPng(readFile(box)));

  const auto enhanced = scratch.path("enhanced.png");
  auto metadata = client.ScreenshotEnhanced(tab.id(), enhanced);
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->filePath, enhanced);
  // The size in the record must be that of the finished file, so it has to be taken after the
  // image is completely written.
  EXPECT_EQ(metadata->fileSize, static_cast<std::int64_t>(fs::file_size(enhanced)));
  EXPECT_EQ(metadata->viewportSize.width, 1280);
  EXPECT_EQ(metadata->title, "Client shop");
  EXPECT_FALSE(metadata->fullPage);

  // The bytes through /download, as a client on another machine would fetch them.
  std::ostringstream bytes;
  auto got = client.Download(page, bytes);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, pageBytes.size());
  EXPECT_EQ(bytes.str(), pageBytes);
}

TEST(ClientActions, ConsoleLogs) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  auto has = [](const std::vector<bc::ConsoleLog>& logs, const std::string& message) {
    for (const auto& log : logs)
      if (log.message == message) return true;
    return false;
  };
  // Console messages reach the daemon as events, apart from the reply to LoadURL, so the page's
  // message may arrive a little later and is polled for.
  EXPECT_TRUE(eventually([&] {
    auto logs = client.ConsoleLogs(tab.id());
    return logs && has(*logs, "shop ready 3");
  }));
  // The reply to a clearing call still carries the entries it clears. The next read checks only
  // that the old message is gone, not that the list is empty.
  auto logs = client.ConsoleLogs(tab.id(), {.clear = true});
  ASSERT_TRUE(logs) << logs.error().message;
  ASSERT_FALSE(logs->empty());
  EXPECT_EQ(logs->front().level, "log");
  EXPECT_FALSE(logs->front().timestamp.empty());
  auto after = client.ConsoleLogs(tab.id());
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_FALSE(has(*after, "shop ready 3"));
}

// A tab's requests, one with its body, the idle wait and a HAR file, as typed records.
TEST(ClientActions, Network) {
  pages().handle("/client-net.json", [](const std::string&) {
    return FixtureReply{.contentType = "application/json", .body = R"({"n":1})"};
  });
  const auto client = daemonClient();
  auto tab = shopTab(client);
  ASSERT_TRUE(client.HarStart(tab.id()));
  // The comma makes 1 the script's value instead of the promise, so EvalJS can return before the
  // response arrives. WaitNetworkIdle then covers the rest of the request, and HarStart has to
  // come first for the recording to include it.
  ASSERT_TRUE(client.EvalJS(tab.id(), "fetch('/client-net.json').then(r => r.text()), 1"));
  ASSERT_TRUE(client.WaitNetworkIdle(tab.id(), {.idle = 100ms, .timeout = 10s}));
  // The two filters, a URL glob and a status class, leave out the page load itself. With one match
  // there is no further page of results, so next is unset.
  auto page = client.NetworkRequests(tab.id(), {.url = "*/client-net.json", .status = "2xx"});
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->requests.size(), 1u);
  EXPECT_FALSE(page->next);
  const auto& request = page->requests[0];
  EXPECT_EQ(request.type, "Fetch");
  EXPECT_EQ(request.state, "finished");
  EXPECT_EQ(request.status, 200);
  EXPECT_TRUE(request.durationMs);
  auto detail = client.GetNetworkRequest(tab.id(), request.id, {.body = true});
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->request.url, request.url);
  EXPECT_EQ(detail->body, R"({"n":1})");
  // The body {\"n\":1} is seven bytes long, and being plain text it comes back as it is, without
  // base64.
  EXPECT_EQ(detail->bodySize, 7);
  EXPECT_FALSE(detail->bodyBase64);
  EXPECT_EQ(detail->responseHeaders["Content-Type"], "application/json");
  Scratch scratch;
  std::string har = (scratch.dir / "client.har").string();
  auto written = client.HarStop(tab.id(), har);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->path, har);
  EXPECT_GE(written->entries, 1);
  EXPECT_TRUE(fs::exists(har));
  EXPECT_FALSE(client.HarStop(tab.id(), har));  // the recording ended
}

// A dialog's failure kind, its answer and the tab's dialogs, as typed records.
TEST(ClientActions, Dialogs) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  // prompt() blocks the script, so eval-js cannot finish. SendCommand is used because it returns
  // the daemon's reply even when the command failed, which lets the test read errorKind from it.
  auto held = client.SendCommand("eval-js",
                                 {{"tab", tab.id()}, {"code", "window.r = prompt('Name?', 'x')"}});
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->errorKind, "dialog-open");
  auto listed = client.GetDialogs(tab.id());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_TRUE(listed->open);
  EXPECT_EQ(listed->open->type, "prompt");
  EXPECT_EQ(listed->open->defaultPrompt, "x");
  auto answered = client.HandleDialog(tab.id(), {.promptText = "Ada"});
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->message, "Name?");
  EXPECT_TRUE(answered->accepted);
  EXPECT_EQ(answered->promptText, "Ada");
  EXPECT_EQ(answered->handledBy, "client");
  // From here the daemon answers dialogs itself, so the confirm below does not end in dialog-open:
  // the script runs on and gets false, the value of a dismissed confirm.
  ASSERT_TRUE(client.SetDialogPolicy(tab.id(), "dismiss"));
  auto value = client.EvalJS(tab.id(), "String(confirm('sure?'))");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, "false");
  listed = client.GetDialogs(tab.id());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->policy, "dismiss");
  EXPECT_FALSE(listed->open);
  // Closed dialogs are listed oldest first: the prompt answered by the client, then the confirm
  // answered by the policy. With none left open, the last HandleDialog has to fail.
  ASSERT_EQ(listed->closed.size(), 2u);
  EXPECT_EQ(listed->closed[1].handledBy, "policy");
  EXPECT_FALSE(client.HandleDialog(tab.id()));
}

// The device, document and history wrappers send what their options say and decode the replies.
TEST(ClientActions, DevicesDocumentsAndHistory) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  // Height and download rate are left out, yet the reply describes the complete state: the height
  // reads 800 and the rate -1.
  auto emulated = client.Emulate(tab.id(), {.width = 600,
                                            .deviceScale = 1.5,
                                            .mobile = false,
                                            .timeZone = "Europe/Oslo",
                                            .latitude = 59.9,
                                            .longitude = 10.75,
                                            .colorScheme = "dark",
                                            .cpuRate = 2});
  ASSERT_TRUE(emulated) << emulated.error().message;
  EXPECT_EQ(emulated->width, 600);
  EXPECT_EQ(emulated->height, 800);
  EXPECT_EQ(emulated->deviceScale, 1.5);
  EXPECT_EQ(emulated->timeZone, "Europe/Oslo");
  ASSERT_TRUE(emulated->geolocation);
  EXPECT_EQ(emulated->geolocation->latitude, 59.9);
  EXPECT_EQ(emulated->colorScheme, "dark");
  EXPECT_EQ(emulated->cpuRate, 2);
  EXPECT_EQ(emulated->downloadBytesPerSecond, -1);
  // Asks the page itself, so the check does not rest on the daemon merely echoing the option.
  auto zone = client.EvalJS(tab.id(), "Intl.DateTimeFormat().resolvedOptions().timeZone");
  ASSERT_TRUE(zone) << zone.error().message;
  EXPECT_EQ(*zone, "Europe/Oslo");
  auto reset = client.ResetEmulation(tab.id());
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(reset->width, 1280);
  EXPECT_FALSE(reset->geolocation);
  EXPECT_EQ(reset->timeZone, "");
  // A zone the browser does not know must surface as an error instead of being dropped silently.
  auto bad = client.Emulate(tab.id(), {.timeZone = "Nowhere/Atall"});
  ASSERT_FALSE(bad);

  std::string path = "/tmp/brovik-client-" + std::to_string(::getpid()) + ".pdf";
  // The page range limits the output to page 1, so the count of one holds whatever length the
  // fixture prints to.
  auto pdf = client.PrintPDF(tab.id(), path, {.paper = "a5", .marginTop = 0.5, .pageRanges = "1"});
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_EQ(pdf->path, path);
  EXPECT_EQ(pdf->pages, 1);
  EXPECT_GT(pdf->size, 0);
  std::remove(path.c_str());
  EXPECT_FALSE(client.PrintPDF(tab.id(), path, {.pageRanges = "0"}));

  auto reloaded = client.Reload(tab.id(), {.ignoreCache = true});
  ASSERT_TRUE(reloaded) << reloaded.error().message;
  EXPECT_NE(reloaded->url.find("client-shop.html"), std::string::npos);
  // The history is about:blank, where the tab began, then the shop page; the reload adds no entry.
  // So one step back gives about:blank, one forward the shop page again, and a second forward has
  // nowhere to go and fails.
  auto back = client.GoBack(tab.id());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->url, "about:blank");
  auto forward = client.GoForward(tab.id());
  ASSERT_TRUE(forward) << forward.error().message;
  EXPECT_EQ(forward->url, reloaded->url);
  EXPECT_FALSE(client.GoForward(tab.id()));
}

TEST(ClientActions, RoutesAndDownloads) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  // No kind is given; a route with a body is reported as \"fulfill\", meaning it answers the
  // request itself. Its body {\"ok\":true} is 11 bytes.
  auto route = client.AddRoute(tab.id(), {.url = "*/client-api",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"ok":true})"});
  ASSERT_TRUE(route) << route.error().message;
  EXPECT_EQ(route->kind, "fulfill");
  EXPECT_EQ(route->headers.at("Content-Type"), "application/json");
  EXPECT_EQ(route->bodySize, 11);
  ASSERT_TRUE(client.EvalJS(tab.id(),
                            "fetch('/client-api').then(r => r.text()).then(t => "
                            "window.got = t); 1"));
  // The fetch finishes after EvalJS has returned. Until then String(window.got) is \"undefined\",
  // which cannot be mistaken for the expected body.
  ASSERT_TRUE(eventually([&] {
    auto got = client.EvalJS(tab.id(), "String(window.got)");
    return got && *got == R"({"ok":true})";
  }));
  auto routes = client.Routes(tab.id());
  ASSERT_TRUE(routes) << routes.error().message;
  ASSERT_EQ(routes->size(), 1u);
  EXPECT_EQ((*routes)[0].hits, 1);
  auto bad = client.AddRoute(tab.id(), {.regex = "("});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, StartsWith("URL regex \"(\" does not parse"));
  auto removed = client.RemoveRoute(tab.id(), "");
  ASSERT_TRUE(removed) << removed.error().message;
  // One route and not two: the rule with the broken regular expression was refused and never
  // added.
  EXPECT_EQ(*removed, 1);

  // The attachment header makes the browser save the response, so the click below starts a
  // download and leaves the tab on its page.
  pages().handle("/client-download", [](const std::string&) {
    return FixtureReply{200,
                        "text/plain",
                        "client bytes",
                        {{"Content-Disposition", "attachment; filename=\"client.txt\""}}};
  });
  ASSERT_TRUE(client.EvalJS(tab.id(),
                            "const a = document.createElement('a'); a.href = "
                            "'/client-download'; document.body.appendChild(a); "
                            "a.click(); 1"));
  // The wait names the file and not the tab, so the name must be one that other downloads do not
  // use.
  auto done = client.WaitDownload({.name = "client.txt", .timeout = 20s});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "completed");
  EXPECT_EQ(done->size, 12);
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
  EXPECT_EQ(done->sha256.size(), 64u);
  std::ostringstream bytes;
  ASSERT_TRUE(client.Download(done->path, bytes));
  EXPECT_EQ(bytes.str(), "client bytes");
  auto listed = client.ListDownloads(tab.id());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_FALSE(listed->empty());
}

// Cookies set, read and deleted, and the state saved and loaded back, as typed records.
TEST(ClientActions, CookiesAndSavedState) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  Scratch scratch;
  std::string url = pages().url("/");
  // A cookie needs a URL or a domain to belong to. c1 gives the first and c2 the second; c3 below
  // gives neither and is refused as an invalid argument.
  auto set = client.SetCookies(
      tab.id(), {{.name = "c1", .value = "v1", .url = url},
                 {.name = "c2", .value = "v2", .domain = "127.0.0.1", .httpOnly = true}});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, 2);
  auto bad = client.SetCookies(tab.id(), {{.name = "c3", .value = "v3"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().daemonKind, "invalid-argument");
  auto cookies = client.GetCookies(tab.id(), {url});
  ASSERT_TRUE(cookies) << cookies.error().message;
  // The list is taken by reference, so the returned iterator stays valid and can be compared with
  // end() of the same vector; a copy would leave it dangling.
  auto named = [](const std::vector<bc::Cookie>& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(),
                        [&](const bc::Cookie& c) { return c.name == name; });
  };
  auto c2 = named(*cookies, "c2");
  ASSERT_NE(c2, cookies->end());
  // Only httpOnly was sent among these four; path, expires and sameSite come back filled in for a
  // cookie set without them.
  EXPECT_EQ(c2->path, "/");
  EXPECT_TRUE(c2->httpOnly);
  EXPECT_EQ(c2->expires, -1);
  EXPECT_EQ(c2->sameSite, "Lax");
  EXPECT_EQ(named(*cookies, "c3"), cookies->end());

  ASSERT_TRUE(client.EvalJS(tab.id(), "localStorage.setItem('cart', '3'); 1"));
  auto saved = client.SaveState(tab.id(), scratch.path("state.json"));
  ASSERT_TRUE(saved) << saved.error().message;
  // A lower bound, because the browser may hold cookies besides the two set here.
  EXPECT_GE(saved->cookies, 2);
  EXPECT_EQ(saved->origins, 1);
  EXPECT_EQ(saved->bytes, static_cast<std::int64_t>(fs::file_size(scratch.path("state.json"))));

  // c1 and the cart entry are removed after the save, so finding them again after LoadState proves
  // that they came from the file. c2 is left in place and is not used as evidence.
  ASSERT_TRUE(client.DeleteCookies(tab.id(), "c1", {.url = url}));
  ASSERT_TRUE(client.EvalJS(tab.id(), "localStorage.clear(); 1"));
  auto loaded = client.LoadState(tab.id(), scratch.path("state.json"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->origins, 1);
  auto again = client.GetCookies(tab.id());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(named(*again, "c1"), again->end());
  auto cart = client.EvalJS(tab.id(), "localStorage.getItem('cart')");
  ASSERT_TRUE(cart) << cart.error().message;
  EXPECT_EQ(*cart, "3");
  // Closing the tab is not relied on to drop what the test stored, so cookies and the cart entry
  // are deleted explicitly and later tests start without them.
  for (const char* name : {"c1", "c2"})
    ASSERT_TRUE(client.DeleteCookies(tab.id(), name, {.domain = "127.0.0.1"}));
  ASSERT_TRUE(client.EvalJS(tab.id(), "localStorage.removeItem('cart'); 1"));
}

TEST(ClientActions, AccessibilityOnTheTabHandle) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  auto buttons = client.QueryAccessibilityTree(tab.id(), "", "Send", "button", 10);
  // Success with no node list and an outright error are different failures; the conditional reads
  // error() only when there is one.
  ASSERT_TRUE(buttons && buttons->nodes) << (buttons ? "no nodes" : buttons.error().message);
  ASSERT_EQ(buttons->nodes->size(), 1u);
  ASSERT_TRUE(buttons->nodes->front().name);
  EXPECT_EQ(buttons->nodes->front().name->value, bc::Json("Send"));
  auto partial = client.GetPartialAccessibilityTree(tab.id(), "#customer", false, 10);
  ASSERT_TRUE(partial && partial->nodes) << (partial ? "no nodes" : partial.error().message);
  // The input's accessible name comes from its label, the same text that AnalyzeForm reports as
  // the label.
  EXPECT_EQ(partial->nodes->front().name->value, bc::Json("Customer"));
}

TEST(ClientActions, MouseAndKeyboard) {
  const auto client = daemonClient();
  auto tab = shopTab(client);
  const auto& id = tab.id();
  // A failed read becomes \"?\", which contains none of the expected event names, so it fails the
  // checks below instead of passing unnoticed.
  auto events = [&] { return client.EvalJS(id, "events.join(' ')").value_or("?"); };

  ASSERT_TRUE(client.Hover(id, "#pad"));
  ASSERT_TRUE(client.DoubleClick(id, "#pad"));
  ASSERT_TRUE(client.RightClick(id, "#pad"));
  ASSERT_TRUE(client.ModifierClick(id, "#pad", "shift"));
  ASSERT_TRUE(client.SpecialKey(id, "Escape"));
  ASSERT_TRUE(client.KeyCombination(id, "Ctrl+B"));
  // The log is read once, without polling, so each input call must return after the page has seen
  // its events. The checks look for presence, not for order or number.
  const std::string seen = events();
  for (const char* event : {"over", "dbl", "context", "shift-click", "key:Escape", "key:ctrl+B"})
    EXPECT_THAT(seen, HasSubstr(event));

  ASSERT_TRUE(client.MouseMove(id, 5, 5));
  // The page is made taller than the window, so the wheel has somewhere to scroll; the scroll
  // position changes asynchronously and is polled for.
  ASSERT_TRUE(client.EvalJS(id, "document.body.style.height = '5000px'; 1"));
  ASSERT_TRUE(client.ScrollWheel(id, 100, 100, 0, 400));
  EXPECT_TRUE(eventually([&] { return client.EvalJS(id, "scrollY > 0") == "true"; }));
  // The three drags are checked for success of the call alone; the page's reaction is not
  // examined.
  ASSERT_TRUE(client.DragAndDropOffset(id, "#box", 10, 10));
  ASSERT_TRUE(client.DragAndDropCoordinates(id, "#box", 300, 300));
  ASSERT_TRUE(client.DragAndDrop(id, "#box", "#pad"));
}

// A snapshot's refs in the element methods, find by role, and the whole outline in pieces.
TEST(ClientActions, SnapshotRefsAndFind) {
  const auto client = daemonClient();
  auto tab = client.NewTab();
  ASSERT_TRUE(tab) << tab.error().message;
  const auto& id = tab->id();
  ASSERT_TRUE(client.LoadURL(id, pages().url("/snapshot.html"), 10));
  // Both iframes outlined: the page holds still from here on.
  std::string outline;
  ASSERT_TRUE(eventually([&] {
    auto whole = client.Snapshot(id, {.maxChars = 0});
    outline = whole ? whole->text : "";
    size_t first = outline.find("button \"count\"");
    // The test for npos has to come first: npos + 1 wraps to 0, and the second search would then
    // begin at the start of the outline. Two different hits are needed, one button from each
    // iframe.
    return first != std::string::npos &&
           outline.find("button \"count\"", first + 1) != std::string::npos;
  }));

  auto snapshot = client.Snapshot(id, {.maxChars = 0});
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->title, "Snapshot fixture");
  EXPECT_FALSE(snapshot->truncated);
  EXPECT_EQ(snapshot->cursor, "");
  EXPECT_GT(snapshot->refs, 0);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(snapshot->text, m, std::regex(R"(button "Sign in" \[ref=(e\d+)\])")))
      << snapshot->text;
  // The match refers into snapshot->text, so the ref is copied out as a string of its own. A line
  // with [ref=e12] would give \"e12\".
  const std::string ref = m[1];

  ASSERT_TRUE(client.ClickElement(id, bc::Target::Ref(ref)));
  EXPECT_EQ(client.EvalJS(id, "String(window.clicks)"), "1");

  // The name is matched without regard to case: \"sign in\" finds the button \"Sign in\".
  auto found = client.Find(id, {.role = "button", .name = "sign in"});
  ASSERT_TRUE(found) << found.error().message;
  // A revision of its own: the page as it is now.
  EXPECT_GT(found->revision, snapshot->revision);
  EXPECT_EQ(found->count, 1);
  ASSERT_EQ(found->matches.size(), 1u);
  // The element keeps its ref across revisions, so a ref taken from an earlier snapshot can still
  // be used after a newer one.
  EXPECT_EQ(found->matches[0].ref, ref);
  EXPECT_THAT(found->matches[0].line, HasSubstr("button \"Sign in\" [ref=" + ref + "]"));
  EXPECT_THAT(found->matches[0].ancestors, ::testing::Contains(StartsWith("main [ref=")));

  // Small pieces, joined, are the outline taken whole.
  auto all = client.SnapshotAll(id, {.maxChars = 200});
  ASSERT_TRUE(all) << all.error().message;
  // This equality also needs the page and its refs to be unchanged since the first snapshot, which
  // is why it runs before the button is removed.
  EXPECT_EQ(*all, snapshot->text);

  // A ref whose element has left the page names no other element.
  ASSERT_TRUE(client.EvalJS(id, "document.getElementById('go').remove(); 1"));
  auto stale = client.ClickElement(id, bc::Target::Ref(ref));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().daemonKind, "stale-ref");
}

// ru_maxrss of this process, in bytes.
long peakMemory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports this value in KiB. It is a high-water mark that never falls, so the difference
  // between two readings is how far the peak has grown.
  return usage.ru_maxrss * 1024L;
}

TEST(ClientFiles, UploadAndDownloadStreamLargeFiles) {
  const auto client = daemonClient().WithTimeout(120s);
  Scratch scratch;
  // 48 MiB of a pattern that differs from chunk to chunk, written in pieces.
  constexpr std::size_t kPiece = 1 << 20, kPieces = 48;
  const fs::path local = scratch.dir / "local.bin";
  {
    // The block closes the stream, so the whole file is on disk before Upload opens it.
    std::ofstream out(local, std::ios::binary);
    std::string piece(kPiece, '\0');
    for (std::size_t p = 0; p < kPieces; ++p) {
      // The shift by p makes pieces differ: piece 0 starts with byte 0, piece 1 with 7, piece 36
      // with 252 % 251 = 1. A repeated or swapped piece therefore shows up in the comparison,
      // which identical pieces would hide.
      for (std::size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<char>((i * 31 + p * 7) % 251);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  // Read after the source file is written, so that work is not charged to the transfers. The limit
  // further down is half the file, 24 MiB, across the upload and the download together.
  const long before = peakMemory();

  const auto remote = scratch.path("remote.bin");
  auto uploaded = client.Upload(local, remote);
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(uploaded->filename, "local.bin");
  EXPECT_EQ(uploaded->size, static_cast<std::int64_t>(kPiece * kPieces));
  EXPECT_EQ(uploaded->targetPath, remote);

  const fs::path back = scratch.dir / "back.bin";
  auto downloaded = client.Download(remote, back);
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(*downloaded, kPiece * kPieces);

  // Neither direction held the file: the peak grew by far less than its size. (AddressSanitizer
  // keeps freed memory in quarantine, which makes the peak meaningless there.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peakMemory() - before, static_cast<long>(kPiece * kPieces / 2));
#else
  (void)before;
#endif

  std::ifstream a(local, std::ios::binary), b(back, std::ios::binary), c(remote, std::ios::binary);
  std::string x(kPiece, '\0'), y(kPiece, '\0'), z(kPiece, '\0');
  for (std::size_t p = 0; p < kPieces; ++p) {
    a.read(x.data(), kPiece);
    b.read(y.data(), kPiece);
    c.read(z.data(), kPiece);
    // Comparing inside ASSERT_TRUE reports the piece number; ASSERT_EQ would print strings of a
    // mebibyte each.
    ASSERT_TRUE(x == y && x == z) << "piece " << p << " differs";
  }
  // The loop reads exactly 48 pieces and would miss extra bytes after them; the size check catches
  // those.
  EXPECT_EQ(fs::file_size(back), kPiece * kPieces);

  // No remote path: stored as /tmp/<name>.
  const fs::path small = scratch.dir / "brovik-client-e2e-note.txt";
  std::ofstream(small) << "note";
  auto defaulted = client.Upload(small);
  ASSERT_TRUE(defaulted) << defaulted.error().message;
  EXPECT_EQ(defaulted->targetPath, "/tmp/brovik-client-e2e-note.txt");
  EXPECT_EQ(readFile(defaulted->targetPath), "note");
  // This file lies outside the scratch directory, so its destructor would not remove it.
  fs::remove(defaulted->targetPath);
}

TEST(ClientFiles, ManageAndBulkFiles) {
  const auto client = daemonClient();
  Scratch scratch;
  std::ofstream(scratch.dir / "a.txt") << "alpha";
  std::ofstream(scratch.dir / "b.txt") << "bravo!";

  // The two files hold 5 and 6 bytes, so total_size is 11. The result is expected in name order,
  // a.txt before b.txt.
  auto list = client.ManageFiles("list", {.pattern = scratch.path("*.txt")});
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->operation, "list");
  ASSERT_EQ(list->files.size(), 2u);
  EXPECT_EQ(list->files[0].path, scratch.path("a.txt"));
  EXPECT_EQ(list->files[1].size, 6);
  EXPECT_FALSE(list->files[0].isDir);
  EXPECT_EQ(list->summary.at("total_size"), bc::Json(11));

  auto info = client.ManageFiles("info", {.pattern = scratch.path("a.txt")});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->summary.at("size"), bc::Json(5));

  // One source does not exist. The call as a whole still succeeds and sorts the pairs into
  // successful and failed, with the missing file named in the error.
  auto copied = client.BulkFiles(
      "upload", {{.localPath = scratch.path("a.txt"), .containerPath = scratch.path("c.txt")},
                 {.localPath = scratch.path("none.txt"), .containerPath = scratch.path("d.txt")}});
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->summary.total, 2);
  ASSERT_EQ(copied->successful.size(), 1u);
  EXPECT_EQ(copied->successful[0].size, 5);
  ASSERT_EQ(copied->failed.size(), 1u);
  EXPECT_THAT(copied->failed[0].error, HasSubstr("none.txt"));
  EXPECT_EQ(readFile(scratch.dir / "c.txt"), "alpha");

  // The files were written moments ago, so an age limit of one hour must spare them although the
  // pattern matches.
  auto cleaned = client.ManageFiles(
      "cleanup", {.pattern = scratch.path("*.txt"), .maxAge = std::chrono::hours(1)});
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_TRUE(cleaned->cleaned.empty());  // all younger than an hour
}

TEST(ClientErrors, EachKindKeepsTheDaemonsWords) {
  const auto client = daemonClient();

  // Transport: nothing listens.
  auto nobody = bc::NewClient("127.0.0.1", freePort()).EvalJS("", "1");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, bc::ErrorKind::transport);
  EXPECT_EQ(nobody.error().daemonKind, "");
  EXPECT_THAT(nobody.error().message, HasSubstr("/command: connect: Connection refused"));

  // HTTP status: the daemon's plain-text line, verbatim.
  Scratch scratch;
  auto missing = client.Download(scratch.path("missing.bin"), scratch.dir / "out.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, bc::ErrorKind::httpStatus);
  EXPECT_EQ(missing.error().httpStatus, 404);
  EXPECT_EQ(missing.error().daemonError, "File not found\n");
  EXPECT_EQ(missing.error().message, "unexpected status code: 404, body: File not found\n");
  EXPECT_FALSE(fs::exists(scratch.dir / "out.bin"));  // nothing created for a refused download
  auto noTarget = client.Upload(scratch.dir, "");     // a directory cannot be read as a file
  ASSERT_FALSE(noTarget);
  EXPECT_EQ(noTarget.error().kind, bc::ErrorKind::localFile);

  // Daemon: the command ran and failed.
  auto tab = shopTab(client);
  // Here the request itself went through and the command failed, which makes the kind daemon
  // instead of httpStatus. The one-second limit reappears in the text as \"1s\".
  auto click = client.ClickElement(tab.id(), "#absent", {.selectionTimeout = 1s});
  ASSERT_FALSE(click);
  EXPECT_EQ(click.error().kind, bc::ErrorKind::daemon);
  EXPECT_EQ(click.error().message,
            "failed to find element (timeout after 1s): context deadline exceeded");
  // This method passes the daemon's text on unchanged, so both fields agree; LoadURL below puts a
  // prefix into message and keeps the bare text in daemonError.
  EXPECT_EQ(click.error().daemonError, click.error().message);
  EXPECT_EQ(click.error().daemonKind, "no-such-element");
  auto unknown = client.Run("no-such-action", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().daemonError, "Unknown action");
  EXPECT_EQ(unknown.error().daemonKind, "unknown-action");
  // A reserved action, through the generic call.
  auto reserved = client.Run("touch-tap", {{"x", "1"}, {"y", "2"}});
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().kind, bc::ErrorKind::daemon);
  EXPECT_EQ(reserved.error().daemonError, "touch-tap not yet implemented");
  EXPECT_EQ(reserved.error().daemonKind, "unsupported");
  // SendCommand counts as successful once a reply was decoded, so the script's exception appears
  // in success and errorKind. Run, used above, turns a failed command into an error.
  auto thrown = client.SendCommand("eval-js", {{"tab", tab.id()}, {"code", "throw 1"}});
  ASSERT_TRUE(thrown) << thrown.error().message;
  EXPECT_FALSE(thrown->success);
  EXPECT_EQ(thrown->errorKind, "javascript-error");
  auto fine = client.SendCommand("version", {});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->errorKind, "");
  // The original methods keep their prefix, with the daemon's words beside it.
  auto load = client.LoadURL("no-such-tab", pages().url("/client-shop.html"), 5);
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().kind, bc::ErrorKind::daemon);
  EXPECT_EQ(load.error().message, "failed to load URL: " + load.error().daemonError);
  EXPECT_EQ(load.error().daemonKind, "no-such-tab");

  // Decoding: a server that answers /command with what is not a reply, or a reply of the wrong
  // shape for the call.
  const auto fake = bc::NewClient("127.0.0.1", pages().port());
  // The client is pointed at the fixture server's port and posts to /command there. Registering
  // the path again further down replaces the previous answer, so the order of handler and call
  // matters.
  pages().handle("/command", [](const std::string&) {
    return FixtureReply{200, "application/json", "<html>not json</html>", {}};
  });
  auto garbage = fake.EvalJS("", "1");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, bc::ErrorKind::decoding);
  EXPECT_THAT(garbage.error().message, StartsWith("invalid JSON: "));
  pages().handle("/command", [](const std::string&) {
    // The envelope is valid and reports success, but the second cell is a number. The error has to
    // give the path to it, rows[0][1], along with the expected and the found type.
    return FixtureReply{
        200, "application/json", R"({"success":true,"data":{"rows":[["a",1]]}})", {}};
  });
  auto shape = fake.ExtractTable("", "table");
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().kind, bc::ErrorKind::decoding);
  EXPECT_EQ(shape.error().message,
            "invalid extract-table reply: rows[0][1]: expected a string, got int64");
  pages().handle("/command", [](const std::string&) {
    return FixtureReply{503, "text/plain", "busy\n", {}};
  });
  auto busy = fake.Version();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, bc::ErrorKind::httpStatus);
  EXPECT_EQ(busy.error().httpStatus, 503);
  EXPECT_EQ(busy.error().daemonError, "busy\n");
}

TEST(ClientErrors, Timeouts) {
  const auto client = daemonClient();
  auto tab = shopTab(client);

  // The daemon's own deadline, given as a duration.
  const auto started = std::chrono::steady_clock::now();
  auto late = client.GetElement(tab.id(), "#never", {.selectionTimeout = 1s});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, bc::ErrorKind::daemon);
  EXPECT_EQ(late.error().message,
            "failed to find element (timeout after 1s): context deadline exceeded");
  // The bound lies far above the one-second deadline, so a slow machine passes while a wait that
  // ignored the option for long would not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // The client's request deadline, against a page that takes long to load.
  pages().handle("/client-slow.html", [](const std::string&) {
    // Three seconds is longer than the client's 500 ms and shorter than the 10 s given to LoadURL,
    // so the client's deadline is the one that expires.
    std::this_thread::sleep_for(3s);
    return FixtureReply{200, "text/html", "<p>late</p>", {}};
  });
  // WithTimeout leaves the const client unchanged and returns another one, so the short limit
  // applies to this request alone.
  const auto impatient = client.WithTimeout(500ms);
  auto slow = impatient.LoadURL(tab.id(), pages().url("/client-slow.html"), 10);
  ASSERT_FALSE(slow);
  // The client gave up before any reply came, so the error is one of transport, unlike the
  // daemon's own deadline above.
  EXPECT_EQ(slow.error().kind, bc::ErrorKind::transport);
  EXPECT_THAT(slow.error().message, HasSubstr("/command: request timed out after 500 ms"));
}

}  // namespace
}  // namespace brovik::e2e
