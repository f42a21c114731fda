"""The stage of the answer through the Python module: the second
recognizer's answer by default with the exact pipeline's beside it, the
exact stage, a model folder without the second recognizer's data, and bad
data beside a model."""

import shutil
from pathlib import Path

import numpy as np
import pytest

import zuraru

SAMPLES = Path(__file__).resolve().parents[2] / "samples"
SAMPLE_FILES = sorted(str(p) for p in SAMPLES.iterdir() if p.suffix in (".png", ".pbm", ".tif"))


@pytest.fixture(scope="module")
def shipped():
    model = zuraru.Model.default()
    assert model.has_second, "the shipped model came without its second recognizer"
    return model


def _exact_fields(r):
    return (r.classes, r.codes, r.indices, r.confidence, r.distances, r.class_distances, r.verdict,
            r.rejection_score)


def test_the_default_stage_is_the_second_recognizers_with_the_exact_beside(shipped):
    for path in SAMPLE_FILES:
        second = shipped.recognize(path)
        exact = shipped.recognize(path, stage="exact")
        assert second.stage == "second" and exact.stage == "exact"
        assert second.record == exact.record
        assert second.exact == exact.exact == zuraru.ExactRanking(*_exact_fields(exact))
        # The samples are all of the classes: both stages' own rules accept them.
        assert second.verdict == exact.verdict == "accepted"
        assert second.rejection_score != exact.rejection_score == second.exact.rejection_score
        assert len(second.probabilities) == 5
        assert list(second.probabilities) == sorted(second.probabilities, reverse=True)
        # None shares the softmax with the classes; the exact stage has none.
        assert 0 <= second.none_probability < 0.5 and exact.none_probability == 0.0
        assert sum(second.probabilities) + second.none_probability <= 1 + 1e-6
        assert second.confidence == int(np.float32(second.probabilities[0]) * 255.0)
        assert exact.probabilities[0] == pytest.approx(exact.confidence / 255, abs=1e-6)
        assert exact.probabilities[1:] == (0.0, 0.0, 0.0, 0.0)
    # The samples are read right by the second stage.
    assert [shipped.recognize(p).classes[0] for p in SAMPLE_FILES] == ["R", "额", "号", "-", "金", "帐"]


def test_a_batch_gives_each_image_its_own_answer_on_every_thread_count(shipped):
    for stage in ("second", "exact"):
        alone = [shipped.recognize(p, stage=stage) for p in SAMPLE_FILES]
        for threads in (1, 2, 3, 8):
            assert shipped.recognize_batch(SAMPLE_FILES, threads=threads, stage=stage) == alone


@pytest.mark.parametrize("stage", ["", "Second", "both", "exact "])
def test_a_stage_that_is_not_one_is_a_value_error(shipped, stage):
    with pytest.raises(ValueError, match="stage must be 'second' or 'exact'"):
        shipped.recognize(SAMPLE_FILES[0], stage=stage)
    with pytest.raises(ValueError, match="stage must be 'second' or 'exact'"):
        shipped.recognize_batch(SAMPLE_FILES, stage=stage)


def _model_folder(tmp_path, shipped, second_bytes=None):
    source = Path(shipped.source)
    shutil.copy(source, tmp_path / "nondigit.lib")
    shutil.copy(source.with_suffix(".rejection"), tmp_path / "nondigit.rejection")
    if second_bytes is not None:
        (tmp_path / "nondigit.second").write_bytes(second_bytes)
    return tmp_path / "nondigit.lib"


def test_a_model_without_second_data_answers_by_the_exact_pipeline_and_says_so(tmp_path, shipped):
    model = zuraru.Model(_model_folder(tmp_path, shipped))
    assert not model.has_second
    assert not zuraru.Model.from_bytes(shipped.to_bytes()).has_second
    for path in SAMPLE_FILES:
        r = model.recognize(path)
        assert r.stage == "exact"
        assert r == shipped.recognize(path, stage="exact")


def test_bad_second_data_beside_a_model_is_a_model_error_naming_both_files(tmp_path, shipped):
    good = Path(shipped.source).with_suffix(".second").read_bytes()
    damaged = bytearray(good)
    damaged[len(good) // 2] ^= 0x10
    cases = {"cut": (good[: len(good) // 2], "cut short"), "damaged": (bytes(damaged), "damaged"),
             "empty": (b"", "ends early")}
    for name, (data, reason) in cases.items():
        folder = tmp_path / name
        folder.mkdir()
        file = _model_folder(folder, shipped, data)
        with pytest.raises(zuraru.ModelError) as raised:
            zuraru.Model(file)
        message = str(raised.value)
        assert str(file.with_suffix(".second")) in message
        assert f"model file '{file}'" in message
        assert reason in message


def test_second_data_made_for_another_model_is_refused(tmp_path, shipped):
    (tmp_path / "nondigit.lib").write_bytes(zuraru.Model(SAMPLES.parent / "models" / "nondigit.lib").to_bytes()[:-4]
                                            + b"\0\0\0\0")
    shutil.copy(Path(shipped.source).with_suffix(".second"), tmp_path / "nondigit.second")
    with pytest.raises(zuraru.ModelError, match="made for another model"):
        zuraru.Model(tmp_path / "nondigit.lib")
