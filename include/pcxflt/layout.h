/*
 * pcxflt layout rules that hosts and the module share: which depths a
 * bitmap and a save may have, and how many bytes one bitmap row and one PCX
 * plane line take. A host that sets a bitmap up
 * itself, or that fills the save's row buffer, uses these so that its rows
 * have exactly the lengths the module reads and writes.
 *
 * The header is plain C (C99) and needs no other project header.
 */
#ifndef PCXFLT_LAYOUT_H
#define PCXFLT_LAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits per pixel of a bitmap that a host sets up (BitmapDesc.BitsPerPixel)
 * and that a load may be asked for: 1, 2, 4, 8, 16, 24 and 32. */
static inline int pcxflt_is_bitmap_depth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
           bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

/* Bits per pixel that a save writes: 1, 4 and 8 in one plane, 24 as three
 * planes of 8 bits. */
static inline int pcxflt_is_save_depth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

/* Bytes of one stored bitmap row (BitmapDesc.BytesPerLine): width x
 * bitsPerPixel bits, rounded up to whole 32-bit words. Computed in 64 bits,
 * so it is exact for every 32-bit width and depth; a caller that stores it
 * in BytesPerLine checks it against INT32_MAX first. 0 for a width or depth
 * of 0 or below. */
static inline int64_t pcxflt_row_stride(int32_t width, int32_t bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return ((int64_t)width * (int64_t)bitsPerPixel + 31) / 32 * 4;
}

/* Bytes of pixel data in one row: width x bitsPerPixel bits rounded up to
 * whole bytes, without the row's padding (at 24 bits, three bytes a
 * pixel). A host's rows must hold at least this many bytes. Exact in 64
 * bits; 0 for a width or depth of 0 or below. */
static inline int64_t pcxflt_row_data_bytes(int32_t width, int32_t bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return ((int64_t)width * (int64_t)bitsPerPixel + 7) / 8;
}

/* Bytes of one PCX plane line that a save writes at target depth
 * `bitsPerPixel` (1, 4, 8, or 24 as three planes of 8 bits): the header's
 * BytesPerLine, and the bytes of the save's row buffer coded per plane.
 * Rounded up to an even count, the odd line's last byte being a pad.
 * 0 for a width of 0 or below. */
static inline uint32_t pcxflt_plane_line_length(int32_t width, int32_t bitsPerPixel) {
    uint32_t w;
    uint32_t bytes;
    if (width <= 0) return 0;
    w = (uint32_t)width; /* at most 2^31 - 1: w + 7 cannot wrap */
    bytes = w;
    if (bitsPerPixel == 1) bytes = (w + 7) / 8;
    if (bitsPerPixel == 4) bytes = (w + 1) / 2;
    return bytes + (bytes & 1u);
}

#ifdef __cplusplus
}
#endif

#endif /* PCXFLT_LAYOUT_H */
