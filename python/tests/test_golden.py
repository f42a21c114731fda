"""The committed golden records (tests/golden) through the Python module:
one at a time and as a batch, under the shipped model."""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zuraru

GOLDEN = Path(__file__).resolve().parents[2] / "tests" / "golden"


def _bitmaps():
    lines = [line for line in (GOLDEN / "bitmaps.txt").read_text().splitlines() if line and not line.startswith("#")]
    bitmaps = {}
    i = 0
    while i < len(lines):
        assert lines[i].startswith("bitmap "), lines[i]
        rows = lines[i + 1 : i + 129]
        packed = np.frombuffer(bytes.fromhex("".join(rows)), dtype=np.uint8)
        bitmaps[lines[i][len("bitmap ") :]] = np.unpackbits(packed).reshape(128, 128).astype(bool)
        i += 129
    return bitmaps


def _records():
    records = {}
    for line in (GOLDEN / "records-shipped.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            name, record = line.rsplit(" ", 1)
            records[name] = bytes.fromhex(record)
    return records


@pytest.fixture(scope="module")
def golden():
    bitmaps, records = _bitmaps(), _records()
    assert bitmaps.keys() == records.keys()
    return bitmaps, records


def test_each_golden_bitmap_gives_its_record(golden):
    bitmaps, records = golden
    model = zuraru.Model.default()
    for name, ink in bitmaps.items():
        assert model.recognize(ink).record == records[name], name


def test_a_batch_gives_the_same_records(golden):
    bitmaps, records = golden
    model = zuraru.Model.default()
    results = model.recognize_batch(np.stack(list(bitmaps.values())), threads=3)
    assert [r.record for r in results] == [records[name] for name in bitmaps]


def test_the_default_model_judges_whether_an_image_is_one_of_the_classes(golden):
    bitmaps, _ = golden
    model = zuraru.Model.default()
    clean = model.recognize(bitmaps["samples/R.png"])
    assert clean.classes[0] == "R"
    assert clean.verdict == "accepted" and clean.rejection_score < 0
    assert len(clean.class_distances) == 5 and clean.class_distances[0] <= clean.class_distances[1]
    for junk in ("pixel-in-each-corner", "noise-0.01", "diagonal-thin", "frame-touching-all-edges"):
        result = model.recognize(bitmaps[junk])
        assert result.verdict == "rejected", (junk, result.rejection_score)
        assert result.rejection_score > 0


def test_the_hosts_rejection_level_moves_the_verdict_at_the_score(golden):
    bitmaps, _ = golden
    model = zuraru.Model.default()
    for name in ("samples/R.png", "noise-0.01"):
        score = model.recognize(bitmaps[name]).rejection_score
        below = model.recognize(bitmaps[name], rejection_level=score - 0.01)
        at = model.recognize(bitmaps[name], rejection_level=score)
        assert (below.verdict, at.verdict) == ("rejected", "accepted"), name
        assert below.rejection_score == at.rejection_score == score
        batch = model.recognize_batch([bitmaps[name]] * 2, rejection_level=score - 0.01)
        assert [r.verdict for r in batch] == ["rejected", "rejected"]
    for level in (float("nan"), float("inf")):
        with pytest.raises(ValueError, match="rejection level"):
            model.recognize(bitmaps["samples/R.png"], rejection_level=level)


def test_the_text_height_tells_the_two_bars_apart(golden):
    bitmaps, _ = golden
    model = zuraru.Model.default()
    bar = bitmaps["samples/hyphen.png"]
    width = int(np.flatnonzero(bar.any(axis=0)).ptp()) + 1
    plain = model.recognize(bar)
    assert set(plain.classes[:2]) == {"-", "一"}
    # The exact pipeline tells them by the bar's length against the height
    # alone.
    as_hyphen = model.recognize(bar, text_height=width / 0.4, stage="exact")
    as_one = model.recognize(bar, text_height=width / 0.95, stage="exact")
    assert as_hyphen.classes[0] == "-" and as_hyphen.confidence >= 200
    assert as_one.classes[0] == "一" and as_one.confidence >= 200
    batch = model.recognize_batch([bar, bar], text_height=width / 0.95, stage="exact")
    assert [r.classes[0] for r in batch] == ["一", "一"]
    assert model.recognize(bar, text_height=None) == plain
    # The second stage weighs the network's look at the bar too: this short
    # thick stroke is a sure hyphen at a hyphen's length, and the chance of
    # 一 grows with its length against the height.
    short = model.recognize(bar, text_height=width / 0.4)
    assert short.classes[0] == "-" and short.probabilities[0] >= 0.99 and short.verdict == "accepted"
    ones = []
    for length in (0.3, 0.5, 0.7, 0.9, 1.1):
        r = model.recognize(bar, text_height=width / length)
        ones.append(dict(zip(r.classes[:2], r.probabilities[:2]))["一"])
    assert ones == sorted(ones) and ones[0] < ones[-1]
    batch = model.recognize_batch([bar, bar], text_height=width / 0.95)
    assert [r.record for r in batch] == [model.recognize(bar, text_height=width / 0.95).record] * 2


REFUSED_HEIGHTS = ("nan", "inf", "-inf", "0", "-0", "-1")
HEIGHT_MESSAGE = "the text height must be a finite number above 0"


def test_every_form_refuses_a_height_that_is_no_height(golden):
    bitmaps, _ = golden
    model = zuraru.Model.default()
    bar = bitmaps["samples/hyphen.png"]
    for height in REFUSED_HEIGHTS:
        for call in (
            lambda: model.recognize(bar, text_height=float(height)),
            lambda: model.recognize(_bar_scan(239, 24), text_height=float(height)),
            lambda: model.recognize_batch([bar], text_height=float(height)),
            lambda: model.recognize_batch(np.stack([bar, bar]), text_height=float(height)),
        ):
            with pytest.raises(ValueError, match=HEIGHT_MESSAGE):
                call()


def _bar_scan(width, thickness):
    """White paper with one black bar, as a scan at a high resolution gives it."""
    scan = np.full((thickness + 60, width + 60), 255, np.uint8)
    scan[30 : 30 + thickness, 30 : 30 + width] = 0
    return scan


def _write_pgm(path, pixels):
    path.write_bytes(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


def test_the_height_of_an_image_is_in_its_own_pixels(tmp_path):
    # A clean 一 239 pixels long in a line 230 high is scaled down to 128 in
    # the bitmap, and the height with it; a hyphen that fits is not.
    model = zuraru.Model.default()
    one, hyphen = _bar_scan(239, 24), _bar_scan(100, 20)
    _write_pgm(tmp_path / "one.pgm", one)
    for image in (one, tmp_path / "one.pgm"):
        r = model.recognize(image, text_height=230)
        assert (r.classes[0], r.verdict) == ("一", "accepted"), image
        assert r.confidence >= 200
    # A clean filled rectangle is as much a piece of a ruled line as a hyphen:
    # the exact pipeline accepts it by the height, the second stage only
    # when its network does not call it none.
    r = model.recognize(hyphen, text_height=230, stage="exact")
    assert (r.classes[0], r.verdict) == ("-", "accepted")
    batch = model.recognize_batch([one, hyphen, tmp_path / "one.pgm", np.stack([one])[0]], text_height=230,
                                  stage="exact")
    assert [(b.classes[0], b.verdict) for b in batch] == [("一", "accepted"), ("-", "accepted")] + [("一", "accepted")] * 2
    batch = model.recognize_batch([one, tmp_path / "one.pgm"], text_height=230)
    assert [(b.classes[0], b.verdict) for b in batch] == [("一", "accepted")] * 2
    # The bitmap the image became takes the height in its own pixels.
    bitmap = zuraru.read_image(one)
    assert model.recognize(bitmap, text_height=230 * 128 / 239).record == batch[0].record


@pytest.mark.skipif("ZURARU_TOOL" not in os.environ, reason="the tool is not built")
def test_the_tool_takes_the_text_height_as_python_does():
    sample = GOLDEN.parents[1] / "samples" / "hyphen.png"
    model = zuraru.Model.default()
    for height in ("90", "45"):
        line = subprocess.run(
            [os.environ["ZURARU_TOOL"], "recognize", "--json", "--text-height", height, str(sample)],
            check=True, capture_output=True, text=True,
        ).stdout
        tool = json.loads(line)
        python = model.recognize(sample, text_height=float(height))
        assert tool["classes"] == list(python.classes)
        assert tool["confidence"] == python.confidence



@pytest.mark.skipif("ZURARU_TOOL" not in os.environ, reason="the tool is not built")
def test_the_tool_takes_the_height_in_the_images_pixels_and_refuses_what_python_refuses(tmp_path):
    _write_pgm(tmp_path / "one.pgm", _bar_scan(239, 24))
    line = subprocess.run(
        [os.environ["ZURARU_TOOL"], "recognize", "--json", "--text-height", "230", str(tmp_path / "one.pgm")],
        check=True, capture_output=True, text=True,
    ).stdout
    tool = json.loads(line)
    python = zuraru.Model.default().recognize(tmp_path / "one.pgm", text_height=230)
    assert (tool["classes"][0], tool["verdict"]) == ("一", "accepted")
    assert (tool["classes"], tool["confidence"]) == (list(python.classes), python.confidence)
    for height in REFUSED_HEIGHTS:
        run = subprocess.run(
            [os.environ["ZURARU_TOOL"], "recognize", "--text-height", height, str(tmp_path / "one.pgm")],
            capture_output=True, text=True,
        )
        with pytest.raises(ValueError) as refused:
            zuraru.Model.default().recognize(tmp_path / "one.pgm", text_height=float(height))
        assert run.returncode == 2, height
        assert "--text-height: " + str(refused.value) in run.stderr, run.stderr
