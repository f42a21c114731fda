"""Fixtures of the Python module's tests: drawn shapes and models made from
them, written in the model file's layout by the tests themselves."""

import os
import signal
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import zuraru

SIDE = 128


def _canvas():
    return np.zeros((SIDE, SIDE), dtype=bool)


def _draw_plus():
    image = _canvas()
    image[60:68, 24:104] = True
    image[24:104, 60:68] = True
    return image


def _draw_ell():
    image = _canvas()
    image[20:108, 30:40] = True
    image[98:108, 30:100] = True
    return image


def _draw_tee():
    image = _canvas()
    image[20:30, 20:108] = True
    image[20:108, 59:69] = True
    return image


def _draw_ring():
    image = _canvas()
    rows, columns = np.mgrid[0:SIDE, 0:SIDE]
    radius = np.hypot(rows - 64, columns - 64)
    image[(radius > 30) & (radius < 40)] = True
    return image


def _draw_cross():
    image = _canvas()
    for i in range(20, 108):
        image[i, i - 4 : i + 5] = True
        image[i, 127 - i - 4 : 127 - i + 5] = True
    return image


def _draw_bars():
    image = _canvas()
    for top in (24, 58, 92):
        image[top : top + 10, 24:104] = True
    return image


def _draw_wedge():
    image = _canvas()
    for i in range(20, 108):
        image[i, 20 : 20 + (i - 20)] = True
    return image


# Distinct drawn characters, each the model's stand-in for one class.
SHAPES = {
    "plus": _draw_plus,
    "ell": _draw_ell,
    "tee": _draw_tee,
    "ring": _draw_ring,
    "cross": _draw_cross,
    "bars": _draw_bars,
    "wedge": _draw_wedge,
}


@pytest.fixture(scope="session")
def shapes():
    """Name -> 128 x 128 bool image."""
    return {name: draw() for name, draw in SHAPES.items()}


def model_file_bytes(means, axes, axis_variances, residual_variance, confidence_table):
    """The bytes of a model file: little-endian float32 blocks of the axes,
    the means, the axis variances, the residual variance and the confidence
    table, in that order, with no header."""
    blocks = [
        np.asarray(axes, dtype="<f4").reshape(zuraru.CLASS_COUNT, zuraru.AXIS_COUNT, zuraru.FEATURE_DIM),
        np.asarray(means, dtype="<f4").reshape(zuraru.CLASS_COUNT, zuraru.FEATURE_DIM),
        np.asarray(axis_variances, dtype="<f4").reshape(zuraru.CLASS_COUNT, zuraru.AXIS_COUNT),
        np.asarray([residual_variance], dtype="<f4"),
        np.asarray(confidence_table, dtype="<f4").reshape(zuraru.CONFIDENCE_ENTRIES),
    ]
    return b"".join(block.tobytes() for block in blocks)


def shape_model_values(shapes, first_class=0):
    """Model values in which class first_class + k sits on the features of the
    k-th shape; the other classes have zero means, so each shape is nearest
    to its own class at distance 0."""
    means = np.zeros((zuraru.CLASS_COUNT, zuraru.FEATURE_DIM), dtype=np.float32)
    for k, image in enumerate(shapes.values()):
        means[first_class + k] = zuraru.extract_features(image)
    return dict(
        means=means,
        axes=np.zeros((zuraru.CLASS_COUNT, zuraru.AXIS_COUNT, zuraru.FEATURE_DIM), dtype=np.float32),
        axis_variances=np.ones((zuraru.CLASS_COUNT, zuraru.AXIS_COUNT), dtype=np.float32),
        residual_variance=1.0,
        confidence_table=np.linspace(0.0, 1.0, zuraru.CONFIDENCE_ENTRIES, dtype=np.float32),
    )


# Shapes start at class 3 so that a result that ignored the image (class 0
# first, as on an empty model) cannot pass.
FIRST_SHAPE_CLASS = 3


@pytest.fixture(scope="session")
def shape_model_path(shapes, tmp_path_factory):
    """A model file written by the tests, with the shapes at classes 3, 4..."""
    path = tmp_path_factory.mktemp("model") / "nondigit.lib"
    path.write_bytes(model_file_bytes(**shape_model_values(shapes, FIRST_SHAPE_CLASS)))
    return path


@pytest.fixture(scope="session")
def shape_model(shape_model_path):
    return zuraru.Model(shape_model_path)


@pytest.fixture(scope="session")
def blobs():
    """Random ink of varying density and place: images that exercise the
    whole pipeline, stroke cleaning included."""
    rng = np.random.default_rng(20240611)
    images = np.zeros((24, SIDE, SIDE), dtype=bool)
    for i, image in enumerate(images):
        top, left = rng.integers(0, 64, size=2)
        height, width = rng.integers(8, 64, size=2)
        image[top : top + height, left : left + width] = rng.random((height, width)) < 0.3 + 0.02 * i
    return images


@pytest.fixture(scope="session")
def c_module():
    """Path of the C module built with the Python module, when ctest says."""
    path = os.environ.get("ZURARU_C_MODULE")
    if not path:
        pytest.skip("ZURARU_C_MODULE is not set (ctest sets it)")
    return Path(path)


class Interrupted(Exception):
    """What the tests' SIGINT handler raises."""


def seconds_to_stop_on_signal(work):
    """Runs `work` while a SIGINT arrives 50 ms after it starts, checks that
    the handler's exception comes out of it, and gives the seconds it took:
    a batch that stops on the signal ends soon, one that ran to the end
    would raise the same exception only afterwards."""
    started = threading.Event()

    def interrupt():
        started.wait()
        time.sleep(0.05)
        signal.raise_signal(signal.SIGINT)

    def on_signal(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, on_signal)
    try:
        sender = threading.Thread(target=interrupt)
        sender.start()
        begin = time.monotonic()
        try:
            started.set()
            work()
        except Interrupted:
            pass
        else:
            raise AssertionError("the signal's exception did not come out of the work")
        elapsed = time.monotonic() - begin
        sender.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    return elapsed
