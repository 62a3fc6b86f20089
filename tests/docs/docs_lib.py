"""What the document checks share: the Markdown files of the checkout and their parts."""
import os
import re
import subprocess

# Folders that hold no document of this product: build output, and the package
# manager's schemas copied as they are published.
SKIP_DIRS = {".git", "build", "dist", "winget-schema-1.10.0"}


def markdown_files(root):
    """Every tracked-looking Markdown file under root, as paths relative to it."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
        for name in sorted(files):
            if name.endswith(".md"):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def without_code(text):
    """The text with its code blocks and inline code blanked out, line numbers
    kept, so that links and headings are only read from prose."""
    lines = text.split("\n")
    for first, end, _marker, _body in code_blocks(text):
        for k in range(first - 1, end):
            lines[k] = ""
    return "\n".join(re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line) for line in lines)


def code_blocks(text):
    """(line number of the block's first line, the index after its last line, the
    marker comment before it or None, the block's lines) for each fenced or indented code block of a Markdown text.
    Indented blocks inside list items (more than four spaces after a list line) count too."""
    lines = text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        prev_blank = i == 0 or lines[i - 1].strip() == ""
        if line.lstrip().startswith("```"):
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].lstrip().startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
            blocks.append((start + 1, i, marker_before(lines, start), body))
            continue
        if prev_blank and re.match(r"^ {4,}\S", line) and not in_list_item(lines, i):
            start = i
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                body.append(lines[i])
                i += 1
            while body and body[-1].strip() == "":
                body.pop()
            blocks.append((start + 1, start + len(body), marker_before(lines, start), body))
            continue
        i += 1
    return blocks


def in_list_item(lines, i):
    """Whether line i, indented, continues a list item's text rather than starting a
    code block: the block of a list item is indented further than the item's text."""
    indent = len(lines[i]) - len(lines[i].lstrip())
    j = i - 1
    while j >= 0 and lines[j].strip() == "":
        j -= 1
    while j >= 0 and lines[j].strip() != "":
        m = re.match(r"^( *)(?:[-*]|\d+\.) ", lines[j])
        if m:
            text_indent = len(m.group(0))
            return indent < text_indent + 4
        if not lines[j].startswith(" "):
            return False
        j -= 1
    # a blank line above: look past it for the item this paragraph belongs to
    while j >= 0:
        m = re.match(r"^( *)(?:[-*]|\d+\.) ", lines[j])
        if m:
            return indent < len(m.group(0)) + 4
        if lines[j].strip() and not lines[j].startswith(" "):
            return False
        j -= 1
    return False


def marker_before(lines, start):
    """The HTML comment on the nearest non-blank line above a code block, if any."""
    j = start - 1
    while j >= 0 and lines[j].strip() == "":
        j -= 1
    if j >= 0:
        m = re.match(r"^\s*<!--\s*(.*?)\s*-->\s*$", lines[j])
        if m:
            return m.group(1)
    return None


def run(argv):
    """The program's standard output, exit code and standard error."""
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    return done.stdout, done.returncode, done.stderr
