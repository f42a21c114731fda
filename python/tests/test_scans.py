"""Images that are not bitmaps: paths and Pillow images are read by the
library's reader, as the zuraru tool reads the same file."""

from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import zuraru

SAMPLES = Path(__file__).resolve().parents[2] / "samples"


def character(paper, ink, mode="L", size=(160, 120)):
    image = Image.new(mode, size, paper)
    for left, top, width, height in [(20, 20, 8, 70), (40, 20, 60, 8), (40, 82, 60, 8), (92, 20, 8, 70)]:
        image.paste(ink, (left, top, left + width, top + height))
    return image


@pytest.fixture(scope="module")
def model():
    return zuraru.Model.default()


def test_a_path_and_its_pillow_image_give_the_tool_s_bitmap():
    for name in ["zhang.png", "jin-colour.png", "hao.tif", "e.pbm"]:
        from_path = zuraru.read_image(SAMPLES / name)
        from_str = zuraru.read_image(str(SAMPLES / name))
        from_pillow = zuraru.read_image(Image.open(SAMPLES / name))
        assert from_path.dtype == bool and from_path.shape == (128, 128)
        assert np.array_equal(from_path, from_str)
        assert np.array_equal(from_path, from_pillow), name


@pytest.mark.parametrize(
    "name, image, warnings",
    [
        ("transparent RGBA", character((0, 0, 0, 0), (30, 30, 30, 255), "RGBA"), ()),
        ("16-bit gray", character(0xF000, 0x2000, "I;16"), ()),
        ("light ink on dark paper", character(30, 230), ("inverted",)),
        ("one-bit, white paper", character(1, 0, "1"), ()),
    ],
)
def test_pillow_hazards_give_the_clean_character(model, name, image, warnings):
    clean = character(235, 30)
    assert np.array_equal(zuraru.read_image(image), zuraru.read_image(clean)), name
    result = model.recognize(image)
    assert result.classes == model.recognize(clean).classes
    assert tuple(w[0] for w in result.warnings) == warnings


def test_unreadable_files_raise_the_reason(tmp_path):
    bad = tmp_path / "notes.png"
    bad.write_text("not an image")
    with pytest.raises(ValueError, match="not an image: no known image signature"):
        zuraru.read_image(bad)
