"""How the automatic binarization does on shaded paper: renders characters
with `zuraru render --degrade`, lays each on gray paper as a scan (with a
margin, or cropped tightly to its ink), and then under a shadow over one
side, a dark corner, a gradient and a vignette. Each image is recognised
with --binarize otsu, with the default, auto, and with adaptive; the
survey counts the clean images whose bitmap auto changes and, for each
kind of scan, how many are recognised as the rendered class.

  PYTHONPATH=build/release/python python3 bench/shading_survey.py \\
      --tool build/release/tools/zuraru --font "Noto Serif CJK JP" ...

The scans are made from the faces and --seed alone, so a run gives the
same figures wherever the faces are the same."""

import argparse
import subprocess
import tempfile
from collections import Counter
from pathlib import Path

import numpy as np
from PIL import Image

import zuraru


def rendered(tool, font, seed, count, folder):
    """(bitmap, character) of every class the face has, `count` samples each."""
    listing = subprocess.run(
        [tool, "render", "--font", font, "--degrade", "--seed", str(seed), "--count", str(count), "--all",
         "--out", str(folder)], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        path, character = line.split("\t")
        yield np.asarray(Image.open(path).convert("1")) == 0, character


def scan(ink, rng):
    """The ink on gray paper with soft edges and noise; a margin, or (one
    time in four) cropped to the ink with at most two pixels around."""
    rows, columns = np.nonzero(ink)
    if rng.random() < 0.25:
        pad = rng.integers(0, 3)
        ink = ink[rows.min():rows.max() + 1, columns.min():columns.max() + 1]
        ink = np.pad(ink, pad)
    else:
        ink = np.pad(ink, [tuple(rng.integers(4, 40, 2)), tuple(rng.integers(4, 40, 2))])
    paper, dark = rng.integers(200, 246), rng.integers(15, 71)
    gray = np.where(ink, dark, paper).astype(float)
    padded = np.pad(gray, 1, mode="edge")
    gray = sum(padded[dy:dy + gray.shape[0], dx:dx + gray.shape[1]] for dy in range(3) for dx in range(3)) / 9
    return gray + rng.normal(0, 3, gray.shape)


def shaded(gray, kind, deepest, rng):
    """`gray` darkened by a shadow of `kind`, at its darkest by a share of
    `deepest` / 2 .. `deepest` of the light."""
    height, width = gray.shape
    strength = rng.uniform(0.5, 1) * deepest
    y, x = np.mgrid[0:height, 0:width].astype(float)
    if kind == "side":
        side = rng.integers(4)
        along = [x, width - 1 - x, y, height - 1 - y][side] / [width, width, height, height][side]
        edge, soft = rng.uniform(0.65, 0.85), rng.uniform(0.02, 0.1)
        depth = np.clip((along - edge) / soft, 0, 1) * strength
    elif kind == "corner":
        cx, cy = rng.choice([0, width - 1]), rng.choice([0, height - 1])
        radius = rng.uniform(0.3, 0.5) * np.hypot(width, height)
        depth = np.clip(1 - np.hypot(x - cx, y - cy) / radius, 0, 0.35) / 0.35 * strength
    elif kind == "gradient":
        angle = rng.uniform(0, 2 * np.pi)
        along = (x - width / 2) * np.cos(angle) + (y - height / 2) * np.sin(angle)
        depth = (along - along.min()) / (along.max() - along.min()) * strength
    else:  # vignette
        depth = (((x - width / 2) / (width / 2)) ** 2 + ((y - height / 2) / (height / 2)) ** 2) / 2
        depth = depth * strength
    return gray * (1 - depth)


def bitmap(image, binarize):
    """The bitmap read, or None for an image read as blank (a bar cropped to its ink)."""
    try:
        return zuraru.read_image(image, binarize=binarize)
    except ValueError:
        return None


def as_image(gray):
    return np.clip(np.rint(gray), 0, 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="the built zuraru tool")
    parser.add_argument("--font", action="append", required=True, help="a face to render (repeatable)")
    parser.add_argument("--seed", type=int, default=4242)
    parser.add_argument("--count", type=int, default=3, help="samples per class and face")
    parser.add_argument("--deepest", type=float, default=0.5, help="the darkest shadow's share of the light")
    parser.add_argument("--keep", help="a folder to keep every scan in, named by its face, number, kind and class")
    arguments = parser.parse_args()
    model = zuraru.Model.default()
    rng = np.random.default_rng(arguments.seed)
    kinds = ["side", "corner", "gradient", "vignette"]
    right = {name: Counter() for name in ["clean"] + kinds}
    total, changed, warned = Counter(), 0, Counter()
    with tempfile.TemporaryDirectory() as folder:
        for face, font in enumerate(arguments.font):
            out = Path(folder) / str(face)
            for ink, character in rendered(arguments.tool, font, arguments.seed, arguments.count, out):
                gray = scan(ink, rng)
                images = {"clean": as_image(gray)}
                images.update((kind, as_image(shaded(gray, kind, arguments.deepest, rng))) for kind in kinds)
                for name, image in images.items():
                    total[name] += 1
                    for binarize in ("otsu", "auto", "adaptive"):
                        try:
                            result = model.recognize(image, binarize=binarize)
                        except ValueError:
                            continue
                        right[name][binarize] += result.classes[0] == character
                        if binarize == "auto" and any(w[0] == "uneven-paper" for w in result.warnings):
                            warned[name] += 1
                    if arguments.keep:
                        Image.fromarray(image).save(Path(arguments.keep) / f"{face}-{total[name]}-{name}-U+{ord(character):04X}.png")
                    if name == "clean":
                        changed += not np.array_equal(bitmap(image, "otsu"), bitmap(image, "auto"))
    print(f"clean scans whose bitmap auto changes: {changed} of {total['clean']}")
    for name in ["clean"] + kinds:
        print(f"{name:9} {total[name]:5} images: right with otsu {right[name]['otsu']:5}, with auto "
              f"{right[name]['auto']:5}, with adaptive {right[name]['adaptive']:5}; uneven-paper warnings "
              f"{warned[name]}")


if __name__ == "__main__":
    main()
