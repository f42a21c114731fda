"""Packing, unpacking and the forms in which images are accepted."""

import array

import numpy as np
import pytest

import zuraru


def reference_pack(image):
    """Packing by NumPy itself: 16 bytes per row, most significant bit left."""
    return np.packbits(np.asarray(image) != 0, axis=1).tobytes()


def test_pack_sets_the_bit_of_each_ink_pixel_msb_first():
    image = np.zeros((128, 128), dtype=bool)
    image[0, 0] = True  # first byte, leftmost bit
    image[0, 15] = True  # second byte, rightmost bit
    image[1, 127] = True  # last byte of the second row, rightmost bit
    image[127, 8] = True  # byte 2 of the last row, leftmost bit
    packed = zuraru.pack(image)
    expected = bytearray(2048)
    expected[0] = 0x80
    expected[1] = 0x01
    expected[16 + 15] = 0x01
    expected[127 * 16 + 1] = 0x80
    assert packed == bytes(expected)


def test_pack_and_unpack_agree_with_numpy(blobs):
    for image in blobs:
        packed = zuraru.pack(image)
        assert packed == reference_pack(image)
        np.testing.assert_array_equal(zuraru.unpack(packed), image)


def test_unpack_gives_a_fresh_bool_array():
    pixels = zuraru.unpack(bytes([0xA5]) * 2048)
    assert pixels.dtype == np.bool_ and pixels.shape == (128, 128)
    np.testing.assert_array_equal(pixels[5, :8], [1, 0, 1, 0, 0, 1, 0, 1])
    pixels[0, 0] = False  # writable and owned by the caller


def test_any_nonzero_byte_is_ink():
    values = np.array([0, 1, 2, 7, 128, 255], dtype=np.uint8)
    image = np.resize(values, (128, 128))
    assert zuraru.pack(image) == reference_pack(image != 0)


@pytest.mark.parametrize(
    "view",
    [
        pytest.param(lambda a: np.asfortranarray(a), id="fortran-order"),
        pytest.param(lambda a: a[::-1, ::-1], id="flipped"),
        pytest.param(lambda a: np.repeat(np.repeat(a, 2, 0), 2, 1)[::2, ::2], id="strided"),
        pytest.param(lambda a: a.T.copy().T, id="transposed-copy"),
    ],
)
def test_arrays_that_are_not_c_contiguous_are_read_by_their_strides(blobs, view):
    image = blobs[3]
    viewed = view(image)
    assert zuraru.pack(viewed) == reference_pack(np.ascontiguousarray(viewed))


def test_lists_and_pillow_images_are_taken_as_arrays():
    from PIL import Image

    image = np.zeros((128, 128), dtype=bool)
    image[10:50, 20:30] = True
    assert zuraru.pack(image.tolist()) == zuraru.pack(image)
    bilevel = Image.fromarray(image.astype(np.uint8) * 255).convert("1")
    assert zuraru.pack(bilevel) == zuraru.pack(image)


def _every_other_byte(packed):
    doubled = np.frombuffer(bytes(b for b in packed for _ in range(2)), dtype=np.uint8)
    return doubled[::2]


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(bytes, id="bytes"),
        pytest.param(bytearray, id="bytearray"),
        pytest.param(lambda b: memoryview(bytearray(b)), id="memoryview"),
        pytest.param(lambda b: array.array("B", b), id="array.array"),
        pytest.param(lambda b: np.frombuffer(b, dtype=np.uint8), id="uint8-array"),
        pytest.param(_every_other_byte, id="strided-uint8-array"),
    ],
)
def test_packed_bitmaps_come_in_any_bytes_like_form(blobs, make):
    packed = zuraru.pack(blobs[5])
    np.testing.assert_array_equal(zuraru.unpack(make(packed)), blobs[5])


def _image(shape=(128, 128), dtype=bool):
    return np.zeros(shape, dtype=dtype)


# (function, argument, exception, words the message must contain)
BAD_INPUTS = [
    (zuraru.pack, _image((64, 64)), ValueError, ["128 x 128", "(64, 64)"]),
    (zuraru.pack, _image((128, 128, 3), np.uint8), ValueError, ["128 x 128", "(128, 128, 3)"]),
    (zuraru.pack, _image(dtype=np.int64), TypeError, ["bool or uint8", "int64"]),
    (zuraru.pack, _image(dtype=np.float32), TypeError, ["bool or uint8", "float32"]),
    (zuraru.pack, bytes(2048), ValueError, ["128 x 128", "2048 bytes"]),
    (zuraru.pack, [[1, 2], [3, 4]], ValueError, ["128 x 128", "(2, 2)"]),
    (zuraru.unpack, bytes(2047), ValueError, ["2048 bytes", "2047"]),
    (zuraru.unpack, _image(), ValueError, ["2048 bytes", "(128, 128)"]),
    (zuraru.unpack, _image((2048,), np.uint16), TypeError, ["uint8", "uint16"]),
    (zuraru.unpack, _image((2048,), bool), TypeError, ["uint8", "bool"]),
    (zuraru.extract_features, _image((127, 128)), ValueError, ["128 x 128", "2048 packed bytes", "(127, 128)"]),
    (zuraru.extract_features, bytes(100), ValueError, ["2048 bytes", "100"]),
    (zuraru.extract_features, _image(dtype=np.int8), TypeError, ["bool or uint8", "int8"]),
    (zuraru.extract_features, None, TypeError, ["NumPy array or a bytes-like object", "NoneType"]),
    (zuraru.extract_features, "image.png", ValueError, ["image.png", "unreadable"]),
    (zuraru.extract_features, np.zeros((128, 128), dtype=object), TypeError, ["bool or uint8", "object"]),
]


@pytest.mark.parametrize("function, argument, error, words", BAD_INPUTS)
def test_wrong_images_are_refused_with_what_was_expected(function, argument, error, words):
    with pytest.raises(error) as raised:
        function(argument)
    for word in words:
        assert word in str(raised.value)
