/*
 * Checks how cookies and localStorage pass between JSON given by a user, the browser's own form
 * and a state file. cookieParam validates one cookie for the browser and cookieParams a list of
 * them; cookieRecord goes the other way, from a browser cookie to a record. stateDocument joins
 * such records with the storage of each origin, and parseStateDocument reads the text back, giving
 * cookies already in browser form. Bad input yields an error whose message names the faulty item.
 */
#include "daemon/actions/state_records.h"

#include <gtest/gtest.h>

#include <string>

namespace brovik {
namespace {

namespace json = boost::json;

// Domain cookies get the path "/" when none is given, while url cookies get no path added. An
// expires of -1 marks a session cookie and is left out of the result; a real time is kept with its
// fraction. An empty value is fine.
TEST(CookieParam, GoodCookiesBecomeBrowserParams) {
  struct Case {
    std::string cookie;
    std::string param;
  };
  const Case cases[] = {
      {R"({"name":"a","value":"1","url":"http://h/"})",
       R"({"name":"a","value":"1","url":"http://h/"})"},
      {R"({"name":"a","value":"","domain":".h.test"})",
       R"({"name":"a","value":"","domain":".h.test","path":"/"})"},
      {R"({"name":"a","value":"1","domain":"h","path":"/p","expires":-1,"httpOnly":true,"secure":false,"sameSite":"None"})",
       R"({"name":"a","value":"1","domain":"h","path":"/p","httpOnly":true,"secure":false,"sameSite":"None"})"},
      {R"({"name":"a","value":"1","url":"https://h/","expires":1999999999.5})",
       R"({"name":"a","value":"1","url":"https://h/","expires":1999999999.5})"},
  };
  for (const auto& c : cases) {
    auto param = cookieParam(json::parse(c.cookie), "cookie 0");
    ASSERT_TRUE(param) << c.cookie << ": " << param.error().message;
    // Compared as parsed JSON, so the order of keys does not matter.
    EXPECT_EQ(json::value(*param), json::parse(c.param)) << c.cookie;
  }
}

// The label passed in, "cookie 3", has to lead each message so that a user can find the item in a
// long list. An empty domain counts as none given. Key names and sameSite values are matched by
// exact case: "httponly" is an unknown key and "lax" is refused.
TEST(CookieParam, BadCookiesNameTheItemAndKey) {
  struct Case {
    std::string cookie;
    std::string error;
  };
  const Case cases[] = {
      {R"([1])", "cookie 3: not a JSON object"},
      {R"({"value":"1","url":"http://h/"})", "cookie 3: name is missing"},
      {R"({"name":"","value":"1","url":"http://h/"})", "cookie 3: name is empty"},
      {R"({"name":"a","url":"http://h/"})", "cookie 3: value is missing"},
      {R"({"name":"a","value":1,"url":"http://h/"})", "cookie 3: value must be a string"},
      {R"({"name":"a","value":"1"})", "cookie 3: give url or domain"},
      {R"({"name":"a","value":"1","domain":""})", "cookie 3: give url or domain"},
      {R"({"name":"a","value":"1","url":"http://h/","domain":"h"})",
       "cookie 3: give url or domain and path, not both"},
      {R"({"name":"a","value":"1","url":"ftp://h/"})",
       "cookie 3: url must start with http:// or https://"},
      {R"({"name":"a","value":"1","domain":"h","path":"p"})", "cookie 3: path must start with /"},
      {R"({"name":"a","value":"1","url":"http://h/","expires":"soon"})",
       "cookie 3: expires must be a number"},
      {R"({"name":"a","value":"1","url":"http://h/","expires":0})",
       "cookie 3: expires must be -1 (a session cookie) or seconds since 1970"},
      {R"({"name":"a","value":"1","url":"http://h/","secure":"yes"})",
       "cookie 3: secure must be a boolean"},
      {R"({"name":"a","value":"1","url":"http://h/","httpOnly":1})",
       "cookie 3: httpOnly must be a boolean"},
      {R"({"name":"a","value":"1","url":"http://h/","sameSite":"lax"})",
       "cookie 3: sameSite must be \"Strict\", \"Lax\" or \"None\""},
      {R"({"name":"a","value":"1","url":"http://h/","httponly":true})",
       "cookie 3: unknown key \"httponly\""},
  };
  for (const auto& c : cases) {
    auto param = cookieParam(json::parse(c.cookie), "cookie 3");
    // Asserted, not expected, because the error is read on the next line.
    ASSERT_FALSE(param) << c.cookie;
    EXPECT_EQ(param.error().message, c.error) << c.cookie;
    EXPECT_TRUE(param.error().is(ErrorKind::invalidArgument)) << c.cookie;
  }
}

// One bad item fails the whole call, even after a good one. Items are counted from 0, so the
// second is "cookie 1"; the label passed in, "cookies", appears only when the value is no list at
// all.
TEST(CookieParams, FirstBadItemFailsTheList) {
  auto list = cookieParams(
      json::parse(R"([{"name":"a","value":"1","url":"http://h/"},{"name":"b","value":"2"}])"),
      "cookies");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "cookie 1: give url or domain");
  auto notList = cookieParams(json::parse(R"({"name":"a"})"), "cookies");
  ASSERT_FALSE(notList);
  EXPECT_EQ(notList.error().message, "cookies: not a JSON list");
}

// A record has a fixed set of keys: the browser's size, session and priority are dropped, and a
// missing sameSite is written as "Lax". Unlike in cookieParam, an expires of -1 stays in the
// record.
TEST(CookieRecord, BrowserCookiesGetEveryKey) {
  struct Case {
    std::string browser;
    std::string record;
  };
  const Case cases[] = {
      {R"({"name":"s","value":"v","domain":"h","path":"/","expires":-1,"size":2,"httpOnly":false,"secure":false,"session":true,"priority":"Medium"})",
       R"({"name":"s","value":"v","domain":"h","path":"/","expires":-1,"httpOnly":false,"secure":false,"sameSite":"Lax"})"},
      {R"({"name":"p","value":"v","domain":".h","path":"/x","expires":1999999999.25,"httpOnly":true,"secure":true,"session":false,"sameSite":"Strict"})",
       R"({"name":"p","value":"v","domain":".h","path":"/x","expires":1999999999.25,"httpOnly":true,"secure":true,"sameSite":"Strict"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::value(cookieRecord(json::parse(c.browser).get_object())),
              json::parse(c.record));
}

TEST(StateDocument, WrittenDocumentReadsBack) {
  json::array cookies{json::parse(
      R"({"name":"s","value":"v","domain":"h","path":"/","expires":-1,"httpOnly":true,"secure":false,"sameSite":"Lax"})")};
  // The item with an empty value checks that it is written and read back, not taken for a missing
  // one.
  std::vector<OriginStorage> origins{{"http://h:8000", {{"k", "v"}, {"empty", ""}}}};
  auto doc = stateDocument(cookies, origins);
  EXPECT_EQ(
      json::value(doc),
      json::parse(
          R"({"cookies":[{"name":"s","value":"v","domain":"h","path":"/","expires":-1,"httpOnly":true,"secure":false,"sameSite":"Lax"}],"origins":[{"origin":"http://h:8000","localStorage":[{"name":"k","value":"v"},{"name":"empty","value":""}]}]})"));
  // Goes through text, as a file would, so the reader is tested on what the writer really
  // produces.
  auto state = parseStateDocument(json::serialize(doc));
  ASSERT_TRUE(state) << state.error().message;
  ASSERT_EQ(state->cookies.size(), 1u);
  // A session cookie (-1) carries no expiry to the browser.
  EXPECT_EQ(
      json::value(state->cookies[0]),
      json::parse(
          R"({"name":"s","value":"v","domain":"h","path":"/","httpOnly":true,"secure":false,"sameSite":"Lax"})"));
  ASSERT_EQ(state->origins.size(), 1u);
  EXPECT_EQ(state->origins[0].origin, "http://h:8000");
  // Compared with the items first put in, which closes the round trip.
  EXPECT_EQ(state->origins[0].items, origins[0].items);
}

// Errors name the place by its path, as in "origin 0 localStorage 0", with both indexes counted
// from 0. Cookies go through the same checks as above, under the label "cookie 0". An origin must
// be scheme, host and optional port only, so a file URL or one with a path is refused. Unknown
// keys are errors at the top level and inside an origin, so a misspelt or unsupported part is not
// silently lost.
TEST(ParseStateDocument, MalformedFilesAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not JSON: "},
      {"[]", "not a JSON object"},
      {R"({"cookies":{}})", "cookies: not a JSON list"},
      {R"({"cookies":[{"name":"a","value":"b","domain":"h","expires":"x"}]})",
       "cookie 0: expires must be a number"},
      {R"({"origins":{}})", "origins: not a JSON list"},
      {R"({"origins":[1]})", "origin 0: not a JSON object"},
      {R"({"origins":[{"localStorage":[]}]})", "origin 0: origin is missing"},
      {R"({"origins":[{"origin":"file:///x","localStorage":[]}]})",
       "origin 0: origin \"file:///x\" is not http(s)://host[:port]"},
      {R"({"origins":[{"origin":"http://h/path","localStorage":[]}]})",
       "origin 0: origin \"http://h/path\" is not http(s)://host[:port]"},
      {R"({"origins":[{"origin":"http://h","localStorage":{}}]})",
       "origin 0: localStorage must be a JSON list"},
      {R"({"origins":[{"origin":"http://h","localStorage":[{"name":"a"}]}]})",
       "origin 0 localStorage 0: value is missing"},
      {R"({"origins":[{"origin":"http://h","localStorage":[{"name":"a","value":1}]}]})",
       "origin 0 localStorage 0: value must be a string"},
      {R"({"origins":[{"origin":"http://h","sessionStorage":[]}]})",
       "origin 0: unknown key \"sessionStorage\""},
      {R"({"cookies":[],"extra":1})",
       "unknown key \"extra\" (a state file has cookies and origins)"},
  };
  for (const auto& c : cases) {
    auto state = parseStateDocument(c.text);
    ASSERT_FALSE(state) << c.text;
    // Only the start is compared, because after "not JSON: " comes a detail that this test does
    // not fix.
    EXPECT_TRUE(state.error().message.starts_with(c.error))
        << c.text << " gave " << state.error().message;
    EXPECT_TRUE(state.error().is(ErrorKind::invalidArgument)) << c.text;
  }
  // Both keys are optional: an empty object is a valid state with nothing in it, whereas empty
  // text is not JSON and fails.
  auto empty = parseStateDocument("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cookies.empty());
  EXPECT_TRUE(empty->origins.empty());
}

}  // namespace
}  // namespace brovik
