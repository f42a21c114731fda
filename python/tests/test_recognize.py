"""Recognition of one image and of stacks, against the record of the C
module and against recognition one image at a time."""

import concurrent.futures
import ctypes
import pickle
import sys
import threading

import numpy as np
import pytest

import zuraru
from conftest import FIRST_SHAPE_CLASS, SHAPES, seconds_to_stop_on_signal


def test_each_shape_is_recognised_as_its_own_class(shape_model, shapes):
    for k, (name, image) in enumerate(shapes.items()):
        result = shape_model.recognize(image)
        expected = FIRST_SHAPE_CLASS + k
        assert result.indices[0] == expected, name
        assert result.classes[0] == zuraru.CLASSES[expected], name
        assert result.codes[0] == zuraru.CLASS_CODES[expected], name


def test_fields_are_read_from_the_record(shape_model, blobs):
    for image in blobs:
        result = shape_model.recognize(image)
        record = result.record
        assert isinstance(record, bytes) and len(record) == zuraru.RECORD_BYTES
        assert result.codes == tuple(record[2 * s] | record[2 * s + 1] << 8 for s in range(5))
        assert result.confidence == record[10]
        assert result.distances == tuple(record[11:15])
        assert result.codes == tuple(zuraru.CLASS_CODES[i] for i in result.indices)
        assert result.classes == tuple(zuraru.CLASSES[i] for i in result.indices)
        assert len(set(result.indices)) == 5


def test_the_five_classes_are_text_of_one_character():
    assert len(zuraru.CLASSES) == zuraru.CLASS_COUNT == 33
    assert zuraru.CLASSES[0] == "帐" and zuraru.CLASSES[-4:] == ("R", "M", "B", "-")
    # GB2312 of each Chinese class, lead byte high; ASCII of the symbols.
    for text, code in zip(zuraru.CLASSES, zuraru.CLASS_CODES):
        expected = code.to_bytes(2, "big").decode("gb2312") if code > 0x7F else chr(code)
        assert text == expected


def test_a_recognition_is_a_named_tuple_that_pickles(shape_model, shapes):
    result = shape_model.recognize(shapes["tee"])
    (classes, codes, indices, confidence, distances, record, class_distances, verdict, score, nearest, warnings, stage,
     probabilities, exact, none_probability) = result
    assert result._fields == (
        "classes",
        "codes",
        "indices",
        "confidence",
        "distances",
        "record",
        "class_distances",
        "verdict",
        "rejection_score",
        "nearest_background",
        "warnings",
        "stage",
        "probabilities",
        "exact",
        "none_probability",
    )
    assert verdict == "unknown" and nearest is None
    # A model of arrays has no second recognizer: the exact pipeline answers.
    assert stage == "exact" and exact == (classes, codes, indices, confidence, distances, class_distances, verdict,
                                          score)
    assert type(exact) is zuraru.ExactRanking and len(probabilities) == 5 and none_probability == 0.0
    assert warnings == ()  # a bitmap is taken as it is
    assert (classes, record) == (result.classes, result.record)
    assert pickle.loads(pickle.dumps(result)) == result
    assert type(result) is zuraru.Recognition


def _input_forms(image):
    packed = zuraru.pack(image)
    return {
        "bool": image,
        "uint8-1": image.astype(np.uint8),
        "bytes": packed,
        "bytearray": bytearray(packed),
        "memoryview": memoryview(packed),
        "packed-uint8": np.frombuffer(packed, dtype=np.uint8),
    }


def test_every_input_form_gives_the_same_result(shape_model, blobs):
    for image in blobs[:6]:
        results = {form: shape_model.recognize(value) for form, value in _input_forms(image).items()}
        assert len(set(results.values())) == 1, results


def test_records_match_the_c_module(shape_model, shape_model_path, blobs, shapes, c_module):
    library = ctypes.CDLL(str(c_module))
    library.ZurIziZeduvAllocMem.argtypes = [ctypes.c_char_p]
    library.ZurIziZeduvAllocMem.restype = ctypes.c_int32
    library.ZurIziZeduvRecog.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    library.ZurIziZeduvRecog.restype = ctypes.c_int32
    prefix = str(shape_model_path.parent) + "/"
    assert library.ZurIziZeduvAllocMem(prefix.encode()) == 0
    for image in list(blobs) + list(shapes.values()):
        record = ctypes.create_string_buffer(15)
        assert library.ZurIziZeduvRecog(np.packbits(image, axis=1).tobytes(), record) == 1
        assert shape_model.recognize(image).record == record.raw


def test_features_are_unit_length_or_zero(blobs):
    for image in blobs:
        features = zuraru.extract_features(image)
        assert features.dtype == np.float32 and features.shape == (zuraru.FEATURE_DIM,)
        assert abs(float(np.linalg.norm(features.astype(np.float64))) - 1.0) < 1e-5
        np.testing.assert_array_equal(zuraru.extract_features(zuraru.pack(image)), features)
    blank = zuraru.extract_features(np.zeros((128, 128), dtype=bool))
    np.testing.assert_array_equal(blank, np.zeros(zuraru.FEATURE_DIM, dtype=np.float32))


def test_a_blank_image_is_recognised_too(shape_model):
    result = shape_model.recognize(bytes(2048))
    assert len(result.classes) == 5


@pytest.fixture(scope="module")
def stack(blobs, shapes):
    return np.concatenate([blobs, np.stack(list(shapes.values()))])


@pytest.fixture(scope="module")
def one_by_one(shape_model, stack):
    results = [shape_model.recognize(image) for image in stack]
    # Only a stack of images with different results shows a mix-up.
    assert len({r.record for r in results}) > len(SHAPES)
    return results


@pytest.mark.parametrize("threads", [0, 1, 2, 3, 7, 100])
def test_batches_give_the_results_of_one_by_one(shape_model, stack, one_by_one, threads):
    assert shape_model.recognize_batch(stack, threads=threads) == one_by_one


def _packed_rows(stack):
    return np.packbits(stack, axis=2).reshape(len(stack), 2048)


@pytest.mark.parametrize(
    "form",
    [
        pytest.param(lambda s: s.astype(np.uint8), id="uint8-zero-one"),
        pytest.param(_packed_rows, id="packed-rows"),
        pytest.param(lambda s: _packed_rows(s).tobytes(), id="packed-bytes"),
        pytest.param(lambda s: bytearray(_packed_rows(s).tobytes()), id="packed-bytearray"),
        pytest.param(lambda s: np.asfortranarray(s), id="fortran-order"),
        pytest.param(lambda s: list(s), id="list-of-arrays"),
    ],
)
def test_batches_take_every_stacked_form(shape_model, stack, one_by_one, form):
    assert shape_model.recognize_batch(form(stack), threads=3) == one_by_one


def test_a_batch_of_every_other_image_is_read_by_its_strides(shape_model, stack, one_by_one):
    assert shape_model.recognize_batch(stack[::2], threads=2) == one_by_one[::2]
    assert shape_model.recognize_batch(stack[::-1], threads=2) == one_by_one[::-1]


def test_an_empty_batch_gives_an_empty_list(shape_model):
    assert shape_model.recognize_batch(np.zeros((0, 128, 128), dtype=bool)) == []
    assert shape_model.recognize_batch(b"") == []


@pytest.mark.parametrize(
    "images, threads, error, words",
    [
        (np.zeros((128, 128), dtype=bool), 0, ValueError, ["(N, 128, 128)", "(128, 128)", "recognize()"]),
        (np.zeros((4, 64, 64), dtype=bool), 0, ValueError, ["(N, 128, 128)", "(N, 2048)", "(4, 64, 64)"]),
        (np.zeros((4, 128, 128), dtype=np.int32), 0, TypeError, ["bool or uint8", "int32"]),
        (np.zeros((4, 2048), dtype=bool), 0, TypeError, ["uint8", "bool"]),
        (bytes(3000), 0, ValueError, ["multiples of 2048", "3000"]),
        (np.zeros((4, 128, 128), dtype=bool), -1, ValueError, ["threads", "-1"]),
    ],
)
def test_wrong_batches_are_refused_with_what_was_expected(shape_model, images, threads, error, words):
    with pytest.raises(error) as raised:
        shape_model.recognize_batch(images, threads=threads)
    for word in words:
        assert word in str(raised.value)


def _runs_while_worker_holds_no_lock(work):
    """Whether the main thread got the interpreter while `work` ran in
    another thread. With a switch interval this long the main thread gets
    it back only when the worker releases it on its own."""
    started = threading.Event()
    finished = []
    got_in = []

    def run():
        started.set()
        work(got_in)
        finished.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        got_in.append(not finished)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return got_in[0]


def test_recognize_lets_other_python_threads_run(shape_model, stack):
    # Many short windows without the lock, until the main thread has used one.
    def work(got_in):
        for _ in range(2000):
            if got_in:
                break
            shape_model.recognize(stack[0])

    assert _runs_while_worker_holds_no_lock(work)


def test_recognize_batch_lets_other_python_threads_run(shape_model, stack):
    # Long enough (tens of milliseconds) for the main thread to be scheduled
    # on a busy machine while the batch runs.
    images = np.broadcast_to(stack[0], (6000, 128, 128))
    assert _runs_while_worker_holds_no_lock(lambda got_in: shape_model.recognize_batch(images, threads=2))


def test_one_model_serves_many_python_threads(shape_model, stack, one_by_one):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(shape_model.recognize, stack))
    assert results == one_by_one


def test_a_signal_stops_a_long_batch_and_raises_its_exception(shape_model, stack):
    # Ten seconds of work or more on one thread (one image seen 400,000
    # times through a zero stride); stopping takes a tenth of a second.
    images = np.broadcast_to(stack[0], (400_000, 128, 128))
    assert seconds_to_stop_on_signal(lambda: shape_model.recognize_batch(images, threads=1)) < 3.0