"""Recognizer for isolated characters on bank documents.

Load a model with Model(path) or Model.default(), then call
model.recognize(image) on an image file, a Pillow image, an image array or a
128 x 128 bitmap, or model.recognize_batch(images) on many of them.
"""

import os
from pathlib import Path
from typing import Any, Literal, NamedTuple, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

CLASSES: tuple[str, ...]
"""The 33 classes as text, in class order: 29 Chinese characters, then R, M, B, -."""
CLASS_CODES: tuple[int, ...]
"""The 16-bit codes of CLASSES: GB2312 with the lead byte high, or ASCII."""
BITMAP_SIDE: int
BITMAP_BYTES: int
RECORD_BYTES: int
FEATURE_DIM: int
CLASS_COUNT: int
AXIS_COUNT: int
CONFIDENCE_ENTRIES: int
MODEL_FILE_BYTES: int

_Buffer = Union[bytes, bytearray, memoryview]
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Image = Union[_Path, Any, npt.NDArray[np.bool_], npt.NDArray[np.uint8], npt.NDArray[np.uint16], _Buffer]
"""A path, a Pillow image, an image array (uint8 gray 0 black .. 255 white, uint16 gray,
uint8 (h, w, 3) RGB or (h, w, 4) RGBA), or a bitmap: a 128 x 128 array of bool or of
uint8 0 and 1 (1 = ink), or 2048 packed bytes."""
_Images = Union[
    Sequence[_Image], npt.NDArray[np.bool_], npt.NDArray[np.uint8], npt.NDArray[np.uint16], _Buffer
]
"""A list or tuple of _Image, an (N, 128, 128) array of bitmaps, an (N, 2048) uint8 array of packed
bitmaps, N * 2048 packed bytes, or an (N, h, w) uint8 or uint16 array of gray images."""
_Binarize = Literal["auto", "otsu", "adaptive"]
_Polarity = Literal["auto", "dark", "light"]
_Stage = Literal["second", "exact"]
_Floats = npt.ArrayLike

class ModelError(OSError):
    """A model file that is missing, unreadable, incomplete or cannot be written, or
    whose rejection file beside it cannot be used (unreadable, damaged, or made for
    another model).

    `filename` names the model file (None for bytes).
    """

class ImageError(ValueError):
    """An image that cannot be used: unreadable, not an image, an unsupported format,
    too large to decode safely, or without ink.

    `kind` is one of 'unreadable', 'not-an-image', 'unsupported-format', 'too-large'
    and 'no-ink' (as the tool names them); `filename` names the file (None for a
    Pillow image or an array).
    """

    kind: Optional[str]
    filename: Optional[Union[str, bytes]]

class ExactRanking(NamedTuple):
    """The exact pipeline's five nearest classes, best first, and the values of its 15-byte record."""

    classes: tuple[str, str, str, str, str]
    codes: tuple[int, int, int, int, int]
    indices: tuple[int, int, int, int, int]
    confidence: int
    distances: tuple[int, int, int, int]
    class_distances: tuple[float, float, float, float, float]
    verdict: str
    rejection_score: float

class Recognition(NamedTuple):
    """The five most likely classes of one image, best first: the answer of `stage`.

    At the second stage the verdict and rejection_score are the second stage's own rule's (which weighs
    the exact pipeline's score with the network's none), where its data has that rule; nearest_background
    is the exact pipeline's at either stage, and `exact` holds its whole ranking."""

    classes: tuple[str, str, str, str, str]
    """The classes as text, e.g. ('帐', '号', 'R', '-', '本')."""
    codes: tuple[int, int, int, int, int]
    """Their 16-bit codes (GB2312 with the lead byte high, or ASCII)."""
    indices: tuple[int, int, int, int, int]
    """Their class indices 0..32, positions in CLASSES."""
    confidence: int
    """Confidence of the best class, 0..255 (at the second stage its probability times 255, truncated)."""
    distances: tuple[int, int, int, int]
    """Scaled distances of the classes 2 to 5, 0..255, smaller is nearer (at the second stage 16 a unit
    of the log of the best's probability over theirs)."""
    record: bytes
    """The 15-byte result record of the C interface: the exact pipeline's, at either stage."""
    class_distances: tuple[float, float, float, float, float]
    """The five classes' distances, unscaled (the second recognizer's own at the second stage)."""
    verdict: str
    """'accepted' (one of the 33), 'rejected' (none of them), or 'unknown' when the model has no rejection data."""
    rejection_score: float
    """The rejection rule's score; rejected above 0."""
    nearest_background: str | None
    """The nearest character of the background vocabulary, or None."""
    warnings: tuple[tuple[str, str], ...] = ()
    """For an image (not a bitmap): (id, message) of what the reader should know."""
    stage: _Stage = "exact"
    """'second' (the second recognizer answered) or 'exact' (asked for, or the model has no second
    recognizer's data: see Model.has_second)."""
    probabilities: tuple[float, ...] = ()
    """The five classes' probabilities; at the exact stage the confidence over 255 for the best and 0
    for the others, which the exact pipeline does not estimate."""
    exact: Optional[ExactRanking] = None
    """The exact pipeline's own answer, at either stage."""
    none_probability: float = 0.0
    """At the second stage, the second recognizer's chance that the image is none of the 33 (0 at the
    exact stage); with the second recognizer's own rule, the verdict and rejection_score weigh it."""

class FieldCharacter(NamedTuple):
    """One character of a field line."""

    text: str
    """The class's character, or U+FFFD for one that is none of the 33."""
    unknown: bool
    """Whether it is none of them (a digit, another letter or character, a mark)."""
    box: tuple[int, int, int, int]
    """(left, top, width, height) of its ink in the image."""
    recognition: Recognition
    """The recognizer's Recognition of its bitmap: the exact pipeline's, or
    the second recognizer's (stage 'second', with that stage's own verdict) for a
    Chinese character that the exact verdict rejects by little and the
    second recognizer is sure of."""
    by_context: bool
    """Whether the line's context, not the ranking, chose its class (a bar,
    a letter beside digits, or the second recognizer's answer)."""

class FieldLine(NamedTuple):
    """One line of a field image, its characters in reading order."""

    text: str
    """The characters' texts, U+FFFD for the unknown ones."""
    characters: tuple[FieldCharacter, ...]
    box: tuple[int, int, int, int]
    """(left, top, width, height) in the image."""
    text_height: float
    """The line's height of text, in the image's pixels."""
    pitch: float
    """The mean advance from one character to the next (0 for one character)."""
    warnings: tuple[tuple[str, str], ...]
    """(id, message) pairs: skew-corrected, rule-removed, unclean-cut, ..."""

class FieldReading(NamedTuple):
    """The lines of a field image, top to bottom (none for an image without text)."""

    lines: tuple[FieldLine, ...]
    warnings: tuple[tuple[str, str], ...]
    """(id, message) pairs of the whole image."""
    skew_degrees: float
    """The skew taken out, counter-clockwise positive."""
    format: str
    """The image's format, as the reader names it."""

class Model:
    """A classifier model: the class means, axes and variances and the confidence table.

    Models never change once made, so one model can serve any number of threads.
    """

    def __init__(self, path: _Path) -> None:
        """Loads a model file (495204 bytes) and the rejection file beside it
        (the same name with the extension .rejection), when there is one.

        Raises ModelError naming the file and the reason when it is missing,
        unreadable or shorter than a whole model, and naming both files when
        the rejection file cannot be read, is damaged or was made for another
        model.
        """
    @staticmethod
    def default() -> Model:
        """Loads the shipped model: $ZURARU_MODEL when set, else share/zuraru/nondigit.lib
        of the tree that holds the module (installed, or the build tree's copy)."""
    @staticmethod
    def from_bytes(data: _Buffer) -> Model:
        """A model from bytes in the model file's layout; ModelError when
        fewer than MODEL_FILE_BYTES are given."""
    @staticmethod
    def from_arrays(
        means: _Floats,
        axes: _Floats,
        axis_variances: _Floats,
        residual_variance: float,
        confidence_table: _Floats,
    ) -> Model:
        """A model from its values: means (33, 120), axes (33, 30, 120),
        axis_variances (33, 30), residual_variance, confidence_table (50,)."""
    def to_bytes(self) -> bytes:
        """The model in the layout of the model file."""
    def save(self, path: _Path) -> None:
        """Writes the model file; ModelError when it cannot be written."""
    @property
    def has_second(self) -> bool:
        """Whether the model has its second recognizer's data: without it, stage='second' answers by
        the exact pipeline. Models from bytes or arrays have none."""
    @property
    def source(self) -> str:
        """Where the model came from: the file's path, 'bytes' or 'arrays'."""
    def recognize(
        self,
        image: _Image,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        stage: _Stage = "second",
    ) -> Recognition:
        """Recognises one character image; an image (not a bitmap) is read as the tool reads it.

        The keywords are the tool's options for images: threshold 1..255 (None: Otsu's level),
        binarize, polarity and keep_strays. ImageError (a ValueError) for an image that cannot be
        used, ValueError for an array of another shape, TypeError for another dtype (floats are refused).
        text_height: the height of the line the character was cut from (None: unknown), in the
        image's pixels for an image, the bitmap's for a bitmap: it tells - from 一, and a bar
        whose length and shape show it to be one is "accepted" (at the second stage only when the
        network does not call it none, as it does a piece of a ruled line); a finite number
        above 0, else ValueError.
        rejection_level: the rejection_score above which the verdict is "rejected" (0: the
        trained level); a finite number, else ValueError.
        stage: "second" (the second recognizer's answer, with calibrated probabilities) or "exact"
        (the exact pipeline alone, as the C functions); another name is a ValueError.
        """
    def read_field(
        self,
        image: _Image,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        stage: _Stage = "second",
    ) -> FieldReading:
        """Reads an image of printed field lines, as `zuraru read` reads the same image.

        Its lines top to bottom, each cut into characters in reading order, each a class or
        unknown (U+FFFD). ImageError (a ValueError) for an image that cannot be used, TypeError
        for a 128 x 128 bitmap (one character: recognize() takes it). text_height: the field's
        height of text in the image's pixels (None: measured on each line). stage: whose
        answers the characters carry, as recognize()'s: "second" (the default) also weighs
        the second recognizer's reading of the joins the exact pipeline rejects; "exact"
        reads by the exact pipeline's verdicts alone.
        """
    @overload
    def recognize_batch(
        self,
        images: _Images,
        threads: int = 0,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        errors: Literal["raise"],
        stage: _Stage = "second",
    ) -> list[Recognition]: ...
    @overload
    def recognize_batch(
        self,
        images: _Images,
        threads: int = 0,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        errors: Literal["return"] = "return",
        stage: _Stage = "second",
    ) -> list[Union[Recognition, ImageError]]:
        """Recognises many images, the same as recognize() on each in turn.

        An image that cannot be used has its ImageError in its place in the list,
        and the others are still recognised; errors="raise" raises the first
        ImageError instead, and the batch stops there.
        threads: worker threads, 0 for one per processor. The interpreter lock
        is released while the images are read and recognised.
        """
    @overload
    def read_fields(
        self,
        images: Sequence[_Image],
        threads: int = 0,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        errors: Literal["raise"],
        stage: _Stage = "second",
    ) -> list[FieldReading]: ...
    @overload
    def read_fields(
        self,
        images: Sequence[_Image],
        threads: int = 0,
        *,
        threshold: Optional[int] = None,
        binarize: _Binarize = "auto",
        polarity: _Polarity = "auto",
        keep_strays: bool = False,
        text_height: Optional[float] = None,
        rejection_level: float = 0.0,
        errors: Literal["return"] = "return",
        stage: _Stage = "second",
    ) -> list[Union[FieldReading, ImageError]]:
        """Reads many field images, the same as read_field() on each in turn.

        A list or tuple of images; an image that cannot be used has its ImageError
        in its place, and the others are still read; errors="raise" raises the first
        ImageError instead, and the batch stops there. A 128 x 128 bitmap is refused
        with TypeError. threads: worker threads, each reading one field at a time, 0
        for one per processor. The interpreter lock is released while the fields are
        read, and Ctrl-C stops the batch.
        """
    def __getstate__(self) -> tuple[bytes, str, Optional[bytes], Optional[bytes], Optional[bytes], str]: ...
    def __setstate__(
        self, state: Union[tuple[bytes, str], tuple[bytes, str, Optional[bytes], Optional[bytes], Optional[bytes], str]]
    ) -> None: ...

def pack(image: Union[npt.NDArray[np.bool_], npt.NDArray[np.uint8]]) -> bytes:
    """Packs a 128 x 128 array (nonzero = ink) into the 2048 bytes of a bitmap."""

def unpack(bitmap: Union[_Buffer, npt.NDArray[np.uint8]]) -> npt.NDArray[np.bool_]:
    """The 128 x 128 bool array (True = ink) of a packed bitmap."""

def extract_features(image: _Image) -> npt.NDArray[np.float32]:
    """The 120 features (unit length; all zero without ink) of an image."""

def read_image(
    image: _Image,
    *,
    threshold: Optional[int] = None,
    binarize: _Binarize = "auto",
    polarity: _Polarity = "auto",
    keep_strays: bool = False,
) -> npt.NDArray[np.bool_]:
    """The 128 x 128 bitmap that Model.recognize() recognises: an image file, a Pillow image
    or an image array prepared as the zuraru tool does, or a bitmap as it is."""

def default_model_path() -> Path:
    """The file that Model.default() loads."""
