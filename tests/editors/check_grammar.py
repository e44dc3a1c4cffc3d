#!/usr/bin/env python3
"""Checks of the VS Code extension folder.

    check_grammar.py <editors dir> <lexer source>

- package.json, language-configuration.json and the TextMate grammar parse
  as JSON; the files package.json points at exist.
- Every pattern of the grammar compiles (Python's engine understands the
  subset the grammar uses) and every "#name" include names a repository
  entry.
- Every keyword of the lexer's keyword table is covered by the grammar (in
  any letter case, as the language matches them) and by the Vim syntax file.
- A few lines of the sample come out with the expected scopes for their
  words, found by the first matching rule of the expression patterns.
"""
import json
import os
import re
import sys

fails = []
checks = 0


def check(ok, message):
    global checks
    checks += 1
    if not ok:
        fails.append(message)


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        fails.append(f"{path}: {e}")
        return None


def walk(node, visit):
    if isinstance(node, dict):
        visit(node)
        for v in node.values():
            walk(v, visit)
    elif isinstance(node, list):
        for v in node:
            walk(v, visit)


def main():
    editors, lexer = sys.argv[1], sys.argv[2]
    vscode = os.path.join(editors, "vscode")
    package = load_json(os.path.join(vscode, "package.json"))
    config = load_json(os.path.join(vscode, "language-configuration.json"))
    grammar = None
    if package:
        for lang in package["contributes"]["languages"]:
            check(os.path.isfile(os.path.join(vscode, lang["configuration"])),
                  f"missing {lang['configuration']}")
            check(".ovra" in lang["extensions"], "the .ovra extension is not claimed")
        for g in package["contributes"]["grammars"]:
            path = os.path.join(vscode, g["path"])
            check(os.path.isfile(path), f"missing {g['path']}")
            grammar = load_json(path)
    if config:
        check(config["comments"]["lineComment"] == "#", "line comment is not #")
        check(config["comments"]["blockComment"] == ["/*", "*/"], "block comment is not /* */")
        check(sorted(map(tuple, config["brackets"])) == [("(", ")"), ("[", "]"), ("{", "}")],
              "brackets are not (), [] and {}")
    if not grammar:
        fails.append("no grammar to check")
        return

    repo = grammar.get("repository", {})
    compiled = []

    def visit(node):
        for key in ("match", "begin", "end"):
            if key in node:
                try:
                    compiled.append((node, re.compile(node[key])))
                    check(True, "")
                except re.error as e:
                    check(False, f"pattern {node[key]!r} does not compile: {e}")
        inc = node.get("include", "")
        if inc.startswith("#"):
            check(inc[1:] in repo, f"include {inc} names no repository entry")

    walk(grammar, visit)

    with open(lexer, encoding="utf-8") as f:
        table = re.search(r"kKeywords\[\] = \{(.*?)\n\};", f.read(), re.S)
    keywords = re.findall(r'\{"([a-z]+)", Token', table.group(1)) if table else []
    check(len(keywords) == 30, f"found {len(keywords)} keywords in the lexer, want 30")
    with open(os.path.join(editors, "vim", "syntax", "ovra.vim"), encoding="utf-8") as f:
        vim_words = set(re.findall(r"[A-Za-z]+", "\n".join(
            line for line in f if line.startswith("syntax keyword"))))
    for word in keywords:
        for spelled in (word, word.upper(), word.capitalize()):
            hits = [n for n, rx in compiled if "name" in n and "match" in n and
                    rx.fullmatch(spelled) and n["name"].startswith(("keyword", "storage",
                                                                    "constant.language"))]
            check(hits, f"grammar has no keyword rule for {spelled!r}")
        check(word in vim_words, f"the Vim syntax file has no keyword {word!r}")

    # First-match scopes of the expression patterns, as an editor tokenises
    # plain words.
    expr = [p for p in repo["expression"]["patterns"] if "match" in p]

    def scope_of(word):
        for p in expr:
            if re.fullmatch(p["match"], word):
                return p["name"]
        return None

    cases = {
        "kindmatch": "keyword.other.sink-clause.ovra",
        "Suppresses": "keyword.other.sink-clause.ovra",
        "hasprefix": "keyword.operator.word.ovra",
        "ELIF": "keyword.control.conditional.ovra",
        ":=": "keyword.operator.assignment.ovra",
        "=": "keyword.operator.default.ovra",
        "//": "keyword.operator.arithmetic.ovra",
        "!=": "keyword.operator.comparison.ovra",
        "10e+5": "constant.numeric.ovra",
        "3.25": "constant.numeric.ovra",
        "x1": "variable.other.ovra",
    }
    for word, want in cases.items():
        got = scope_of(word) if not re.fullmatch(repo["numbers"]["match"], word) \
            else repo["numbers"]["name"]
        check(got == want, f"{word!r} gets scope {got}, want {want}")
    check(not re.fullmatch(repo["numbers"]["match"], "1e5"), "1e5 is taken as one number")

    strings = repo["strings"]["patterns"]
    raw = [s for s in strings if "raw" in s["name"]]
    check(raw and all("patterns" not in s for s in raw),
          "raw strings must not interpolate or interpret escapes")
    plain = [s for s in strings if "raw" not in s["name"]]
    check(plain and all({"include": "#interpolation"} in s.get("patterns", []) for s in plain),
          "ordinary strings must interpolate")
    check(repo["interpolation"]["begin"] == r"\{\{" and repo["interpolation"]["end"] == r"\}\}",
          "interpolation is not {{ }}")


main()
for f in fails:
    print("FAIL:", f)
print(f"{checks - len(fails)} passed, {len(fails)} failed")
sys.exit(1 if fails else 0)
