#!/usr/bin/env python3
"""The Porter tokenizer against NLTK's Porter stemmer in the mode of the
algorithm's reference implementation, over the lower-case alphabetic words
of the system word list.

Usage: check_porter.py DRIVER. Exits 77 (skipped) when NLTK or the word list
is missing; scripts/setup.sh installs both.
"""
import os
import re
import subprocess
import sys

WORDS = "/usr/share/dict/words"

try:
    from nltk.stem.porter import PorterStemmer
except ImportError:
    # Debian's python3-nltk belongs to the system interpreter; a python3
    # found first on PATH may be another one.
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system] + sys.argv)
    print("skipped: python3-nltk is not installed (scripts/setup.sh installs it)")
    sys.exit(77)
try:
    with open(WORDS, encoding="utf-8", errors="replace") as f:
        words = sorted({w for w in (line.strip() for line in f) if re.fullmatch(r"[a-z]+", w)})
except OSError:
    print(f"skipped: {WORDS} is missing (wamerican; scripts/setup.sh installs it)")
    sys.exit(77)

stemmer = PorterStemmer(mode=PorterStemmer.MARTIN_EXTENSIONS)
done = subprocess.run([sys.argv[1]], input="\n".join(words) + "\n", capture_output=True,
                      text=True, check=True)
got = done.stdout.split("\n")
bad = 0
for i, word in enumerate(words):
    want = stemmer.stem(word)
    if got[i] != want:
        bad += 1
        if bad <= 20:
            print(f"{word}: got {got[i]!r}, want {want!r}")
print(f"{len(words)} words, {bad} differences")
sys.exit(1 if bad else 0)
