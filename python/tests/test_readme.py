"""The Python example of the README runs as written."""

import os
import re
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageDraw

import zuraru
from conftest import FIRST_SHAPE_CLASS, SHAPES

README = Path(__file__).resolve().parents[2] / "README.md"


def _python_example():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def _draw_ring_photo(path):
    # Dark ink on light paper, not square and not 128 pixels, as a scan is.
    photo = Image.new("L", (200, 160), color=235)
    ImageDraw.Draw(photo).ellipse((40, 20, 160, 140), outline=20, width=18)
    photo.save(path)


def test_the_readme_example_runs_as_written(tmp_path, shape_model_path):
    example = tmp_path / "example.py"
    example.write_text(_python_example(), encoding="utf-8")
    _draw_ring_photo(tmp_path / "character.png")
    env = dict(os.environ, ZURARU_MODEL=str(shape_model_path), PYTHONPATH=str(Path(zuraru.__file__).parent))
    run = subprocess.run(
        [sys.executable, str(example)], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    best, confidence = run.stdout.splitlines()[0].split()
    assert best == zuraru.CLASSES[FIRST_SHAPE_CLASS + list(SHAPES).index("ring")]
    assert 0 <= int(confidence) <= 255
