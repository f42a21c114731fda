"""The straightforward segmenter that the field reader is measured against:
connected pieces of ink, pieces that overlap across joined, pieces too wide
for one character split at the lowest column of their middle, each cut out
and recognised by `zuraru recognize` (rejected: unknown). Used by
field_figures.py --baseline; needs NumPy and Pillow (python3-numpy,
python3-pil)."""

import json
import subprocess
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

UNKNOWN = "\ufffd"


def components(ink):
    """Boxes (left, top, right, bottom) of the 8-connected pieces of a boolean image."""
    height, width = ink.shape
    labels = np.full(ink.shape, -1, dtype=np.int32)
    boxes = []
    for y, x in zip(*np.nonzero(ink)):
        if labels[y, x] >= 0:
            continue
        label = len(boxes)
        labels[y, x] = label
        stack = [(y, x)]
        box = [x, y, x, y]
        while stack:
            cy, cx = stack.pop()
            box = [min(box[0], cx), min(box[1], cy), max(box[2], cx), max(box[3], cy)]
            for ny in range(max(0, cy - 1), min(height, cy + 2)):
                for nx in range(max(0, cx - 1), min(width, cx + 2)):
                    if ink[ny, nx] and labels[ny, nx] < 0:
                        labels[ny, nx] = label
                        stack.append((ny, nx))
        boxes.append(box)
    return boxes


def join_overlapping(boxes):
    boxes = sorted(boxes)
    joined = []
    for box in boxes:
        if joined and box[0] <= joined[-1][2]:
            last = joined[-1]
            joined[-1] = [min(last[0], box[0]), min(last[1], box[1]), max(last[2], box[2]), max(last[3], box[3])]
        else:
            joined.append(list(box))
    return joined


def split_wide(ink, boxes, height):
    out = []
    for box in boxes:
        queue = [box]
        while queue:
            b = queue.pop(0)
            width = b[2] - b[0] + 1
            if width <= 1.2 * height:
                out.append(b)
                continue
            profile = ink[b[1]:b[3] + 1, b[0]:b[2] + 1].sum(axis=0)
            low, high = int(0.3 * width), int(0.7 * width)
            cut = b[0] + low + int(np.argmin(profile[low:high]))
            queue[:0] = [[b[0], b[1], cut - 1, b[3]], [cut, b[1], b[2], b[3]]]
    return [b for b in out if b[2] >= b[0]]


def segment(path):
    ink = np.array(Image.open(path).convert("L")) < 128
    boxes = [b for b in components(ink) if (b[2] - b[0]) + (b[3] - b[1]) > 2]
    boxes = join_overlapping(boxes)
    if not boxes:
        return ink, []
    height = float(np.median([b[3] - b[1] + 1 for b in boxes]))
    return ink, split_wide(ink, boxes, height)


def read_lines(tool, files):
    """The baseline's text of each image."""
    with tempfile.TemporaryDirectory() as scratch:
        crops, owners = [], []
        for index, file in enumerate(files):
            ink, boxes = segment(file)
            for k, b in enumerate(boxes):
                crop = ~ink[b[1]:b[3] + 1, b[0]:b[2] + 1]
                name = str(Path(scratch) / f"{index}-{k}.png")
                Image.fromarray((crop * 255).astype(np.uint8)).save(name)
                crops.append(name)
                owners.append(index)
        texts = [""] * len(files)
        for start in range(0, len(crops), 2000):
            out = subprocess.run([tool, "recognize", "--json", *crops[start:start + 2000]], capture_output=True,
                                 text=True, check=False)
            for owner, line in zip(owners[start:start + 2000], out.stdout.splitlines()):
                answer = json.loads(line)
                rejected = "classes" not in answer or answer.get("verdict") == "rejected"
                texts[owner] += UNKNOWN if rejected else answer["classes"][0]
        return texts
