#!/usr/bin/env python3
"""Reports the longest paragraphs, list items and table cells of Markdown files.

    python3 scripts/check_paragraphs.py [--limit N] [--cell-limit N] [--top N] FILE...

A paragraph is a run of non-blank lines; a list item starts at a "- ", "* "
or "1. " line and runs to the next item, blank line or heading. Its length is
the text with each line's indentation dropped and the lines joined by one
space. Table rows are measured cell by cell. Ends with status 1 when any
paragraph or item is longer than --limit (default 1000) characters, or any
cell longer than --cell-limit (default: no limit)."""
import argparse
import re
import sys

ITEM = re.compile(r"^\s*(?:[-*]|\d+\.)\s+")


def blocks(path):
    """Yields (kind, first line number, text) for every paragraph, item and cell."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    cur, start, in_code = [], 0, False

    def flush():
        nonlocal cur
        if cur:
            kind = "item" if ITEM.match(cur[0][1]) else "paragraph"
            yield kind, cur[0][0], " ".join(l.strip() for _, l in cur)
        cur = []

    for n, line in enumerate(lines, 1):
        if line.startswith("```"):
            in_code = not in_code
            yield from flush()
            continue
        # Indented code (four spaces after a blank line) is a command, not prose.
        if in_code or (not cur and line.startswith("    ") and not ITEM.match(line)):
            continue
        if not line.strip() or line.startswith("#"):
            yield from flush()
            continue
        if line.lstrip().startswith("|"):
            yield from flush()
            if re.match(r"^\s*\|[\s|:-]+\|\s*$", line):
                continue
            # Split at pipes that are not escaped ("\|") or inside backquotes.
            cells, cell, code = [], "", False
            body = line.strip()[1:]
            i = 0
            while i < len(body):
                c = body[i]
                if c == "\\" and i + 1 < len(body):
                    cell += body[i:i + 2]
                    i += 2
                    continue
                if c == "`":
                    code = not code
                if c == "|" and not code:
                    cells.append(cell.strip())
                    cell = ""
                else:
                    cell += c
                i += 1
            for c in cells:
                yield "cell", n, c
            continue
        if ITEM.match(line):
            yield from flush()
        cur.append((n, line))
    yield from flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--limit", type=int, default=1000)
    ap.add_argument("--cell-limit", type=int, default=0)
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    status = 0
    for path in args.files:
        found = list(blocks(path))
        prose = sorted((b for b in found if b[0] != "cell"), key=lambda b: -len(b[2]))
        cells = sorted((b for b in found if b[0] == "cell"), key=lambda b: -len(b[2]))
        for title, group, limit in (("paragraphs and items", prose, args.limit), ("table cells", cells, args.cell_limit)):
            print(f"{path}: longest {title}")
            for kind, n, text in group[:args.top]:
                over = limit and len(text) > limit
                print(f"  {len(text):5d}  {path}:{n} {kind}{'  TOO LONG' if over else ''}: {text[:70]}...")
            if limit and any(len(t) > limit for _, _, t in group):
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
