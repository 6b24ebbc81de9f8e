/*
 * Checks which request ids from a client are kept and what stands in for the others.
 * acceptableRequestId judges an id, requestIdFor hands back an acceptable one unchanged or a
 * different one in its place, and makeRequestId makes fresh ones, which must be well formed and
 * differ between calls.
 */
#include "daemon/http/request_id.h"

#include <gtest/gtest.h>

#include <string>

namespace brovik {
namespace {

TEST(RequestId, WhatIsTakenFromTheClient) {
  struct Case {
    std::string id;
    bool taken;
  } cases[] = {
      {"a", true},
      {"req-42", true},
      {"0f3c9a7e-5b1d-4c2e-9f8a-7b6c5d4e3f21", true},
      {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", true},  // every printable but the space
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"", false},
      {"two words", false},
      {"tab\there", false},
      {"line\nbreak", false},  // would split a log line or forge a header
      {"carriage\rreturn", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"caf\xc3\xa9", false},  // not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptableRequestId(c.id), c.taken) << c.id;
    std::string given = requestIdFor(c.id);
    if (c.taken)
      EXPECT_EQ(given, c.id);
    else
      EXPECT_NE(given, c.id);
    // Checked for both outcomes: even an empty id must come back as one that acceptableRequestId
    // takes.
    EXPECT_TRUE(acceptableRequestId(given)) << given;
  }
}

TEST(RequestId, MadeIdsAreSixteenHexDigitsAndDiffer) {
  std::string first = makeRequestId();
  std::string second = makeRequestId();
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace brovik
