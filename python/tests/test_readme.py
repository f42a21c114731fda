"""The Python example of the README runs as written."""

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFilter

import zuraru
from conftest import FIRST_SHAPE_CLASS, SHAPES

README = Path(__file__).resolve().parents[2] / "README.md"
COLOUR_SAMPLE = Path(__file__).resolve().parents[2] / "samples" / "jin-colour.png"


def _python_example():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def _draw_ring_photo(path):
    # Dark ink on light paper, not square and not 128 pixels, as a scan is.
    photo = Image.new("L", (200, 160), color=235)
    ImageDraw.Draw(photo).ellipse((40, 20, 160, 140), outline=20, width=18)
    photo.save(path)


def _run_example(folder, model_path):
    example = folder / "example.py"
    example.write_text(_python_example(), encoding="utf-8")
    env = dict(os.environ, ZURARU_MODEL=str(model_path), PYTHONPATH=str(Path(zuraru.__file__).parent))
    run = subprocess.run([sys.executable, str(example)], cwd=folder, env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    best, confidence = run.stdout.splitlines()[0].split()
    assert 0 <= int(confidence) <= 255
    return best


def test_the_readme_example_runs_as_written(tmp_path, shape_model_path):
    _draw_ring_photo(tmp_path / "character.png")
    best = _run_example(tmp_path, shape_model_path)
    assert best == zuraru.CLASSES[FIRST_SHAPE_CLASS + list(SHAPES).index("ring")]


def _rgb(sample):
    # A scan's soft edges and colour noise, whose gray depends on how the
    # channels are weighed.
    rng = np.random.default_rng(7)
    pixels = np.asarray(sample.filter(ImageFilter.GaussianBlur(1)), dtype=float) + rng.normal(0, 10, (128, 128, 3))
    return Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8), "RGB")


def _black_through_alpha(sample):
    # Black everywhere, the ink opaque and the paper transparent, as glyphs
    # are often exported: only the alpha holds the character.
    rgba = np.zeros(sample.size[::-1] + (4,), dtype=np.uint8)
    rgba[..., 3] = 255 - np.asarray(sample.convert("L"))
    return Image.fromarray(rgba, "RGBA")


def _gray16(sample):
    levels = np.asarray(_rgb(sample).convert("L")).astype(np.uint16) * 256 + 128
    return Image.fromarray(levels, "I;16")


@pytest.mark.parametrize("make", [_rgb, _black_through_alpha, _gray16], ids=["rgb", "rgba", "gray16"])
def test_the_readme_example_takes_colour_transparent_and_16_bit_images(tmp_path, make):
    sample = Image.open(COLOUR_SAMPLE)
    assert sample.mode == "RGB"
    make(sample).save(tmp_path / "character.png")
    best = _run_example(tmp_path, zuraru.default_model_path())
    assert best == zuraru.Model.default().recognize(COLOUR_SAMPLE).classes[0] == "金"


SUBCOMMANDS = ["recognize", "eval", "train", "train-rejection", "render"]


def _readme_section(title):
    text = README.read_text(encoding="utf-8")
    return re.split(r"\n##+ ", text.split(f"\n{title}\n", 1)[1], maxsplit=1)[0]


def _tool_help(command):
    tool = os.environ.get("ZURARU_TOOL")
    if not tool:
        pytest.skip("the tool is not built")
    return subprocess.run([tool, command, "--help"], capture_output=True, text=True, check=True).stdout


def _long_options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", text))


@pytest.mark.parametrize("command", SUBCOMMANDS)
def test_the_readme_names_every_option_of_each_subcommand_and_no_other(command):
    help_text = _tool_help(command)
    options = _long_options(help_text.split("Options:", 1)[1].split("\n\n", 1)[0]) - {"--help"}
    shared = _long_options(_readme_section("## Command-line tool").split("\n### ", 1)[0])
    section = _long_options(_readme_section(f"### zuraru {command}"))
    assert options - section - shared == set(), "options of --help that the README leaves out"
    assert section - _long_options(help_text) == set(), "options of the README that the tool does not have"


def test_the_readme_lists_every_image_format_the_tool_reads():
    formats = re.search(r"Images: (.*?), at most", " ".join(_tool_help("recognize").split())).group(1)
    names = set(re.findall(r"\b[A-Z][A-Za-z]*[A-Z][A-Za-z0-9]*\b|\bWebP\b", formats)) - {"CCITT"}
    bullet = " ".join(_readme_section("### zuraru recognize").split("- Images:", 1)[1].split("\n- ", 1)[0].split())
    assert names >= {"PNG", "TIFF", "JPEG", "GIF", "WebP"}
    assert {name for name in names if name not in bullet} == set()
