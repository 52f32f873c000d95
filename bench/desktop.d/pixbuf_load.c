/* Loads an image through gdk-pixbuf ROUNDS times and prints each load's
 * milliseconds, one a line, after checking the first decode against a
 * file of raw RGB rows:
 *   pixbuf_load file|steps IMAGE RAW_RGB ROUNDS
 * "file" is gdk_pixbuf_new_from_file; "steps" a GdkPixbufLoader fed 64 KiB
 * at a time from memory, as GIO and image viewers feed it. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static GdkPixbuf* load(int steps, const char* path, const guchar* bytes, gsize size) {
    GError* error = NULL;
    if (!steps) {
        GdkPixbuf* p = gdk_pixbuf_new_from_file(path, &error);
        if (p == NULL) fprintf(stderr, "%s: %s\n", path, error->message);
        return p;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    for (gsize at = 0; at < size; at += 65536) {
        gsize n = size - at < 65536 ? size - at : 65536;
        if (!gdk_pixbuf_loader_write(loader, bytes + at, n, &error)) break;
    }
    if (error == NULL) gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* p = error == NULL ? g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)) : NULL;
    if (error != NULL) fprintf(stderr, "%s: %s\n", path, error->message);
    g_object_unref(loader);
    return p;
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int steps = strcmp(argv[1], "steps") == 0;
    gchar *bytes = NULL, *raw = NULL;
    gsize size = 0, rawSize = 0;
    if (!g_file_get_contents(argv[2], &bytes, &size, NULL) ||
        !g_file_get_contents(argv[3], &raw, &rawSize, NULL)) return 1;
    GdkPixbuf* p = load(steps, argv[2], (const guchar*)bytes, size);
    if (p == NULL) return 1;
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    if (gdk_pixbuf_get_n_channels(p) != 3 || (gsize)w * h * 3 != rawSize) return 1;
    for (int y = 0; y < h; ++y) {
        if (memcmp(gdk_pixbuf_read_pixels(p) + (gsize)y * stride, raw + (gsize)y * w * 3,
                   (gsize)w * 3) != 0) {
            fprintf(stderr, "%s: row %d differs from the source\n", argv[2], y);
            return 1;
        }
    }
    g_object_unref(p);
    for (int r = 0; r < atoi(argv[4]); ++r) {
        const double start = now_ms();
        p = load(steps, argv[2], (const guchar*)bytes, size);
        printf("%.3f\n", now_ms() - start);
        g_object_unref(p);
    }
    g_free(bytes);
    g_free(raw);
    return 0;
}
