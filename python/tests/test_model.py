"""Loading, making and saving models, and the errors on the way."""

import pickle

import numpy as np
import pytest

import zuraru
from conftest import model_file_bytes, shape_model_values


@pytest.fixture
def values(shapes):
    return shape_model_values(shapes)


def test_model_error_is_an_os_error_that_names_the_file(tmp_path):
    missing = tmp_path / "missing.lib"
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model(missing)
    error = raised.value
    assert isinstance(error, OSError)
    assert error.filename == str(missing)
    assert str(error) == f"cannot open model file '{missing}': No such file or directory"


def _truncated(tmp_path, good_bytes):
    path = tmp_path / "short.lib"
    path.write_bytes(good_bytes[:-1])
    return path, [str(path), "incomplete", f"{zuraru.MODEL_FILE_BYTES - 1} of {zuraru.MODEL_FILE_BYTES} bytes"]


def _empty(tmp_path, good_bytes):
    path = tmp_path / "empty.lib"
    path.write_bytes(b"")
    return path, [str(path), "incomplete", f"0 of {zuraru.MODEL_FILE_BYTES} bytes"]


def _folder(tmp_path, good_bytes):
    # Opens as a file but cannot be read, even by root.
    path = tmp_path / "folder.lib"
    path.mkdir()
    return path, ["cannot read model file", str(path)]


def _missing_folder(tmp_path, good_bytes):
    path = tmp_path / "no-such-folder" / "nondigit.lib"
    return path, ["cannot open model file", str(path), "No such file or directory"]


@pytest.mark.parametrize("make_bad_file", [_truncated, _empty, _folder, _missing_folder])
def test_bad_model_files_raise_model_error_with_the_reason(tmp_path, values, make_bad_file):
    path, words = make_bad_file(tmp_path, model_file_bytes(**values))
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model(path)
    assert raised.value.filename == str(path)
    for word in words:
        assert word in str(raised.value)


def _rejection_of_another_model(tmp_path, model_path):
    # The shipped rejection data beside a model it was not made for.
    shipped = zuraru.default_model_path().with_suffix(".rejection")
    (tmp_path / "m.rejection").write_bytes(shipped.read_bytes())
    return ["was made for another model", "train-rejection"]


def _flipped_byte(tmp_path, model_path):
    shipped = zuraru.default_model_path()
    model_path.write_bytes(shipped.read_bytes())
    data = bytearray(shipped.with_suffix(".rejection").read_bytes())
    data[len(data) // 2] ^= 0x01
    (tmp_path / "m.rejection").write_bytes(bytes(data))
    return ["damaged"]


def _rejection_folder(tmp_path, model_path):
    (tmp_path / "m.rejection").mkdir()
    return ["cannot"]


@pytest.mark.parametrize("spoil", [_rejection_of_another_model, _flipped_byte, _rejection_folder])
def test_rejection_files_that_cannot_be_trusted_raise_model_error_naming_both_files(
    tmp_path, shape_model_path, spoil
):
    model_path = tmp_path / "m.lib"
    model_path.write_bytes(shape_model_path.read_bytes())
    words = spoil(tmp_path, model_path)
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model(model_path)
    message = str(raised.value)
    assert raised.value.filename == str(model_path)
    assert f"rejection file '{tmp_path / 'm.rejection'}'" in message
    assert f"model file '{model_path}'" in message
    for word in words:
        assert word in message


def test_the_shipped_rejection_data_is_tied_to_the_shipped_model(tmp_path):
    shipped = zuraru.default_model_path()
    for suffix in (".lib", ".rejection"):
        (tmp_path / f"m{suffix}").write_bytes(shipped.with_suffix(suffix).read_bytes())
    image = np.zeros((128, 128), dtype=bool)
    image[40:90, 60:68] = True
    assert zuraru.Model(tmp_path / "m.lib").recognize(image).verdict != "unknown"


def test_a_file_with_bytes_after_the_model_loads_as_the_model(tmp_path, values):
    good = model_file_bytes(**values)
    path = tmp_path / "long.lib"
    path.write_bytes(good + b"trailing bytes")
    assert zuraru.Model(path).to_bytes() == good


def test_paths_may_be_str_bytes_or_path_like(shape_model_path):
    expected = shape_model_path.read_bytes()
    for path in (shape_model_path, str(shape_model_path), bytes(shape_model_path)):
        assert zuraru.Model(path).to_bytes() == expected


def test_from_arrays_lays_the_values_out_as_the_model_file(values):
    rng = np.random.default_rng(7)
    # Distinct values in every block, so a block in the wrong place shows.
    values = dict(
        means=rng.standard_normal((33, 120)),
        axes=rng.standard_normal((33, 30, 120)),
        axis_variances=rng.random((33, 30)) + 0.5,
        residual_variance=0.125,
        confidence_table=rng.random(50),
    )
    model = zuraru.Model.from_arrays(**values)
    assert model.to_bytes() == model_file_bytes(**values)
    assert model.source == "arrays"
    # A model of arrays has no rejection data: it cannot judge.
    result = model.recognize(np.zeros((128, 128), dtype=bool))
    assert result.verdict == "unknown" and result.nearest_background is None


@pytest.mark.parametrize(
    "name, bad, words",
    [
        ("means", np.zeros((33, 119)), ["means", "(33, 120)", "(33, 119)"]),
        ("axes", np.zeros((33, 120, 30)), ["axes", "(33, 30, 120)", "(33, 120, 30)"]),
        ("axis_variances", np.zeros(33 * 30), ["axis_variances", "(33, 30)", "(990,)"]),
        ("confidence_table", np.zeros((1, 50)), ["confidence_table", "(50,)", "(1, 50)"]),
    ],
)
def test_from_arrays_refuses_wrong_shapes(values, name, bad, words):
    values[name] = bad
    with pytest.raises(ValueError) as raised:
        zuraru.Model.from_arrays(**values)
    for word in words:
        assert word in str(raised.value)


def test_from_bytes_needs_a_whole_model(values):
    good = model_file_bytes(**values)
    assert zuraru.Model.from_bytes(memoryview(good)).to_bytes() == good
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model.from_bytes(good[:1000])
    assert raised.value.filename is None
    assert "1000 of 495204 bytes" in str(raised.value)
    with pytest.raises(TypeError, match="bytes-like"):
        zuraru.Model.from_bytes("not bytes")


def test_save_writes_the_file_that_loads_back(tmp_path, values):
    model = zuraru.Model.from_arrays(**values)
    path = tmp_path / "saved.lib"
    model.save(path)
    assert path.read_bytes() == model_file_bytes(**values)
    assert zuraru.Model(path).to_bytes() == model.to_bytes()


def test_save_into_a_missing_folder_raises_model_error(tmp_path, values):
    path = tmp_path / "no-such-folder" / "saved.lib"
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model.from_arrays(**values).save(path)
    assert raised.value.filename == str(path)
    assert "cannot write model file" in str(raised.value)


def test_default_loads_the_model_named_by_zuraru_model(monkeypatch, shape_model_path):
    monkeypatch.setenv("ZURARU_MODEL", str(shape_model_path))
    assert zuraru.default_model_path() == shape_model_path
    model = zuraru.Model.default()
    assert model.source == str(shape_model_path)
    assert model.to_bytes() == shape_model_path.read_bytes()


def test_default_says_how_to_name_a_model_when_it_is_missing(monkeypatch, tmp_path):
    missing = tmp_path / "nondigit.lib"
    monkeypatch.setenv("ZURARU_MODEL", str(missing))
    with pytest.raises(zuraru.ModelError) as raised:
        zuraru.Model.default()
    assert raised.value.filename == str(missing)
    assert str(missing) in str(raised.value) and "ZURARU_MODEL" in str(raised.value)


def test_models_survive_pickling(shape_model, shapes):
    copy = pickle.loads(pickle.dumps(shape_model))
    assert copy.to_bytes() == shape_model.to_bytes()
    assert copy.source == shape_model.source
    assert copy.recognize(shapes["ring"]) == shape_model.recognize(shapes["ring"])


def test_repr_names_the_source(shape_model_path, shape_model):
    assert repr(shape_model) == f"<zuraru.Model from {str(shape_model_path)!r}>"
