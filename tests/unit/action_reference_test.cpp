// The action reference in docs/ describes exactly the actions the daemon registers and exactly
// the parameters each one reads, so the reference cannot drift from the code. (An action that
// reads a name it does not declare fails its command: see ParamsTest.)
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/actions/catalog.h"
#include "daemon/core/command.h"

namespace brovik {
namespace {

boost::json::value loadReference() {
  std::ifstream file(std::string(BROVIK_DOCS_DIR) + "/actions.json");
  EXPECT_TRUE(file) << "docs/actions.json is missing";
  std::stringstream text;
  text << file.rdbuf();
  boost::system::error_code ec;
  auto reference = boost::json::parse(text.str(), ec);
  EXPECT_FALSE(ec) << "docs/actions.json does not parse: " << ec.message();
  return reference;
}

TEST(ActionReference, DescribesEveryRegisteredActionOnce) {
  const boost::json::value reference = loadReference();
  ASSERT_TRUE(reference.is_object());

  std::map<std::string, int> described;
  for (const auto& action : reference.at("actions").as_array())
    ++described[std::string(action.at("name").as_string())];

  const std::vector<std::string> registered = actionCatalog().names();
  for (const auto& name : registered) {
    EXPECT_EQ(described[name], 1) << name << " is described " << described[name] << " times";
  }
  for (const auto& [name, count] : described) {
    EXPECT_TRUE(actionCatalog().find(name)) << name << " is described but not registered";
  }
  // The 65 actions the daemon has always had, and beside them the ones added for agents.
  size_t added = 0;
  const std::set<std::string> addedAreas = {"snapshots", "dialogs",          "devices",
                                            "history",   "network",          "mocks",
                                            "downloads", "cookies and state"};
  const std::set<std::string> addedActions = {"list-tabs"};
  for (const auto& name : registered)
    if (addedAreas.count(actionCatalog().find(name)->decl.area) || addedActions.count(name))
      ++added;
  EXPECT_EQ(registered.size() - added, 65u);
}

TEST(ActionReference, DescribesExactlyTheParametersEachActionReads) {
  const boost::json::value reference = loadReference();
  ASSERT_TRUE(reference.is_object());
  for (const auto& described : reference.at("actions").as_array()) {
    const std::string name(described.at("name").as_string());
    const Action* action = actionCatalog().find(name);
    if (!action) continue;  // reported by the test above
    std::set<std::string> documented;
    for (const auto& parameter : described.at("parameters").as_array())
      EXPECT_TRUE(documented.insert(std::string(parameter.at("name").as_string())).second)
          << name << " describes " << parameter.at("name") << " twice";
    std::set<std::string> read;
    for (const auto& parameter : action->decl.params) read.insert(parameter.name);
    EXPECT_EQ(documented, read) << "docs/actions.json and the parameters " << name << " reads";
  }
}

}  // namespace
}  // namespace brovik
