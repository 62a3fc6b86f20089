#!/usr/bin/env python3
"""Prints the text of a message that ends an attempt, read from the update's table
(messages/messages.cpp), so that the shell tests take the words from where the
program does:

    message_text.py kMessageUpdated   ->  the text, without a line break
"""
import pathlib
import re
import sys

TABLE = pathlib.Path(__file__).resolve().parents[2] / "messages" / "messages.cpp"
# {kMessageId, "name", "text" "text...", ...}: the text after the id's name.
ENTRY = re.compile(r'\{\s*(kMessage\w+),\s*"[a-z0-9-]+",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def texts():
    found = {}
    for match in ENTRY.finditer(TABLE.read_text()):
        parts = LITERAL.findall(match.group(2))
        found[match.group(1)] = "".join(p.encode().decode("unicode_escape") for p in parts)
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: message_text.py kMessageId")
    table = texts()
    if sys.argv[1] not in table:
        sys.exit("message_text: %s is not in %s" % (sys.argv[1], TABLE))
    sys.stdout.write(table[sys.argv[1]])


if __name__ == "__main__":
    main()
