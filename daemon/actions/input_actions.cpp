// The synthetic input actions: their parameters, read and checked before any browser work.
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

// Fills the action table with the mouse, drag and keyboard commands, tying each command name and
// its parameter list to a handler. A handler first checks that its required parameters are
// present, then reads numeric ones through `p.numbers`, and only then calls the matching Daemon
// operation, whose Status `reply` turns into the result. The first check that fails decides the
// message, so the order of the checks is part of what a client sees. "tab" and "timeout" are
// passed on without a check here.
void registerInputActions(ActionTable& table) {
  using ElementOperation = Status (Daemon::*)(const std::string&, const std::string&, int);
  // Builds one handler for the operations that take just a tab, a selector and a timeout. The
  // member pointer is captured by value because the handler stays in the table after this lambda
  // and its argument are gone.
  auto onElement = [](ElementOperation operation) {
    return [operation](Daemon& d, const Params& p) -> Result<Data> {
      // Returning here means the operation is not entered, so it neither logs nor starts its
      // timeout.
      if (auto ok = p.requireAll({"selector"}, "selector is required"); !ok)
        return fail(ok.error());
      return reply((d.*operation)(p.str("tab"), p.str("selector"), p.integer("timeout")));
    };
  };
  table.add("right-click", {"tab", "selector", "timeout"}, onElement(&Daemon::rightClick));
  table.add("double-click", {"tab", "selector", "timeout"}, onElement(&Daemon::doubleClick));
  table.add("middle-click", {"tab", "selector", "timeout"}, onElement(&Daemon::middleClick));
  table.add("hover", {"tab", "selector", "timeout"}, onElement(&Daemon::hover));

  table.add("mouse-move", {"tab", "x", "y", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              // The values come back in the order of this list, so index 0 is x and index 1 is y.
              // Each entry pairs a name with the message for a bad value; the last argument is the
              // message for missing ones.
              auto v = p.numbers({{"x", "invalid x coordinate"}, {"y", "invalid y coordinate"}},
                                 "x and y coordinates are required");
              if (!v) return fail(v.error());
              return reply(d.mouseMove(p.str("tab"), (*v)[0], (*v)[1], p.integer("timeout")));
            });
  table.add("scroll-wheel", {"tab", "x", "y", "delta-x", "delta-y", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              // The four values share one type, so a changed order here would still compile and
              // silently swap position and delta. With x=10, y=20, delta-x=0 and delta-y=120 the
              // call below receives 10, 20, 0, 120.
              auto v = p.numbers({{"x", "invalid x coordinate"},
                                  {"y", "invalid y coordinate"},
                                  {"delta-x", "invalid delta-x value"},
                                  {"delta-y", "invalid delta-y value"}},
                                 "x, y, delta-x, and delta-y are required");
              if (!v) return fail(v.error());
              return reply(d.scrollWheel(p.str("tab"), (*v)[0], (*v)[1], (*v)[2], (*v)[3],
                                         p.integer("timeout")));
            });

  table.add("drag-and-drop", {"tab", "source", "target", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              // Source and target are checked apart so that each has its own message; when both
              // are missing, the source is the one reported.
              if (auto ok = p.requireAll({"source"}, "source selector is required"); !ok)
                return fail(ok.error());
              if (auto ok = p.requireAll({"target"}, "target selector is required"); !ok)
                return fail(ok.error());
              return reply(d.dragAndDrop(p.str("tab"), p.str("source"), p.str("target"),
                                         p.integer("timeout")));
            });
  table.add("drag-and-drop-coordinates", {"tab", "source", "target-x", "target-y", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              if (auto ok = p.requireAll({"source"}, "source selector is required"); !ok)
                return fail(ok.error());
              // The indexes used below count within this list, not within the action's parameter
              // list: target-x is 0 although it is the third parameter there.
              auto v = p.numbers({{"target-x", "invalid target-x coordinate"},
                                  {"target-y", "invalid target-y coordinate"}},
                                 "target-x and target-y coordinates are required");
              if (!v) return fail(v.error());
              return reply(d.dragAndDropToCoordinates(p.str("tab"), p.str("source"), (*v)[0],
                                                      (*v)[1], p.integer("timeout")));
            });
  table.add("drag-and-drop-offset", {"tab", "source", "offset-x", "offset-y", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              if (auto ok = p.requireAll({"source"}, "source selector is required"); !ok)
                return fail(ok.error());
              // Reads the same way as the coordinate variant but words its errors as values, since
              // these numbers are relative to the source and not a place on the page.
              auto v = p.numbers(
                  {{"offset-x", "invalid offset-x value"}, {"offset-y", "invalid offset-y value"}},
                  "offset-x and offset-y are required");
              if (!v) return fail(v.error());
              return reply(d.dragAndDropByOffset(p.str("tab"), p.str("source"), (*v)[0], (*v)[1],
                                                 p.integer("timeout")));
            });

  table.add("key-combination", {"tab", "keys", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              // Only presence is checked here. The text is parsed in performKeyCombination after
              // the tab lookup, so an unknown tab is reported before a malformed combination.
              if (auto ok = p.requireAll({"keys"}, "keys parameter is required"); !ok)
                return fail(ok.error());
              return reply(d.keyCombination(p.str("tab"), p.str("keys"), p.integer("timeout")));
            });
  table.add("special-key", {"tab", "key", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              // The name is handed on as written; performSpecialKey looks up its key code and
              // sends it without modifiers.
              if (auto ok = p.requireAll({"key"}, "key parameter is required"); !ok)
                return fail(ok.error());
              return reply(d.specialKey(p.str("tab"), p.str("key"), p.integer("timeout")));
            });
  table.add("modifier-click", {"tab", "selector", "modifiers", "timeout"},
            [](Daemon& d, const Params& p) -> Result<Data> {
              if (auto ok = p.requireAll({"selector"}, "selector is required"); !ok)
                return fail(ok.error());
              // The modifiers text is parsed only after the element has been found, so a selector
              // that matches nothing hides an error in the modifiers.
              if (auto ok = p.requireAll({"modifiers"}, "modifiers parameter is required"); !ok)
                return fail(ok.error());
              return reply(d.modifierClick(p.str("tab"), p.str("selector"), p.str("modifiers"),
                                           p.integer("timeout")));
            });
}

}  // namespace brovik
