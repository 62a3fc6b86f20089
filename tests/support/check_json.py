#!/usr/bin/env python3
"""Checks what kr52t7q-fw --json wrote to standard output: strict UTF-8, exactly one
JSON document (RFC 8259) and nothing else, valid against docs/kr52t7q-fw.schema.json,
and with the values the test expects:

    check_json.py OUT_FILE [PATH=VALUE | PATH#=COUNT ...]

PATH is dotted, list items by number (drives.0.state); VALUE is a JSON value, or
else a plain string (state=current, failure=null, exit_code=14). PATH#=COUNT checks
an array's length (drives#=2). Prints the document's values that differ and exits 1.
"""
import json
import pathlib
import sys

import jsonschema

SCHEMA = pathlib.Path(__file__).resolve().parents[2] / "docs" / "kr52t7q-fw.schema.json"


def fail(why, raw=b""):
    sys.stderr.write("check_json: %s\n" % why)
    if raw:
        sys.stderr.write("--- standard output:\n%s\n" % raw.decode("utf-8", "replace"))
    sys.exit(1)


def refuse_constant(name):
    raise ValueError("not JSON: %s" % name)


def load(raw):
    try:
        text = raw.decode("utf-8", "strict")
    except UnicodeDecodeError as error:
        fail("standard output is not UTF-8: %s" % error, raw)
    # One document and one line end after it: json.loads refuses anything beyond.
    if not text.endswith("\n") or text.count("\n") != 1:
        fail("standard output is not one line with the document", raw)
    try:
        return json.loads(text, parse_constant=refuse_constant)
    except ValueError as error:
        fail("standard output is not one JSON document: %s" % error, raw)


def at(document, path):
    value = document
    for part in path.split("."):
        if isinstance(value, list):
            value = value[int(part)]
        else:
            value = value[part]
    return value


def expected(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    raw = pathlib.Path(sys.argv[1]).read_bytes()
    document = load(raw)
    schema = json.loads(SCHEMA.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(document), key=str)
    if errors:
        fail("not valid against the schema: %s" % "; ".join(
            "%s: %s" % ("/".join(map(str, e.absolute_path)), e.message) for e in errors), raw)
    wrong = []
    for check in sys.argv[2:]:
        path, _, value = check.partition("=")
        count = path.endswith("#")
        try:
            actual = at(document, path.rstrip("#"))
        except (KeyError, IndexError, ValueError, TypeError):
            wrong.append("%s is missing" % path)
            continue
        if count:
            actual = len(actual)
        want = int(value) if count else expected(value)
        if actual != want:
            wrong.append("%s is %s, expected %s" % (path, json.dumps(actual), json.dumps(want)))
    if wrong:
        fail("; ".join(wrong), raw)


if __name__ == "__main__":
    main()
