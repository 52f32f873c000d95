"""Which Pillow mode shows a page as it is."""

import numpy as np


def _is_grey_ramp(palette):
    return palette is not None and len(palette) == 256 and np.array_equal(
        palette, np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, 1)
    )


def _is_black_white(palette):
    return palette is not None and len(palette) == 2 and np.array_equal(
        palette, np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
    )


def page_mode(bits_per_pixel, palette):
    """The Pillow mode that shows a page as it is."""
    if bits_per_pixel == 24:
        return "RGB"
    if bits_per_pixel == 1 and _is_black_white(palette):
        return "1"
    if bits_per_pixel == 8 and _is_grey_ramp(palette):
        return "L"
    return "P"
