// Emulation and PDF printing against the fake browser, where the exact traffic matters:
// emulate sends the commands of the settings given and no others, reset-emulation sends what
// the attach sent and lifts every other override, a refused time zone changes nothing, and
// print-pdf reads the browser's stream piece by piece into the file and closes it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "daemon/base/json_writer.h"
#include "fakebrowser/fake_browser.h"
#include "protocol/daemon_fixture.h"

namespace brovik {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Runs one page of the fake browser under a daemon. run() sends a command aimed at that page and
// sent() takes the traffic it caused, so a test alternates the two and compares exact lines.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page must exist before the daemon starts, so that it is in the browser's list. It is
    // attached only when a command first needs it.
    tab = browser.addTarget("https://example.test/");
    running.emplace(browser);
    ASSERT_TRUE(running->daemon);
  }

  // Takes the params by value because it adds the tab to them. Values go out as JSON strings,
  // numbers and booleans included, such as "600" or "true".
  json::object run(const std::string& action, std::map<std::string, std::string> params) {
    json::object values;
    params["tab"] = tab;
    for (const auto& [key, value] : params) values[key] = value;
    return json::parse(running->command(
                           writeJson(json::object{{"action", action}, {"params", values}})))
        .as_object();
  }

  // The page's messages since the last clear, as "method params" lines.
  std::vector<std::string> sent() {
    // Leaves time for messages that arrive after the command's reply. Browser-level calls are
    // collected too, not just the page's, which is how the permission calls become visible;
    // messages without a method are dropped.
    std::this_thread::sleep_for(50ms);
    std::vector<std::string> out;
    for (const auto& message : browser.messages())
      if (!message.method.empty()) out.push_back(message.method + " " + writeJson(message.params));
    // Clearing here makes each call return only what was sent since the one before, so a result
    // needed twice has to be kept.
    browser.clearMessages();
    return out;
  }

  // Declared before running, and so destroyed after it: the daemon goes away while its browser
  // still exists.
  fake::FakeBrowser browser;
  std::string tab;
  std::optional<protocol::Running> running;
};

// The attach commands that reset-emulation repeats. Page.enable is also sent on attach but is no
// emulation setting, so it is not listed.
const std::set<std::string> kAttachMethods = {"Emulation.setDeviceMetricsOverride",
                                              "Emulation.setTouchEmulationEnabled",
                                              "Network.setUserAgentOverride"};

TEST_F(Devices, EmulateSendsOnlyTheSettingsGivenAndResetWhatTheAttachSent) {
  ASSERT_EQ(run("version", {}).at("success"), true);
  ASSERT_EQ(run("clear-cache", {}).at("success"), true);  // attaches the tab
  std::vector<std::string> attach;
  // Each line starts with the method, so the text up to the first space is looked up. This drops
  // the rest of the attach and the traffic of clear-cache itself.
  for (const auto& line : sent())
    if (kAttachMethods.count(line.substr(0, line.find(' ')))) attach.push_back(line);
  ASSERT_EQ(attach.size(), 3u);

  // The steps build on each other and their order matters. Width 600 is sent with the attach's
  // height of 800, and the next step sends 600 again with its new height of 900. An empty command
  // list means the step must cause no traffic.
  struct Step {
    std::map<std::string, std::string> params;
    std::vector<std::string> commands;
  } steps[] = {
      {{{"time-zone", "Asia/Tokyo"}},
       {R"(Emulation.setTimezoneOverride {"timezoneId":"Asia/Tokyo"})"}},
      {{{"time-zone", "Asia/Tokyo"}}, {}},  // unchanged: nothing to send
      {{{"width", "600"}},  // taller than wide: a portrait screen
       {R"(Emulation.setDeviceMetricsOverride {"width":600,"height":800,"deviceScaleFactor":1,)"
        R"("mobile":false,"screenOrientation":{"type":"portraitPrimary","angle":0}})"}},
      {{{"height", "900"}, {"device-scale", "2.5"}},
       {R"(Emulation.setDeviceMetricsOverride {"width":600,"height":900,"deviceScaleFactor":2.5,)"
        R"("mobile":false,"screenOrientation":{"type":"portraitPrimary","angle":0}})"}},
      {{{"locale", "fr-FR"}},
       {R"(Network.setUserAgentOverride {"userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X )"
        R"(10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.0.0 Safari/537.36",)"
        R"("acceptLanguage":"fr-FR"})",
        R"(Emulation.setLocaleOverride {"locale":"fr-FR"})"}},
      {{{"color-scheme", "dark"}},
       {R"(Emulation.setEmulatedMedia {"media":"","features":[{"name":"prefers-color-scheme",)"
        R"("value":"dark"},{"name":"prefers-reduced-motion","value":""}]})"}},
      {{{"offline", "true"}, {"download-kbps", "800"}},
       {R"(Network.emulateNetworkConditions {"offline":true,"latency":0,)"
        R"("downloadThroughput":100000,"uploadThroughput":-1})"}},
      {{{"cpu-rate", "4"}}, {R"(Emulation.setCPUThrottlingRate {"rate":4})"}},
  };
  // Whole lists are compared, so an extra or reordered command fails. In the network step 800 kbps
  // becomes 800 * 1000 / 8 = 100000 bytes per second, and the upload rate, not given, goes out as
  // -1, no limit.
  for (const auto& step : steps) {
    SCOPED_TRACE(writeJson(json::value_from(step.params)));
    auto reply = run("emulate", step.params);
    EXPECT_EQ(reply.at("success"), true) << writeJson(reply);
    EXPECT_EQ(sent(), step.commands);
  }

  auto reset = run("reset-emulation", {});
  ASSERT_EQ(reset.at("success"), true) << writeJson(reset);
  // The steps had set the width to 600, so 1280 shows that the reply describes the restored
  // settings.
  EXPECT_EQ(reset.at("data").at("width"), 1280);
  std::vector<std::string> lines = sent();
  std::vector<std::string> again;
  for (const auto& line : lines)
    if (kAttachMethods.count(line.substr(0, line.find(' ')))) again.push_back(line);
  // The same three lines in the same order and with the same values as when the tab was attached.
  EXPECT_EQ(again, attach);
  // And every other override lifted; no permission change, as no position was emulated.
  for (const char* lifted :
       {R"(Emulation.setTimezoneOverride {"timezoneId":""})", R"(Emulation.setLocaleOverride {})",
        R"(Emulation.clearGeolocationOverride {})",
        R"(Emulation.setEmulatedMedia {"media":"","features":[{"name":"prefers-color-scheme",)"
        R"("value":""},{"name":"prefers-reduced-motion","value":""}]})",
        R"(Network.emulateNetworkConditions {"offline":false,"latency":0,)"
        R"("downloadThroughput":-1,"uploadThroughput":-1})",
        R"(Emulation.setCPUThrottlingRate {"rate":1})"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), lifted), lines.end()) << lifted;
  // Three lines repeated from the attach plus the six lifted overrides. A call to reset
  // permissions would make it ten.
  EXPECT_EQ(lines.size(), 9u);
}

TEST_F(Devices, ARefusedTimeZoneChangesNothingAndAPositionGetsItsPermission) {
  ASSERT_EQ(run("clear-cache", {}).at("success"), true);
  // The result is dropped on purpose: this clears the traffic of the attach.
  sent();
  browser.on("Emulation.setTimezoneOverride", [](const fake::Message&) {
    return fake::Reply::error(-32602, "Invalid timezone id");
  });
  // The time zone goes first, and its refusal must stop the command before the width is sent.
  // Hence the single line expected below.
  auto refused = run("emulate", {{"time-zone", "Nowhere/Atall"}, {"width", "500"}});
  EXPECT_EQ(refused.at("error"), "unknown time zone \"Nowhere/Atall\"");
  EXPECT_EQ(sent(), std::vector<std::string>{
                        R"(Emulation.setTimezoneOverride {"timezoneId":"Nowhere/Atall"})"});
  // The width was not taken for sent: the next change of another setting leaves it alone.
  browser.on("Emulation.setTimezoneOverride", nullptr);
  ASSERT_EQ(run("emulate", {{"latitude", "1.5"}, {"longitude", "-2"}}).at("success"), true);
  auto lines = sent();
  ASSERT_GE(lines.size(), 2u);
  // The accuracy was not given and goes out as 1.
  EXPECT_EQ(lines[0],
            R"(Emulation.setGeolocationOverride {"latitude":1.5,"longitude":-2,"accuracy":1})");
  // The permission is granted last, after the position is set. Only the method name is compared.
  EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), "Browser.grantPermissions");
  ASSERT_EQ(run("reset-emulation", {}).at("success"), true);
  lines = sent();
  // As a position was emulated this time, the reset ends by taking the permission back.
  EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), "Browser.resetPermissions");
}

TEST_F(Devices, PrintPdfReadsTheStreamInPiecesIntoTheFileAndClosesIt) {
  // The first piece ends in the middle of "/Type /Page", so the page count of 2 holds only if
  // markers are found across the boundary. The joined text has "/Type /Page" at the first join and
  // in the last piece, while "/Type /Pages" must not count.
  const std::string pieces[] = {"%PDF-1.4\n<</Type /Pa", "ge>>\n<</Type /Pages>>\n",
                                "<</Type /Page>>\n%%EOF"};
  int next = 0;
  browser.on("Page.printToPDF", [](const fake::Message& call) {
    // Only the margin that was given is sent, and its value of 0 must not be taken for absent. The
    // stream transfer mode is what makes the daemon read through IO.read.
    EXPECT_EQ(writeJson(call.params),
              R"({"paperWidth":8.27,"paperHeight":11.69,"landscape":true,)"
              R"("printBackground":false,"transferMode":"ReturnAsStream","marginTop":0,)"
              R"("pageRanges":"1-2"})");
    return fake::Reply::ok({{"stream", "stream-7"}});
  });
  browser.on("IO.read", [&](const fake::Message& call) {
    EXPECT_EQ(call.params.at("handle"), "stream-7");
    // The last piece comes in base64, as binary content does.
    int at = next++;
    // The third read reports the end, and no further read may follow it.
    bool last = at == 2;
    return fake::Reply::ok({{"base64Encoded", last},
                            {"data", last ? std::string("PDwvVHlwZSAvUGFnZT4+CiUlRU9G") : pieces[at]},
                            {"eof", last}});
  });
  std::string path = "/tmp/brovik-devices-protocol-" + std::to_string(::getpid()) + ".pdf";
  auto reply = run("print-pdf", {{"output", path}, {"paper", "a4"}, {"landscape", "true"},
                                 {"margin-top", "0"}, {"page-ranges", "1-2"}});
  ASSERT_EQ(reply.at("success"), true) << writeJson(reply);
  std::string whole = pieces[0] + pieces[1] + pieces[2];
  // The size counts the decoded bytes written to the file, not the length of the base64 text.
  EXPECT_EQ(reply.at("data").at("size"), static_cast<int64_t>(whole.size()));
  EXPECT_EQ(reply.at("data").at("pages"), 2);
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), whole);
  // The file has to go before the second half, which prints to the same path and expects no file
  // there.
  std::filesystem::remove(path);
  // The close may arrive after the command's reply, so it is waited for.
  auto closed = browser.waitForMethod("IO.close", 2s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->params.at("handle"), "stream-7");

  // A browser that cannot print says so, and nothing is written.
  browser.on("Page.printToPDF", [](const fake::Message&) {
    return fake::Reply::error(-32000, "PrintToPDF is not implemented");
  });
  reply = run("print-pdf", {{"output", path}});
  EXPECT_EQ(reply.at("error"),
            "print-pdf needs a headless browser: the browser answered: PrintToPDF is not "
            "implemented");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Devices, ABrowserThatDoesNotAnswerTimesOutAndNothingIsWritten) {
  // Attaches the tab while the browser still answers. Otherwise the case that hangs
  // setDeviceMetricsOverride would catch the attach and not the reset.
  ASSERT_EQ(run("clear-cache", {}).at("success"), true);
  std::string path = "/tmp/brovik-devices-hang-" + std::to_string(::getpid()) + ".pdf";
  // In each case one browser call hangs, and the command's error must name what was being done and
  // the timeout of 1 second.
  struct Case {
    const char* hangs;
    const char* action;
    std::map<std::string, std::string> params;
    const char* error;
  } cases[] = {
      {"IO.read", "print-pdf", {{"output", path}}, "printing to PDF timed out after 1 seconds"},
      {"Page.printToPDF", "print-pdf", {{"output", path}},
       "printing to PDF timed out after 1 seconds"},
      {"Emulation.setTimezoneOverride", "emulate", {{"time-zone", "Asia/Tokyo"}},
       "emulating timed out after 1 seconds"},
      {"Emulation.setDeviceMetricsOverride", "reset-emulation", {},
       "resetting emulation timed out after 1 seconds"},
      {"Page.reload", "reload", {}, "reloading timed out after 1 seconds"},
      {"Page.getNavigationHistory", "go-back", {}, "going back timed out after 1 seconds"},
  };
  // Gives the first case a stream to read. That case must come first, since the second replaces
  // this handler and then removes it.
  browser.on("Page.printToPDF",
             [](const fake::Message&) { return fake::Reply::ok({{"stream", "stream-9"}}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hangs);
    browser.on(c.hangs, [](const fake::Message&) { return fake::Reply::hang(); });
    auto params = c.params;
    params["timeout"] = "1";
    auto started = std::chrono::steady_clock::now();
    auto reply = run(c.action, params);
    EXPECT_EQ(reply.at("error"), c.error);
    // Leaves room above the 1 second timeout but fails if waits add up, one for each browser call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removes the hanging handler, so that the next case meets only its own.
    browser.on(c.hangs, nullptr);
  }
  // The stream the browser handed over is closed, though its reading never ended.
  auto closed = browser.waitForMethod("IO.close", 2s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->params.at("handle"), "stream-9");
}

}  // namespace
}  // namespace brovik
