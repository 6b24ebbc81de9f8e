// Mocked requests on a real browser: a route answers the page's own fetch (fulfil, abort), sends
// a request on changed to the fixture server, refuses what does not parse, and stops once
// removed.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "daemon/base/json_writer.h"
#include "e2e/harness.h"

namespace brovik::e2e {
namespace {

namespace json = boost::json;

// What the page's fetch of `url` gave: "<status> <body>", or "failed: <error name>".
std::string pageFetch(const Tab& tab, const std::string& url, const std::string& init = "{}") {
  // The URL goes through writeJson to become a quoted JavaScript string, while `init` is pasted in
  // as source, so it may be any object literal. Resetting window.__got first keeps an earlier
  // fetch's answer from being taken for this one, and the closing `1` makes the script's value a
  // number rather than the fetch's promise.
  tab.eval("window.__got = null; fetch(" + writeJson(json::value(url)) + ", " + init +
           ").then(async r => window.__got = r.status + ' ' + await r.text(), e => window.__got "
           "= 'failed: ' + e.name); 1");
  std::string got;
  // String(null) reads "null" until one of the two handlers has run. A real answer starts with its
  // status or "failed: ", so even a body of "null" is not mistaken for waiting. If the fetch never
  // settles, "null" is returned and the caller's comparison fails.
  eventually([&] {
    got = tab.eval("String(window.__got)");
    return got != "null";
  });
  return got;
}

// An error is recorded without stopping the test, and the empty object returned then makes a later
// at() throw. Data that is not an object also comes back empty, which is why the array from
// route-list is read directly.
json::object dataOf(const json::object& reply) {
  EXPECT_EQ(errorOf(reply), "");
  return reply.contains("data") && reply.at("data").is_object() ? reply.at("data").as_object()
                                                                 : json::object{};
}

// The fixture server answers the same address with a body of its own, so a route that did not take
// effect would show up as "server" instead of the mocked text.
TEST(Mocks, AFulfilledJsonApiIsWhatThePageSees) {
  pages().handle("/mock-api/user", [](const std::string&) {
    return FixtureReply{200, "application/json", R"({"name":"server"})"};
  });
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  struct Case {
    std::map<std::string, std::string> params;
    std::string seen;
  };
  std::string file = "/tmp/brovik-mock-body.json";
  // The stream is a temporary, closed at the end of this statement, so the whole body is on disk
  // before a route names the file.
  std::ofstream(file) << R"({"name":"file"})";
  // The three cases cover both ways to match and the three ways to give a body. None names a kind,
  // so a route fulfils unless told otherwise, and where no status is given the page sees 200.
  Case cases[] = {
      {{{"url", "*/mock-api/user"}, {"body", R"({"name":"Ada"})"},
        {"headers", R"({"Content-Type":"application/json"})"}},
       R"(200 {"name":"Ada"})"},
      {{{"regex", "/mock-api/us[e]r$"}, {"status", "201"}, {"body-base64", "e30="}}, "201 {}"},
      {{{"url", "http://127.0.0.1:*/mock-api/user"}, {"body-file", file}}, R"(200 {"name":"file"})"},
  };
  for (const auto& c : cases) {
    auto params = c.params;
    auto added = dataOf(tab.run("route-add", params));
    // rfind with position 0 can only match at the very start, so a result of 0 means the id has
    // this prefix.
    EXPECT_EQ(std::string(added.at("id").as_string()).rfind("route-", 0), 0u);
    EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/user")), c.seen) << writeJson(added);
    // Every case matches the same address, so a route left over could answer for the next one. The
    // count of 1 also shows that nothing had piled up.
    auto removed = dataOf(tab.run("route-remove", {{"all", "true"}}));
    EXPECT_EQ(removed.at("removed").as_int64(), 1);
  }
  // With no route left the server answers again.
  EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/user")), R"(200 {"name":"server"})");
  // The response's headers are the route's, as the page reads them.
  dataOf(tab.run("route-add", {{"url", "*/mock-api/user"},
                               {"headers", R"({"X-Mocked":"yes","Content-Type":"text/plain"})"},
                               {"body", "hi"}}));
  // The page comes from the fixture server too, so the relative address is same-origin and the
  // script may read a custom header without any CORS permission. Header lookup ignores case, hence
  // the lower-case names.
  tab.eval("window.__h = null; fetch('/mock-api/user').then(r => window.__h = "
           "r.headers.get('x-mocked') + ' ' + r.headers.get('content-type')); 1");
  std::string headers;
  eventually([&] { return (headers = tab.eval("String(window.__h)")) != "null"; });
  EXPECT_EQ(headers, "yes text/plain");
}

TEST(Mocks, AbortFailsThePageFetchAndOnlyMatchingRequests) {
  pages().handle("/mock-api/blocked", [](const std::string&) {
    return FixtureReply{200, "text/plain", "reached"};
  });
  pages().handle("/mock-api/open", [](const std::string&) {
    return FixtureReply{200, "text/plain", "open"};
  });
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  // An empty reason stands for leaving the choice to the daemon, which reports "Failed".
  for (std::string reason : {"", "AccessDenied", "BlockedByClient"}) {
    auto added = dataOf(tab.run("route-add", {{"url", "*/blocked"}, {"kind", "abort"},
                                              {"error-reason", reason}}));
    EXPECT_EQ(added.at("error_reason").as_string(), reason.empty() ? "Failed" : reason);
    // fetch rejects with a TypeError for any network failure, so the page cannot tell the reasons
    // apart; the reason itself is checked in the reply to route-add.
    EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/blocked")), "failed: TypeError") << reason;
    EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/open")), "200 open");
    auto listed = tab.run("route-list");
    ASSERT_EQ(errorOf(listed), "");
    ASSERT_EQ(listed.at("data").as_array().size(), 1u);
    // Each turn adds a new route, so its count starts afresh: the blocked fetch is the one hit,
    // and the fetch of /mock-api/open is not counted.
    EXPECT_EQ(listed.at("data").as_array()[0].at("hits").as_int64(), 1);
    EXPECT_EQ(errorOf(tab.run("route-remove", {{"id", std::string(added.at("id").as_string())}})),
              "");
  }
  EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/blocked")), "200 reached");
}

TEST(Mocks, ContinueSendsTheChangedRequestToTheServer) {
  pages().handle("/mock-api/echo", [](const std::string&) {
    return FixtureReply{200, "text/plain", "echo"};
  });
  pages().handle("/mock-api/elsewhere", [](const std::string&) {
    return FixtureReply{200, "text/plain", "elsewhere"};
  });
  Tab tab;
  tab.load(pages().url("/click-target.html"));
  // Headers are merged into the page's own: X-Added is new, the empty value takes X-Dropped away,
  // and X-Kept, not named here, passes through.
  dataOf(tab.run("route-add", {{"url", "*/mock-api/echo"},
                               {"kind", "continue"},
                               {"headers", R"({"X-Added":"by-route","X-Dropped":""})"},
                               {"method", "PUT"},
                               {"post-data", "changed"}}));
  EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/echo"),
                      R"({method: 'POST', body: 'original', headers: {'X-Dropped': 'page', 'X-Kept': 'page'}})"),
            "200 echo");
  auto seen = pages().lastRequest("/mock-api/echo");
  EXPECT_EQ(seen[":method"], "PUT");
  EXPECT_EQ(seen["x-added"], "by-route");
  EXPECT_EQ(seen["x-kept"], "page");
  // Looked up with count, because reading a missing header through [] would give an empty string,
  // just like a header sent empty.
  EXPECT_EQ(seen.count("x-dropped"), 0u);

  // A changed address reaches another path of the server; the page still reads it as its own.
  dataOf(tab.run("route-add", {{"url", "*/mock-api/moved"},
                               {"kind", "continue"},
                               {"new-url", pages().url("/mock-api/elsewhere")}}));
  // No handler is set up here for /mock-api/moved, so "elsewhere" can only have come through the
  // rewritten address.
  EXPECT_EQ(pageFetch(tab, pages().url("/mock-api/moved")), "200 elsewhere");
}

TEST(Mocks, BadRoutesAreRefusedAndChangeNothing) {
  Tab tab;
  struct Case {
    std::map<std::string, std::string> params;
    std::string error;
  };
  // Errors are compared whole, so a change of wording in the daemon has to be made here too.
  // Giving neither url nor regex and giving both lead to the same message, and status 99 sits just
  // below the lowest one allowed.
  Case cases[] = {
      {{}, "give url or regex, one of them"},
      {{{"url", "*"}, {"regex", "x"}}, "give url or regex, one of them"},
      {{{"regex", "a(b"}}, R"(URL regex "a(b" does not parse: missing ): a(b)"},
      {{{"url", "*\\"}}, R"(URL pattern "*\" ends in a lone backslash)"},
      {{{"url", "*"}, {"kind", "drop"}}, R"(unknown route kind "drop": abort, fulfill or continue)"},
      {{{"url", "*"}, {"kind", "abort"}, {"error-reason", "Nope"}},
       "unknown error reason \"Nope\" (known: Failed, Aborted, TimedOut, AccessDenied, "
       "ConnectionClosed, ConnectionReset, ConnectionRefused, ConnectionAborted, "
       "ConnectionFailed, NameNotResolved, InternetDisconnected, AddressUnreachable, "
       "BlockedByClient, BlockedByResponse)"},
      {{{"url", "*"}, {"status", "99"}}, "status 99 is not an HTTP status (100 to 599)"},
      {{{"url", "*"}, {"status", "2x"}}, "status 2x is not an HTTP status (100 to 599)"},
      {{{"url", "*"}, {"headers", "[1]"}}, "invalid headers JSON: not a JSON object"},
      {{{"url", "*"}, {"headers", R"({"a":1})"}},
       R"(invalid headers JSON: the value of "a" is not a string)"},
      {{{"url", "*"}, {"body", "a"}, {"body-base64", "YQ=="}},
       "give at most one of body, body-base64 and body-file"},
      {{{"url", "*"}, {"body-base64", "%%"}}, "body-base64 is not base64"},
      {{{"url", "*"}, {"body-file", "/nonexistent/brovik"}},
       "body-file: open /nonexistent/brovik: no such file or directory"},
      {{{"url", "*"}, {"body-file", "/tmp"}}, "body-file: open /tmp: is a directory"},
      {{{"url", "*"}, {"kind", "abort"}, {"body", "x"}}, "body does not go with kind abort"},
      {{{"url", "*"}, {"kind", "continue"}, {"error-reason", "Failed"}},
       "error-reason does not go with kind continue"},
  };
  for (const auto& c : cases) {
    auto reply = tab.run("route-add", c.params);
    EXPECT_EQ(errorOf(reply), c.error) << writeJson(json::value_from(c.params));
  }
  // Nothing is removed between the cases, so one empty list at the end shows that none of them
  // left a route behind.
  auto listed = tab.run("route-list");
  EXPECT_EQ(errorOf(listed), "");
  EXPECT_EQ(listed.at("data").as_array().size(), 0u);

  EXPECT_EQ(errorOf(tab.run("route-remove", {{"id", "route-9"}})), "no route route-9 on the tab");
  EXPECT_EQ(errorOf(tab.run("route-remove")), R"(give the id of a route, or all "true")");
  // The tab has no route-1 either, yet the answer is about the pair: the parameters are checked
  // before the id is looked up.
  EXPECT_EQ(errorOf(tab.run("route-remove", {{"id", "route-1"}, {"all", "true"}})),
            "give id or all, not both");
}

TEST(Mocks, ATabKeepsAtMostAHundredRoutes) {
  Tab tab;
  // The patterns differ and match nothing the tab loads, so only their number matters. ASSERT
  // stops at the first refusal, which would otherwise be reported for each later route as well.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(errorOf(tab.run("route-add", {{"url", "*/never-" + std::to_string(i)}})), "");
  EXPECT_EQ(errorOf(tab.run("route-add", {{"url", "*/one-more"}})),
            "the tab has 100 routes already, the most it keeps");
  // 100 and not 101: the refused route was not kept.
  auto removed = dataOf(tab.run("route-remove", {{"all", "true"}}));
  EXPECT_EQ(removed.at("removed").as_int64(), 100);
  // A page loads as before once the routes are gone.
  tab.load(pages().url("/click-target.html"));
}

}  // namespace
}  // namespace brovik::e2e
