// How a command names the element it acts on: a selector or a ref, read through the action's
// declaration, and what a ref looks like.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "daemon/actions/catalog.h"
#include "daemon/cdp/outline.h"
#include "daemon/core/command.h"
#include "daemon/core/element_lookup.h"
#include "support/declared_errors.h"

namespace brovik {
namespace {

ParamDecl selectorDecl(bool required, std::string missing) {
  return {.name = "selector",
          .required = required,
          .description = "CSS selector",
          .missing = std::move(missing),
          .alternative = "ref"};
}

// The three ways an action may declare its selector, and a drag's two elements.
const ActionDecl kChecked{.name = "checked",
                          .params = {selectorDecl(true, "selector is required"), refParam()}};
const ActionDecl kSearched{.name = "searched", .params = {selectorDecl(true, ""), refParam()}};
const ActionDecl kOptional{.name = "optional", .params = {selectorDecl(false, ""), refParam()}};
const ActionDecl kDrag{.name = "drag",
                       .params = {{.name = "source",
                                   .required = true,
                                   .missing = "source selector is required",
                                   .alternative = "source-ref"},
                                  refParam("source-ref"),
                                  {.name = "target",
                                   .required = true,
                                   .missing = "target selector is required",
                                   .alternative = "target-ref"},
                                  refParam("target-ref")}};

constexpr const char* kInvalidRefTail = "': a ref is e and a number, as a snapshot gives it (e14)";

TEST(ReadTarget, SelectorOrRefAndNeverBoth) {
  struct Case {
    const ActionDecl* action;
    Params::Map given;
    const char* key;
    // On success the target; on failure the error and its kind.
    std::string selector, ref;
    std::string error;
    ErrorKind kind = ErrorKind::invalidArgument;
  } cases[] = {
      {&kChecked, {{"selector", "#go"}}, "selector", "#go", ""},
      {&kChecked, {{"ref", "e14"}}, "selector", "", "e14"},
      {&kChecked,
       {{"selector", "#go"}, {"ref", "e14"}},
       "selector",
       "",
       "",
       "give selector or ref, not both"},
      {&kChecked, {}, "selector", "", "", "selector is required"},
      // Empty values count as not given.
      {&kChecked, {{"selector", ""}, {"ref", ""}}, "selector", "", "", "selector is required"},
      {&kChecked, {{"selector", "#go"}, {"ref", ""}}, "selector", "#go", ""},
      {&kChecked, {{"selector", ""}, {"ref", "e3"}}, "selector", "", "e3"},
      // Without a `missing` text the empty target goes on to the search, as an empty selector.
      {&kSearched, {}, "selector", "", ""},
      {&kSearched,
       {{"selector", "a"}, {"ref", "e1"}},
       "selector",
       "",
       "",
       "give selector or ref, not both"},
      {&kOptional, {}, "selector", "", ""},
      {&kOptional, {{"ref", "e2"}}, "selector", "", "e2"},
      {&kOptional,
       {{"selector", "a"}, {"ref", "e2"}},
       "selector",
       "",
       "",
       "give selector or ref, not both"},
      // Text that is no ref fails before any work, whatever the selector's declaration.
      {&kChecked,
       {{"ref", "button"}},
       "selector",
       "",
       "",
       std::string("invalid ref 'button") + kInvalidRefTail},
      {&kOptional,
       {{"ref", "e0"}},
       "selector",
       "",
       "",
       std::string("invalid ref 'e0") + kInvalidRefTail},
      {&kSearched,
       {{"ref", "E14"}},
       "selector",
       "",
       "",
       std::string("invalid ref 'E14") + kInvalidRefTail},
      // Each of a drag's elements on its own.
      {&kDrag, {{"source-ref", "e1"}, {"target", "#bin"}}, "source", "", "e1"},
      {&kDrag, {{"source-ref", "e1"}, {"target", "#bin"}}, "target", "#bin", ""},
      {&kDrag,
       {{"source", "#a"}, {"source-ref", "e1"}},
       "source",
       "",
       "",
       "give source or source-ref, not both"},
      {&kDrag,
       {{"target", "#b"}, {"target-ref", "e2"}},
       "target",
       "",
       "",
       "give target or target-ref, not both"},
      {&kDrag, {{"target-ref", "e2"}}, "source", "", "", "source selector is required"},
      {&kDrag, {{"source", "#a"}}, "target", "", "", "target selector is required"},
  };
  for (const auto& c : cases) {
    Params params(c.given);
    params.declare(c.action);
    auto target = readTarget(params, c.key);
    SCOPED_TRACE(c.action->name + " " + params.describe() + " " + c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(target) << target.error().message;
      EXPECT_EQ(target->selector, c.selector);
      EXPECT_EQ(target->ref, c.ref);
      EXPECT_EQ(target->shown(), c.ref.empty() ? c.selector : c.ref);
    } else {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().message, c.error);
      EXPECT_EQ(target.error().kind, c.kind);
    }
  }
}

TEST(ReadTarget, ASelectorWithoutARefIsAFaultOfTheAction) {
  const ActionDecl plain{.name = "plain", .params = {{.name = "selector"}}};
  Params params(Params::Map{{"selector", "a"}});
  params.declare(&plain);
  EXPECT_THROW((void)readTarget(params), std::logic_error);
}

TEST(Refs, WhatARefLooksLike) {
  struct Case {
    const char* text;
    std::optional<uint64_t> number;
  } cases[] = {
      {"e1", 1},
      {"e14", 14},
      {"e9999999999999999999", 9999999999999999999ull},  // 20 characters, the longest
      {"e99999999999999999999", std::nullopt},           // beyond 64 bits
      {"e18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"e", std::nullopt},
      {"e0", std::nullopt},
      {"e01", std::nullopt},
      {"E1", std::nullopt},
      {"x1", std::nullopt},
      {"1", std::nullopt},
      {"e-1", std::nullopt},
      {"e+1", std::nullopt},
      {" e1", std::nullopt},
      {"e1 ", std::nullopt},
      {"e1e", std::nullopt},
      {"e1.5", std::nullopt},
      {"[ref=e1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cdp::parseRef(c.text), c.number);
    auto checked = cdp::refNumber(c.text);
    ASSERT_EQ(checked.has_value(), c.number.has_value());
    if (checked) {
      EXPECT_EQ(*checked, *c.number);
    } else {
      EXPECT_EQ(checked.error().message, std::string("invalid ref '") + c.text + kInvalidRefTail);
      EXPECT_EQ(checked.error().kind, ErrorKind::invalidArgument);
    }
  }
}

// A page handle of a tab that no browser serves: enough for refs the tab's book never gave,
// which fail before anything is asked of the browser.
cdp::Page bookOnlyPage() {
  auto state = std::make_shared<cdp::PageState>();
  state->targetId = "T";
  state->refs = std::make_shared<cdp::RefBook>();
  return cdp::Page(state);
}

TEST(Refs, ARefTheTabNeverGaveIsStaleAndNeverWrapped) {
  cdp::Page page = bookOnlyPage();
  const std::string stale = "ref e7 is stale: no snapshot of this tab gave it";
  auto direct = cdp::elementForRef(page, "e7");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, stale);
  EXPECT_EQ(direct.error().kind, ErrorKind::staleRef);
  // Through the search every element action starts with, whatever its wording.
  for (int timeout : {0, 5}) {
    auto found = findElement(page, ElementTarget{.ref = "e7"}, timeout,
                             {.noun = "form element", .namesTimeout = true});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, stale);
    EXPECT_EQ(found.error().kind, ErrorKind::staleRef);
  }
  auto looked = lookUp(page, ElementTarget{.ref = "e7"});
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error().message, stale);
}

TEST(Refs, ActionsWordingTheirSearchesLeaveARefsErrorAsItIs) {
  const Error cause{"context deadline exceeded", ErrorKind::noSuchElement};
  Error bySelector = searchFailure({.selector = "#t"}, "failed to find table", cause);
  EXPECT_EQ(bySelector.message, "failed to find table: context deadline exceeded");
  EXPECT_EQ(bySelector.kind, ErrorKind::noSuchElement);
  const Error stale{"ref e2 is stale: its element is no longer in the page", ErrorKind::staleRef};
  Error byRef = searchFailure({.ref = "e2"}, "failed to find table", stale);
  EXPECT_EQ(byRef.message, stale.message);
  EXPECT_EQ(byRef.kind, ErrorKind::staleRef);
}

// The kind `action` declares for the first of its errors `message` has the form of.
std::optional<ErrorKind> declaredKind(const ActionDecl& action, std::string_view message) {
  for (const auto& error : declaredErrors(action))
    if (test_support::matchesErrorText(error.text, message)) return error.kind;
  return std::nullopt;
}

TEST(Refs, TheirFailuresAreDeclaredWithTheKindTheyCarry) {
  std::vector<Error> failures;
  for (const Params::Map& given :
       {Params::Map{{"selector", "a"}, {"ref", "e1"}}, Params::Map{{"ref", "e0"}}}) {
    Params params(given);
    params.declare(&kOptional);
    failures.push_back(readTarget(params).error());
  }
  failures.push_back(cdp::elementForRef(bookOnlyPage(), "e9").error());
  for (const auto& failure : failures)
    EXPECT_EQ(declaredKind(kOptional, failure.message), failure.kind) << failure.message;
  // A drag names its own pair in the not-both text, and shares the ref texts.
  Params both(Params::Map{{"source", "#a"}, {"source-ref", "e1"}});
  both.declare(&kDrag);
  EXPECT_EQ(declaredKind(kDrag, readTarget(both, "source").error().message),
            ErrorKind::invalidArgument);
  EXPECT_FALSE(declaredKind(kDrag, failures[0].message));
  EXPECT_EQ(declaredKind(kDrag, failures[1].message), ErrorKind::invalidArgument);
  EXPECT_EQ(declaredKind(kDrag, failures[2].message), ErrorKind::staleRef);
  // An action without refs declares none of it.
  const ActionDecl plain{.name = "plain", .params = {{.name = "selector"}}};
  for (const auto& failure : failures)
    EXPECT_FALSE(declaredKind(plain, failure.message)) << failure.message;
}

// Every action's ref stands right after the parameter it stands in for, so readTarget finds
// it declared and the reference lists the two together.
TEST(Refs, EachAlternativeIsDeclaredRightAfterItsParameter) {
  int withRefs = 0;
  for (const Action* action : actionCatalog().inOrder()) {
    const auto& params = action->decl.params;
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].alternative.empty()) continue;
      ++withRefs;
      ASSERT_LT(i + 1, params.size()) << action->decl.name;
      EXPECT_EQ(params[i + 1].name, params[i].alternative) << action->decl.name;
      EXPECT_FALSE(params[i + 1].required) << action->decl.name;
    }
  }
  EXPECT_GT(withRefs, 0);
}

}  // namespace
}  // namespace brovik
