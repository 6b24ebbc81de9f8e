// The action reference in docs/ describes exactly the actions the daemon registers, so the
// reference cannot drift from the code.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/core/command.h"

namespace brovik {
namespace {

TEST(ActionReference, DescribesEveryRegisteredActionOnce) {
  std::ifstream file(std::string(BROVIK_DOCS_DIR) + "/actions.json");
  ASSERT_TRUE(file) << "docs/actions.json is missing";
  std::stringstream text;
  text << file.rdbuf();
  boost::system::error_code ec;
  auto reference = boost::json::parse(text.str(), ec);
  ASSERT_FALSE(ec) << "docs/actions.json does not parse: " << ec.message();

  std::map<std::string, int> described;
  for (const auto& action : reference.at("actions").as_array())
    ++described[std::string(action.at("name").as_string())];

  const std::vector<std::string> registered = actionTable().names();
  for (const auto& name : registered) {
    EXPECT_EQ(described[name], 1) << name << " is described " << described[name] << " times";
  }
  for (const auto& [name, count] : described) {
    EXPECT_TRUE(actionTable().find(name)) << name << " is described but not registered";
  }
  EXPECT_EQ(registered.size(), 65u);
}

}  // namespace
}  // namespace brovik
