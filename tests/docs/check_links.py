#!/usr/bin/env python3
"""Every relative link of every Markdown file points at a file or folder that
exists, and a #anchor into a Markdown file at one of its headings; and every
Markdown file ends whole: its last line of prose ends as a sentence, a table row or
a comment does, never in the middle of a sentence (a page cut short).

usage: check_links.py ROOT"""
import os
import re
import sys
import urllib.parse

from docs_lib import markdown_files, without_code

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def slug(heading):
    """The anchor a heading gets on the code host: lower case, punctuation but
    hyphens and underscores dropped, spaces as hyphens."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            prose = without_code(f.read())
        found = set()
        seen = {}
        for line in prose.split("\n"):
            m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if m:
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        found.update(re.findall(r'<a\s+(?:name|id)="([^"]+)"', prose))
        cache[path] = found
    return cache[path]


def main():
    root = os.path.abspath(sys.argv[1])
    faults = []
    for rel in markdown_files(root):
        path = os.path.join(root, rel)
        with open(path, encoding="utf-8") as f:
            prose = without_code(f.read())
        last = [line.rstrip() for line in prose.split("\n") if line.strip()]
        if last and not re.search(r"[.!?:)|>*_\"']$", last[-1]):
            faults.append("%s: ends in the middle of a sentence: ...%s" % (rel, last[-1][-40:]))
        for number, line in enumerate(prose.split("\n"), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # http:, https:, mailto: are not checked here
                where = "%s:%d: %s" % (rel, number, target)
                file_part, _, anchor = target.partition("#")
                file_part = urllib.parse.unquote(file_part)
                goal = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not goal.startswith(root + os.sep) and goal != root:
                    faults.append(where + ": points outside the checkout")
                    continue
                if not os.path.exists(goal):
                    faults.append(where + ": no such file")
                    continue
                if anchor and goal.endswith(".md") and anchor not in anchors(goal):
                    faults.append(where + ": no heading #%s in %s" % (anchor, os.path.relpath(goal, root)))
    for fault in faults:
        print(fault)
    if faults:
        print("%s: broken links or a page cut short" % sys.argv[0], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
