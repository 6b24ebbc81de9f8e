"""The client against the action declarations: the checked-in module is what the generator
writes from docs/actions.json, its methods carry every declared parameter, the installed
package is the tree's, and a running daemon declares the same actions."""
import inspect
import json
import os
import sys
import unittest
import urllib.request

import brovik
from brovik._required import REQUIRED

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLIENT = os.path.join(ROOT, "clients", "python")
sys.path.insert(0, CLIENT)
import generate  # noqa: E402  (clients/python/generate.py)

with open(os.path.join(ROOT, "docs", "actions.json"), encoding="utf-8") as f:
    DECLARATIONS = json.load(f)
TREE_MODULE = os.path.join(CLIENT, "brovik", "_actions.py")


def snake(name):
    return name.replace("-", "_")


class Drift(unittest.TestCase):
    def test_module_is_what_the_generator_writes(self):
        with open(TREE_MODULE, encoding="utf-8") as f:
            checked_in = f.read()
        self.assertEqual(
            checked_in, generate.generate(DECLARATIONS), "run scripts/generate-reference and commit the module"
        )

    def test_installed_package_is_the_trees(self):
        with open(os.path.join(os.path.dirname(brovik.__file__), "_actions.py"), encoding="utf-8") as f:
            installed = f.read()
        with open(TREE_MODULE, encoding="utf-8") as f:
            self.assertEqual(installed, f.read(), f"{brovik.__file__} is not the package of this tree")

    def test_every_action_has_a_method_with_its_parameters(self):
        for action in DECLARATIONS["actions"]:
            if action["area"] == "reserved":
                continue
            with self.subTest(action["name"]):
                method = getattr(brovik.Client, snake(action["name"]))
                signature = inspect.signature(method)
                names = [p["name"] for p in action["parameters"]]
                self.assertEqual(sorted(signature.parameters), sorted(["self"] + [snake(n) for n in names]))
                positional = [n for n, q in signature.parameters.items() if q.kind is q.POSITIONAL_OR_KEYWORD]
                self.assertEqual(positional, ["self"] + [snake(p["name"]) for p in action["parameters"] if p["required"]])
                for p in action["parameters"]:
                    default = signature.parameters[snake(p["name"])].default
                    if not p["required"] or p.get("alternative"):
                        self.assertIsNone(default, p["name"])
                    else:
                        self.assertIn(default, (inspect.Parameter.empty, REQUIRED), p["name"])
                self.assertEqual(brovik.ACTIONS[action["name"]], tuple(names))
                self.assertIn((action["description"] or action["summary"]).split()[0], method.__doc__)

    @unittest.skipUnless(os.environ.get("BROVIK_URL"), "needs a daemon: BROVIK_URL")
    def test_the_running_daemon_declares_the_same_actions(self):
        with urllib.request.urlopen(os.environ["BROVIK_URL"] + "/openapi.json", timeout=10) as reply:
            schemas = json.load(reply)["components"]["schemas"]
        daemon = {
            name[len("Command_") :]: tuple(schema["properties"]["params"].get("properties", {}))
            for name, schema in schemas.items()
            if name.startswith("Command_")
        }
        self.assertEqual(set(daemon), set(brovik.ACTIONS) | set(brovik._actions.LEFT_OUT))
        for name, params in brovik.ACTIONS.items():
            self.assertEqual(daemon[name], params, name)


if __name__ == "__main__":
    unittest.main()
