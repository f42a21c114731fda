"""The scan fixtures (tests/fixtures/scans): each hazard of a real scan gives
the clean character, and the tool, a C++ host of RecognizeImage and the
Python module give one answer for each file, and for its pixels."""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import zuraru

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "scans"

# file, keywords, warnings, pixels that may differ from the clean bitmap
HAZARDS = [
    ("clean.png", {}, (), 0),
    ("negative.png", {}, ("inverted",), 0),
    ("far-dot.png", {}, ("specks-removed",), 0),
    ("cell-border.png", {}, ("border-removed",), 0),
    ("shadow.png", {}, ("uneven-paper",), 0),
    ("shadow.png", {"binarize": "adaptive"}, (), 0),
    ("dark-corner.png", {}, ("uneven-paper", "specks-removed"), 0),
    ("side-shadow.png", {}, ("uneven-paper",), 0),
    ("gradient.png", {}, ("uneven-paper",), 0),
    ("clean.jpg", {}, (), 60),
    ("clean.gif", {}, (), 0),
    ("clean.webp", {}, (), 60),
    ("binary-0-255.png", {}, (), 0),
    ("transparent.png", {}, (), 0),
    ("gray16.png", {}, (), 0),
    ("gray12.png", {}, (), 0),
    ("gray12-sbit.png", {}, (), 0),
    ("gray16-sbit12.png", {}, (), 0),
]
SHADED = ["shadow.png", "dark-corner.png", "side-shadow.png", "gradient.png"]
IDS = [name for name, *_ in HAZARDS]


@pytest.fixture(scope="module")
def model():
    return zuraru.Model.default()


@pytest.fixture(scope="module")
def clean():
    return zuraru.read_image(FIXTURES / "clean.png")


def _ids(result):
    return tuple(w[0] for w in result.warnings)


@pytest.mark.parametrize("name, keywords, warnings, tolerance", HAZARDS, ids=IDS)
def test_each_hazard_gives_the_clean_character(model, clean, name, keywords, warnings, tolerance):
    bitmap = zuraru.read_image(FIXTURES / name, **keywords)
    assert np.count_nonzero(bitmap != clean) <= tolerance
    result = model.recognize(FIXTURES / name, **keywords)
    assert result.classes == model.recognize(FIXTURES / "clean.png").classes
    assert _ids(result) == warnings


@pytest.mark.parametrize("name", SHADED)
def test_one_threshold_takes_the_shading_for_ink(model, clean, name):
    assert np.count_nonzero(zuraru.read_image(FIXTURES / name, binarize="otsu") != clean) > 1000
    assert "uneven-paper" not in _ids(model.recognize(FIXTURES / name, binarize="otsu"))


def _run(program, arguments, path, keywords):
    """Standard output of the built program named by the environment variable `program`."""
    executable = os.environ.get(program)
    if not executable:
        pytest.skip(f"{program} names the built program")
    options = ["--binarize", keywords["binarize"]] if "binarize" in keywords else []
    model = ["--model", str(zuraru.default_model_path())]
    run = subprocess.run(
        [executable, *arguments, *model, *options, str(path)], capture_output=True, text=True, timeout=60, check=True
    )
    return run.stdout


def _tool_answer(path, keywords):
    line = json.loads(_run("ZURARU_TOOL", ["recognize", "--json"], path, keywords))
    return tuple(line["classes"]), line["confidence"], tuple(w["id"] for w in line["warnings"])


def _host_answer(path, keywords):
    _, classes, confidence, warnings = _run("ZURARU_IMAGE_HOST", [], path, keywords).rstrip("\n").split("\t")
    return tuple(classes.split()), int(confidence), tuple(warnings.split())


def _python_answer(model, image, keywords):
    result = model.recognize(image, **keywords)
    return result.classes, result.confidence, _ids(result)


def _pixel_array(path):
    # A palette image's array holds indices, not gray levels: it is no image
    # array. Pillow opens 16-bit gray as 32-bit integers, which say nothing
    # of their range; the caller knows it is 16 bits.
    image = Image.open(path)
    if image.mode == "P":
        return None
    return np.asarray(image).astype(np.uint16) if image.mode == "I" else np.asarray(image)


@pytest.mark.parametrize("name, keywords, warnings, tolerance", HAZARDS, ids=IDS)
def test_the_tool_cpp_and_python_give_one_answer(model, name, keywords, warnings, tolerance):
    path = FIXTURES / name
    answer = _tool_answer(path, keywords)
    assert answer[2] == warnings
    assert _host_answer(path, keywords) == answer
    assert _python_answer(model, path, keywords) == answer
    assert _python_answer(model, str(path), keywords) == answer
    assert _python_answer(model, Image.open(path), keywords) == answer
    pixels = _pixel_array(path)
    if pixels is not None:
        assert _python_answer(model, pixels, keywords) == answer, pixels.dtype


def test_opencv_s_binary_image_has_white_paper(model, clean):
    mask = zuraru.read_image(FIXTURES / "clean.png")
    page = np.full((120, 320), 255, dtype=np.uint8)
    page[np.asarray(Image.open(FIXTURES / "clean.png")) < 128] = 0
    assert np.array_equal(zuraru.read_image(page), clean)
    assert model.recognize(page).classes == model.recognize(mask).classes
    assert _ids(model.recognize(page)) == ()


def test_zero_one_arrays_are_bitmaps_taken_as_they_are(model):
    bitmap = np.zeros((128, 128), dtype=np.uint8)
    bitmap[10:20, 5:100] = 1  # far off centre: a prepared image would be moved
    assert np.array_equal(zuraru.read_image(bitmap), bitmap.astype(bool))
    assert model.recognize(bitmap) == model.recognize(bitmap.astype(bool))


def test_the_keywords_are_the_tool_s_options(clean):
    negative, speck = FIXTURES / "negative.png", FIXTURES / "far-dot.png"
    assert not np.array_equal(zuraru.read_image(negative, polarity="dark"), clean)
    assert np.array_equal(zuraru.read_image(negative, polarity="light"), clean)
    assert not np.array_equal(zuraru.read_image(speck, keep_strays=True), clean)
    assert np.array_equal(zuraru.read_image(FIXTURES / "clean.png", threshold=100), clean)
    # A level above the paper makes the whole 320 x 120 image ink, fitted to 128 x 48.
    assert np.count_nonzero(zuraru.read_image(FIXTURES / "clean.png", threshold=240)) == 128 * 48


def test_batches_take_paths_pillow_images_and_arrays(model):
    images = [
        FIXTURES / "negative.png",
        str(FIXTURES / "far-dot.png"),
        Image.open(FIXTURES / "transparent.png"),
        _pixel_array(FIXTURES / "gray16.png"),
        np.asarray(Image.open(FIXTURES / "clean.jpg").convert("RGB")),
        zuraru.read_image(FIXTURES / "clean.png"),
    ]
    assert model.recognize_batch(images, threads=2) == [model.recognize(image) for image in images]
    gray = np.stack([np.asarray(Image.open(FIXTURES / name)) for name in ["clean.png", "negative.png", "far-dot.png"]])
    assert model.recognize_batch(gray) == [model.recognize(image) for image in gray]


GRAY = np.full((40, 30), 200, dtype=np.uint8)
BITMAP = np.zeros((128, 128), dtype=bool)

# argument, keywords, exception, words the message must contain
REFUSED = [
    (GRAY.astype(np.float32) / 255, {}, TypeError, ["float", "ambiguous", "float32"]),
    (np.zeros((40, 30, 5), dtype=np.uint8), {}, ValueError, ["(height, width, 3)", "(40, 30, 5)"]),
    (np.ones((64, 64), dtype=np.uint8), {}, ValueError, ["only 0 and 1", "128 x 128", "(64, 64)"]),
    (GRAY.astype(np.int32), {}, TypeError, ["bool or uint8", "int32"]),
    (np.zeros((40, 30, 3), dtype=np.uint16), {}, TypeError, ["uint8 for colour", "uint16"]),
    (np.zeros((2, 40, 30, 3), dtype=np.uint8), {}, ValueError, ["(2, 40, 30, 3)"]),
    (GRAY, {}, ValueError, ["no ink"]),
    (BITMAP, {"polarity": "light"}, ValueError, ["are for images", "bitmap"]),
    (FIXTURES / "clean.png", {"polarity": "up"}, ValueError, ["polarity 'up'", "auto, dark, light"]),
    (FIXTURES / "clean.png", {"binarize": "sauvola"}, ValueError, ["'sauvola'", "auto, otsu, adaptive"]),
    (FIXTURES / "clean.png", {"threshold": 0}, ValueError, ["1..255", "0"]),
]


@pytest.mark.parametrize("argument, keywords, error, words", REFUSED)
def test_ambiguous_arrays_and_wrong_keywords_are_refused(model, argument, keywords, error, words):
    for call in (lambda: model.recognize(argument, **keywords), lambda: zuraru.read_image(argument, **keywords)):
        with pytest.raises(error) as raised:
            call()
        for word in words:
            assert word in str(raised.value)


def test_a_batch_gives_each_image_that_cannot_be_used_its_error_and_recognises_the_rest(model, tmp_path):
    missing, notes = tmp_path / "missing.png", tmp_path / "notes.png"
    notes.write_text("not an image")
    images = [FIXTURES / "clean.png", missing, GRAY, str(notes), Image.open(FIXTURES / "negative.png")]
    results = model.recognize_batch(images, threads=2)
    assert len(results) == len(images)
    assert [results[0], results[4]] == [model.recognize(images[0]), model.recognize(images[4])]
    for index, kind, filename in [(1, "unreadable", str(missing)), (2, "no-ink", None), (3, "not-an-image", str(notes))]:
        error = results[index]
        assert isinstance(error, zuraru.ImageError) and isinstance(error, ValueError)
        assert (error.kind, error.filename) == (kind, filename)
        with pytest.raises(zuraru.ImageError) as alone:
            model.recognize(images[index])
        assert str(error) == f"images[{index}]: {alone.value}"
        assert (alone.value.kind, alone.value.filename) == (kind, filename)
    clean = np.asarray(Image.open(FIXTURES / "clean.png"))
    stacked = model.recognize_batch(np.stack([np.full_like(clean, 200), clean]))
    assert stacked[0].kind == "no-ink" and stacked[1] == model.recognize(clean)


def test_a_batch_raises_the_first_error_when_asked_and_the_caller_s_errors_always(model):
    with pytest.raises(zuraru.ImageError, match=r"images\[1\]: .*no ink") as raised:
        model.recognize_batch([FIXTURES / "clean.png", GRAY, "missing.png"], errors="raise")
    assert raised.value.kind == "no-ink"
    assert model.recognize_batch([FIXTURES / "clean.png"], errors="raise") == [model.recognize(FIXTURES / "clean.png")]
    with pytest.raises(ValueError, match="'return' or 'raise', got 'ignore'"):
        model.recognize_batch([FIXTURES / "clean.png"], errors="ignore")
    with pytest.raises(TypeError, match=r"images\[1\]: .*float"):
        model.recognize_batch([FIXTURES / "clean.png", GRAY.astype(np.float32), "missing.png"])
    with pytest.raises(ValueError, match="stack of bitmaps"):
        model.recognize_batch(np.zeros((2, 128, 128), dtype=bool), polarity="dark")
