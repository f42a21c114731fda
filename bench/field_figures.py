"""Figures of the straightforward segmenter of field_baseline.py on rendered
lines, to set beside the field reader's: reads the fields.tsv that
`zuraru render --fields` writes beside its images, cuts and recognises each
line with the baseline (connected pieces, overlapping ones joined, wide ones
split, each recognised by `zuraru recognize`) and aligns its characters with
the true ones.

    python3 bench/field_figures.py --baseline ZURARU LINES_FOLDER [LINES_FOLDER...]

The field reader itself is measured by `zuraru eval LINES_FOLDER`, which
also breaks the figures down and draws the worst lines; without --baseline
this script runs it on each folder. The baseline has no boxes of its own
reading to settle ties with, so its alignment is by text alone.

In-set characters are wrong (another class), rejected (read as unknown),
dropped (no character there) or inserted (a character where there is none);
a letter of the classes right beside a digit or another letter is expected
unknown, as the reader reads it. Out-of-set characters are flagged when read
as unknown."""

import os
import subprocess
import sys
from collections import Counter
from pathlib import Path

CLASSES = set("帐号币种金额网点柜员存现授权地区取转开销本顺一般户钞码卡序RMB-")
LATIN = set("RMB")
UNKNOWN = "\ufffd"


def expected(text):
    tokens = []
    for i, c in enumerate(text):
        if c not in CLASSES:
            tokens.append(UNKNOWN)
            continue
        if c in LATIN:
            near = [text[j] for j in (i - 1, i + 1) if 0 <= j < len(text)]
            if any(n.isascii() and n.isalnum() and n not in LATIN for n in near):
                tokens.append(UNKNOWN)
                continue
        tokens.append(c)
    return tokens


def align(truth, read):
    """Levenshtein alignment: pairs (t, r), either side None for an insertion or a drop."""
    n, m = len(truth), len(read)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (truth[i - 1] != read[j - 1]))
    pairs, i, j = [], n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (truth[i - 1] != read[j - 1]):
            pairs.append((truth[i - 1], read[j - 1])); i -= 1; j -= 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            pairs.append((truth[i - 1], None)); i -= 1
        else:
            pairs.append((None, read[j - 1])); j -= 1
    return pairs[::-1]


def read_texts(tool, files):
    import field_baseline
    return field_baseline.read_lines(tool, files)


def main():
    arguments = sys.argv[1:]
    baseline = "--baseline" in arguments
    arguments = [a for a in arguments if a != "--baseline"]
    tool, folders = arguments[0], arguments[1:]
    if not baseline:
        for folder in folders:
            subprocess.run([tool, "eval", folder], check=False)
        return
    counts = Counter()
    confusions = Counter()
    worst = []
    for folder in folders:
        rows = [line.rstrip("\n").split("\t") for line in open(Path(folder) / "fields.tsv", encoding="utf-8")]
        files = [str(Path(folder) / row[0]) for row in rows]
        for row, text in zip(rows, read_texts(tool, files)):
            truth = expected(row[1])
            read = list(text)
            counts["lines"] += 1
            counts["right"] += read == truth
            if read != truth:
                worst.append((row[0], row[1], text))
            for t, r in align(truth, read):
                if t != r:
                    confusions[(t, r)] += 1
                if t is None:
                    counts["inserted"] += 1
                    continue
                real = row[1]
                if t != UNKNOWN:
                    counts["in_set"] += 1
                    if r is None:
                        counts["dropped"] += 1
                    elif r == UNKNOWN:
                        counts["rejected"] += 1
                    elif r != t:
                        counts["wrong"] += 1
                    if t in "-一":
                        counts["bars"] += 1
                        counts["bars_right"] += r == t
                else:
                    counts["out_of_set"] += 1
                    counts["flagged"] += r == UNKNOWN
    n = max(1, counts["in_set"])
    print(f"lines {counts['lines']}, fields exactly right {100 * counts['right'] / max(1, counts['lines']):.2f} %")
    print(f"in-set characters {counts['in_set']}: wrong {counts['wrong']}, rejected {counts['rejected']}, "
          f"dropped {counts['dropped']}, inserted {counts['inserted']}: "
          f"{100 * (counts['wrong'] + counts['rejected'] + counts['dropped'] + counts['inserted']) / n:.2f} %")
    print(f"- and 一 right: {counts['bars_right']} of {counts['bars']} "
          f"({100 * counts['bars_right'] / max(1, counts['bars']):.2f} %)")
    print(f"out-of-set flagged unknown: {counts['flagged']} of {counts['out_of_set']} "
          f"({100 * counts['flagged'] / max(1, counts['out_of_set']):.2f} %)")
    for (t, r), n in confusions.most_common(int(os.environ.get("CONFUSIONS", "0"))):
        print(f"  {t or 'nothing'} -> {r or 'nothing'}: {n}")
    for name, truth, read in worst[:int(os.environ.get('SHOW', '0'))]:
        print(f"  {name}\t{truth}\t{read}")


if __name__ == "__main__":
    main()
