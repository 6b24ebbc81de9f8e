#!/usr/bin/env python3
"""Writes brovik/_actions.py, the client's records and action methods, from docs/actions.json.

usage: generate.py [actions.json [output.py]]
  (defaults: docs/actions.json of this repository, brovik/_actions.py beside this script)

scripts/generate-reference runs it after writing docs/, scripts/check-reference compares its
output with the checked-in module, and tests/python checks the module against the declarations.
Only the standard library; the output depends on nothing but the input file.
"""
import json
import keyword
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_INPUT = os.path.join(HERE, "..", "..", "docs", "actions.json")
DEFAULT_OUTPUT = os.path.join(HERE, "brovik", "_actions.py")

# Reserved actions always fail; the client leaves them out (Client.command still sends them).
LEFT_OUT_AREAS = {"reserved"}
# Names the package defines itself: an action or record of the same name would be hidden.
OWN_METHODS = {"command", "status", "health", "tab", "upload", "download", "events", "close"}
OWN_NAMES = {"Client", "Tab", "EventStream", "Actions", "BrovikError", "REQUIRED"}


def py_name(name):
    """The Python identifier for a daemon name: selection-timeout -> selection_timeout."""
    ident = re.sub(r"[^0-9A-Za-z_]", "_", name)
    if keyword.iskeyword(ident) or ident == "self":
        ident += "_"
    return ident


def split_type(text):
    """'map<string,list<X>>' -> ('map', ['string', 'list<X>']); 'X' -> ('X', [])."""
    if "<" not in text:
        return text, []
    head, inner = text[: text.index("<")], text[text.index("<") + 1 : -1]
    args, depth, start = [], 0, 0
    for i, c in enumerate(inner):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(inner[start:i])
            start = i + 1
    args.append(inner[start:])
    return head, args


SCALARS = {"string": "str", "integer": "int", "number": "float", "boolean": "bool", "any": "Any"}


def hint(type_text):
    """The annotation for a declared type."""
    head, args = split_type(type_text)
    if head == "list":
        return f"List[{hint(args[0])}]"
    if head == "map":
        return f"Dict[str, {hint(args[1])}]"
    if head == "none":
        return "None"
    return SCALARS.get(head, head)


def empty_default(type_text):
    """The Python default of a record field: the value an omitted key stands for."""
    head, _ = split_type(type_text)
    if head == "list":
        return "field(default_factory=list)"
    if head == "map":
        return "field(default_factory=dict)"
    return {"string": '""', "integer": "0", "number": "0.0", "boolean": "False"}.get(head, "None")


def input_hint(type_text):
    """A JSON parameter's annotation: records may be given as dataclasses or plain dicts."""
    head, args = split_type(type_text)
    if head == "list":
        return f"List[{input_hint(args[0])}]"
    if head == "map":
        return f"Dict[str, {input_hint(args[1])}]"
    if head in SCALARS:
        return SCALARS[head]
    return f"Union[{head}, Dict[str, Any]]"


def param_hint(p):
    kind = p["kind"]
    if kind == "choice":
        choices = ", ".join(json.dumps(c) for c in p["choices"])
        if set(p["choices"]) == {"true", "false"}:
            return f"Union[bool, Literal[{choices}]]"
        return f"Literal[{choices}]"
    if kind in ("json-list", "json-object"):
        return f"Union[{input_hint(p['json_type'])}, str]"
    return {"integer": "int", "decimal": "float", "flag": "bool"}.get(kind, "str")


def doc_block(text, indent):
    """A docstring body, escaped and indented."""
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"').strip()
    if text.endswith('"'):  # it would run into the closing quotes
        text = text[:-1] + '\\"'
    pad = " " * indent
    lines = [(pad + line).rstrip() for line in text.strip().split("\n")]
    return "\n".join(lines) + "\n"


def wrap(text, width, indent):
    """Plain text wrapped at width, lines after the first indented (markdown kept as it is)."""
    out, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            out.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    out.append(line)
    return ("\n" + " " * indent).join(out)


def param_doc(p):
    notes = []
    if p.get("choices"):
        notes.append("one of " + ", ".join(json.dumps(c) for c in p["choices"]))
    if p.get("unit"):
        notes.append(p["unit"])
    if p["default"] is not None:
        notes.append(f"default {p['default']}")
    if p.get("alternative"):
        notes.append(f"or give {py_name(p['alternative'])}")
    text = f"{py_name(p['name'])}: {p['description']}"
    return f"{text} ({', '.join(notes)})" if notes else text


def wrap_markdown(text, width):
    """Wraps the one-line paragraphs of a markdown text; lists, tables and code stay."""
    return "\n\n".join(
        part if "\n" in part or part.startswith(("```", "|", "- ")) else wrap(part, width, 0)
        for part in text.split("\n\n")
    )


def record_code(name, fields, description):
    lines = ["@dataclass", f"class {name}:", f'    """{doc_block(description, 4).strip()}"""', ""]
    for f in fields:
        lines.append(f"    {py_name(f['key'])}: {hint(f['type'])} = {empty_default(f['type'])}")
        lines.append(f'    """{doc_block(f["description"], 4).strip()}"""')
    field_list = ", ".join(
        f"({json.dumps(f['key'])}, {json.dumps(py_name(f['key']))}, {json.dumps(f['type'])}, "
        f"{f['omitted_when_empty']})"
        for f in fields
    )
    lines.append(f"    _brovik_fields: ClassVar[tuple] = ({field_list}{',' if len(fields) == 1 else ''})")
    return "\n".join(lines) + "\n"


def positional_params(params):
    """The required parameters in their declared order, each with its default: none for the
    plain ones, None for those an alternative may stand in for, and REQUIRED (checked when the
    call is made) for a plain one after such a parameter, where Python needs a default."""
    out, defaulted = [], False
    for p in params:
        if not p["required"]:
            continue
        if p.get("alternative"):
            defaulted = True
            out.append((p, "None"))
        else:
            out.append((p, "REQUIRED" if defaulted else None))
    return out


def method_code(action):
    name = py_name(action["name"])
    optional = [p for p in action["parameters"] if not p["required"]]
    sig = ["self"]
    for p, default in positional_params(action["parameters"]):
        if default is None:
            sig.append(f"{py_name(p['name'])}: {param_hint(p)}")
        elif default == "None":
            sig.append(f"{py_name(p['name'])}: Optional[{param_hint(p)}] = None")
        else:
            sig.append(f"{py_name(p['name'])}: {param_hint(p)} = {default}")
    if optional:
        sig.append("*")
        sig += [f"{py_name(p['name'])}: Optional[{param_hint(p)}] = None" for p in optional]
    reply = hint(action["reply"])

    doc = [wrap_markdown(action["description"] or action["summary"], 92), ""]
    if action["parameters"]:
        doc.append("Args:")
        for p in action["parameters"]:
            doc.append("    " + wrap(param_doc(p), 90, 8))
        doc.append("")
    doc.append("Returns:")
    doc.append("    " + wrap(action["reply_note"], 90, 4))
    errors = [e for e in action["errors"] if not e["per_item"]]
    if errors:
        doc.append("")
        doc.append("Raises BrovikError (the subclass of its kind) with these texts:")
        for e in errors:
            doc.append("    " + wrap(f"{e['kind']}: {e['text']}", 90, 8))

    args = ", ".join(
        f"({json.dumps(p['name'])}, {py_name(p['name'])}, {json.dumps(p['kind'])})"
        for p in action["parameters"]
    )
    if len(action["parameters"]) == 1:
        args += ","
    lines = [f"    def {name}({', '.join(sig)}) -> {reply}:"]
    if len(lines[0]) > 100:  # one parameter a line
        lines = [f"    def {name}(", *(f"        {part}," for part in sig), f"    ) -> {reply}:"]
    lines.append(f'        """{doc_block(chr(10).join(doc), 8).strip()}\n        """')
    lines.append(f"        return self._action({json.dumps(action['name'])}, {json.dumps(action['reply'])}, ({args}))")
    return "\n".join(lines) + "\n"


def generate(declarations):
    actions = [a for a in declarations["actions"] if a["area"] not in LEFT_OUT_AREAS]
    records = declarations["records"]
    hidden = {py_name(a["name"]) for a in actions} & OWN_METHODS | set(records) & OWN_NAMES
    if hidden:
        raise SystemExit(f"generate.py: the client already has {sorted(hidden)}; rename it here")
    out = [
        "# Written by clients/python/generate.py from docs/actions.json; do not edit.",
        "# The records the daemon replies with and one method per action.",
        "from __future__ import annotations",
        "",
        "from dataclasses import dataclass, field",
        "from typing import Any, ClassVar, Dict, List, Literal, Optional, Union",
        "",
        "from ._required import REQUIRED",
        "",
        f"DAEMON_VERSION = {json.dumps(declarations['version'])}",
        "# The kinds a failed reply names in X-Brovik-Error-Kind.",
        "ERROR_KINDS = (",
    ]
    out += [f"    {json.dumps(k['kind'])}," for k in declarations["error_kinds"]]
    out += [")", "", ""]
    for name, fields in records.items():
        out.append(record_code(name, fields, declarations["record_descriptions"].get(name, name)))
        out.append("")
    out.append("__all__ = [")
    out += [f"    {json.dumps(name)}," for name in records]
    out += ["]", ""]
    out.append("RECORDS = {")
    out += [f"    {json.dumps(name)}: {name}," for name in records]
    out += ["}", "", ""]
    out.append("class Actions:")
    out.append('    """One method per action of POST /command; the daemon\'s names in snake_case."""')
    out.append("")
    out.append("    def _action(self, action, reply, params):")
    out.append('        """Runs the action with (name, value, kind) parameters; the client defines it."""')
    out.append("        raise NotImplementedError")
    for action in actions:
        out.append("")
        out.append(method_code(action))
    out.append("")
    out.append("# Each action the client has a method for: its name, then its parameters.")
    out.append("ACTIONS = {")
    for a in actions:
        names = ", ".join(json.dumps(p["name"]) for p in a["parameters"])
        if len(a["parameters"]) == 1:
            names += ","
        out.append(f"    {json.dumps(a['name'])}: ({names}),")
    out.append("}")
    out.append(f"LEFT_OUT = ({''.join(json.dumps(a['name']) + ', ' for a in declarations['actions'] if a['area'] in LEFT_OUT_AREAS).rstrip()})")
    return "\n".join(out) + "\n"


def main(argv):
    source = argv[1] if len(argv) > 1 else DEFAULT_INPUT
    target = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
    with open(source, encoding="utf-8") as f:
        text = generate(json.load(f))
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
