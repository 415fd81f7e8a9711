#!/usr/bin/env python3
"""Reference answers for the matcher tests, from Python's re on bytes.

Each input line is "x<pattern hex> x<text hex>" (the pattern already in
Python's syntax). Each output line is "-" when re.search finds nothing, else
the spans of groups 0..9 as "start,end" (-1,-1 for a group that took no
part), or "E <message>" when Python refuses the pattern.
"""
import re
import sys


def main():
    out = []
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        pattern_hex, _, text_hex = line.partition(" ")
        pattern = bytes.fromhex(pattern_hex[1:])
        text = bytes.fromhex(text_hex[1:])
        try:
            m = re.compile(pattern, re.DOTALL).search(text)
        except re.error as e:
            out.append("E " + str(e))
            continue
        if m is None:
            out.append("-")
            continue
        spans = []
        for i in range(10):
            spans.append("%d,%d" % m.span(i) if i <= m.re.groups else "-1,-1")
        out.append(" ".join(spans))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
