"""Model.read_field: a printed field line into its characters, the same
answer as `zuraru read --json` for the file, its Pillow image and its
pixels."""

import json
import os
import pickle
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import zuraru
from conftest import seconds_to_stop_on_signal

TOOL = os.environ.get("ZURARU_TOOL")
pytestmark = pytest.mark.skipif(TOOL is None, reason="the tool is not built")


@pytest.fixture(scope="module")
def field_line(tmp_path_factory):
    """A line rendered by the tool: a label, a colon and two of the Latin
    classes, then a bar, in a face the tool finds."""
    folder = tmp_path_factory.mktemp("field")
    subprocess.run(
        [TOOL, "render", "--font", "Noto Sans CJK SC", "--text", "帐号:RMB-一般户", "--out", str(folder)],
        check=True,
        capture_output=True,
    )
    return folder / "field-0.png"


@pytest.fixture(scope="module")
def model():
    return zuraru.Model.default()


def _tool_lines(path, *options):
    run = subprocess.run([TOOL, "read", "--json", *options, str(path)], check=True, capture_output=True, text=True)
    return json.loads(run.stdout)["lines"]


def _as_tool_gives(reading):
    """The fields of `zuraru read --json` that a FieldReading carries."""
    return [
        {
            "text": line.text,
            "box": list(line.box),
            "characters": [
                {
                    "text": c.text,
                    "box": list(c.box),
                    "unknown": c.unknown,
                    "classes": list(c.recognition.classes),
                    "confidence": c.recognition.confidence,
                    "verdict": c.recognition.verdict,
                    "by_context": c.by_context,
                }
                for c in line.characters
            ],
        }
        for line in reading.lines
    ]


def _comparable(tool_lines):
    keys = ("text", "box", "unknown", "classes", "confidence", "verdict", "by_context")
    return [
        {"text": line["text"], "box": line["box"], "characters": [{k: c[k] for k in keys} for c in line["characters"]]}
        for line in tool_lines
    ]


def test_a_field_reads_as_the_tool_reads_it_from_a_file_a_pillow_image_and_pixels(model, field_line):
    expected = _comparable(_tool_lines(field_line))
    assert expected and expected[0]["text"].startswith("帐号")
    image = Image.open(field_line)
    for source in (field_line, str(field_line), image, np.asarray(image.convert("L"))):
        reading = model.read_field(source)
        assert _as_tool_gives(reading) == expected, type(source).__name__
        line = reading.lines[0]
        assert line.text_height > 0 and line.pitch > 0
        assert all(c.unknown == (c.text == "\ufffd") for c in line.characters)


def test_a_field_that_cannot_be_read_or_is_a_bitmap_is_refused(model, tmp_path):
    with pytest.raises(zuraru.ImageError) as missing:
        model.read_field(tmp_path / "missing.png")
    assert missing.value.kind == "unreadable"
    assert missing.value.filename == str(tmp_path / "missing.png")
    with pytest.raises(TypeError, match="recognize"):
        model.read_field(np.zeros((128, 128), dtype=bool))
    with pytest.raises(ValueError, match="text height"):
        model.read_field(tmp_path / "missing.png", text_height=float("nan"))


def test_a_blank_image_is_refused_and_a_rule_alone_has_no_lines(model):
    with pytest.raises(zuraru.ImageError) as blank:
        model.read_field(np.full((60, 300), 255, dtype=np.uint8))
    assert blank.value.kind == "no-ink"
    rule = np.full((60, 300), 255, dtype=np.uint8)
    rule[40:42, 10:290] = 0
    reading = model.read_field(rule)
    assert reading.lines == ()
    assert reading.warnings


def test_each_stage_reads_as_the_tool_reads_at_that_stage(model, field_lines):
    for stage in ("second", "exact"):
        for line in field_lines:
            expected = _comparable(_tool_lines(line, "--stage", stage))
            assert _as_tool_gives(model.read_field(line, stage=stage)) == expected, (stage, line.name)
            stages = {c.recognition.stage for l in model.read_field(line, stage=stage).lines for c in l.characters}
            assert stages == {stage}, (stage, line.name)
        assert [_as_tool_gives(r) for r in model.read_fields(field_lines, stage=stage)] == [
            _as_tool_gives(model.read_field(line, stage=stage)) for line in field_lines
        ]
    with pytest.raises(ValueError, match="stage must be 'second' or 'exact'"):
        model.read_field(field_lines[0], stage="Second")
    with pytest.raises(ValueError, match="stage must be 'second' or 'exact'"):
        model.read_fields(field_lines, stage="both")


@pytest.fixture(scope="module")
def field_lines(tmp_path_factory):
    """Degraded lines of several labels, rendered by the tool."""
    folder = tmp_path_factory.mktemp("fields")
    subprocess.run(
        [TOOL, "render", "--font", "Noto Sans CJK SC", "--fields", "6", "--degrade", "--seed", "5", "--out", str(folder)],
        check=True,
        capture_output=True,
    )
    return sorted(folder.glob("*.png"))


def _one_by_one(model, image):
    try:
        return model.read_field(image)
    except zuraru.ImageError as error:
        return error


def _same(batch_item, single):
    if isinstance(single, zuraru.ImageError):
        return isinstance(batch_item, zuraru.ImageError) and batch_item.kind == single.kind
    return batch_item == single


def test_read_fields_gives_what_read_field_gives_one_by_one_on_every_thread_count(model, field_lines, tmp_path):
    rule = np.full((60, 300), 255, dtype=np.uint8)
    rule[40:42, 10:290] = 0
    images = [
        field_lines[0],
        str(field_lines[1]),
        Image.open(field_lines[2]),
        np.asarray(Image.open(field_lines[3]).convert("L")),
        tmp_path / "missing.png",
        np.full((60, 300), 255, dtype=np.uint8),
        rule,
        field_lines[4],
    ]
    singles = [_one_by_one(model, image) for image in images]
    assert [type(s).__name__ for s in singles].count("ImageError") == 2
    for threads in (1, 2, 5):
        batch = model.read_fields(images, threads)
        assert len(batch) == len(images)
        for index, (item, single) in enumerate(zip(batch, singles)):
            assert _same(item, single), (threads, index)
    missing = model.read_fields(images)[4]
    assert missing.kind == "unreadable" and missing.filename == str(tmp_path / "missing.png")


def test_read_fields_of_a_folder_is_what_the_tool_reads(model, field_lines):
    run = subprocess.run(
        [TOOL, "read", "--json", "-j", "4", *map(str, field_lines)], check=True, capture_output=True, text=True
    )
    expected = [_comparable(json.loads(line)["lines"]) for line in run.stdout.splitlines()]
    assert [_as_tool_gives(reading) for reading in model.read_fields(field_lines, threads=3)] == expected


def test_read_fields_raises_on_request_and_refuses_what_is_no_field_image(model, field_lines, tmp_path):
    with pytest.raises(zuraru.ImageError, match=r"images\[1\]") as raised:
        model.read_fields([field_lines[0], tmp_path / "missing.png", field_lines[1]], errors="raise")
    assert raised.value.kind == "unreadable"
    with pytest.raises(TypeError, match=r"images\[1\].*recognize_batch"):
        model.read_fields([field_lines[0], np.zeros((128, 128), dtype=bool)])
    with pytest.raises(TypeError, match="list or tuple"):
        model.read_fields(field_lines[0])
    with pytest.raises(ValueError, match="threads"):
        model.read_fields(field_lines, threads=-1)
    with pytest.raises(ValueError, match="text height"):
        model.read_fields(field_lines, text_height=0)
    assert model.read_fields([]) == []


def test_a_signal_stops_a_long_batch_of_fields_and_raises_its_exception(model, field_lines):
    # Tens of seconds of work on one thread.
    images = [np.asarray(Image.open(field_lines[0]).convert("L"))] * 20_000
    assert seconds_to_stop_on_signal(lambda: model.read_fields(images, threads=1)) < 3.0

def test_a_pickled_model_keeps_the_data_beside_its_file(model, field_line):
    copy = pickle.loads(pickle.dumps(model))
    assert copy.has_second and copy.source == model.source
    samples = Path(__file__).resolve().parents[2] / "samples"
    for path in sorted(samples.glob("*.png")):
        assert copy.recognize(str(path), text_height=90) == model.recognize(str(path), text_height=90)
    assert copy.read_field(str(field_line)) == model.read_field(str(field_line))


def test_a_model_pickled_as_bytes_and_source_alone_still_loads_and_a_bad_state_is_refused(model):
    old = type(model).__new__(type(model))
    old.__setstate__((model.to_bytes(), "old"))
    assert old.source == "old" and not old.has_second
    state = model.__getstate__()
    damaged = state[:3] + (b"ZSD5" + b"\0" * 40,) + state[4:]
    with pytest.raises(zuraru.ModelError, match="invalid state"):
        type(model).__new__(type(model)).__setstate__(damaged)
