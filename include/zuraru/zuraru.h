/*
 * zuraru: recognizer for isolated characters on bank documents.
 *
 * The module ("zuraruVovodez.dll" on Windows, libzuraruVovodez.so on Linux)
 * exports exactly three functions with C linkage and the C calling
 * convention.
 *
 * Input bitmap (2048 bytes, read only, owned by the caller):
 *   128 x 128 pixels, one bit per pixel, row-major, 16 bytes per row.
 *   Row r occupies bytes 16*r .. 16*r + 15. Within a row, byte b holds the
 *   pixels 8*b .. 8*b + 7, the most significant bit (0x80) being the leftmost.
 *   A set bit is ink, a clear bit background.
 *
 * Result record (15 bytes, written by ZurIziZeduvRecog, no alignment needed):
 *   offset  0..9  five class codes, best first, each 16-bit little-endian.
 *                 Chinese classes carry their GB2312 code with the lead byte
 *                 in the high-order byte (so the trail byte comes first in
 *                 memory: 0xD5CA is stored as 0xCA 0xD5); the symbols R, M,
 *                 B and - carry 0x0052, 0x004D, 0x0042 and 0x002D.
 *   offset 10     confidence of the best class, 0..255.
 *   offset 11..14 scaled distances of the classes 2 to 5, 0..255
 *                 (distance x 500, limited to 0..255 and truncated).
 *
 * Threads: load the model before the first recognition and never while one
 * runs; recognitions may then run concurrently in any number of threads.
 */
#ifndef ZURARU_ZURARU_H
#define ZURARU_ZURARU_H

#include <stdint.h>

#if defined(_WIN32)
#define ZURARU_CALL __cdecl
#if defined(ZURARU_BUILDING_MODULE)
#define ZURARU_EXPORT __declspec(dllexport)
#else
#define ZURARU_EXPORT __declspec(dllimport)
#endif
#else
#define ZURARU_CALL
#if defined(ZURARU_BUILDING_MODULE)
#define ZURARU_EXPORT __attribute__((visibility("default")))
#else
#define ZURARU_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the input bitmap in bytes and of the result record. */
#define ZURARU_BITMAP_BYTES 2048
#define ZURARU_RECORD_BYTES 15

/* The input bitmap: rows[r][b] holds pixels 8*b .. 8*b + 7 of row r. */
typedef struct InputBitmap {
  uint8_t rows[128][16];
} InputBitmap;

/* The result record. codes[2*s] is the low byte and codes[2*s + 1] the high
 * byte of the code of the class ranked s (0 = best). distances[s - 1] is the
 * scaled distance of the class ranked s, for s = 1..4. */
typedef struct RecogResult {
  uint8_t codes[10];
  uint8_t confidence;
  uint8_t distances[4];
} RecogResult;

/* Results of ZurIziZeduvAllocMem. */
#define ZURARU_LOAD_OK 0            /* model loaded, file closed */
#define ZURARU_LOAD_CLOSE_FAILED -1 /* model loaded, closing the file failed */
#define ZURARU_LOAD_CANNOT_OPEN -2  /* file missing or unreadable, or null prefix */
#define ZURARU_LOAD_INCOMPLETE -3   /* file shorter than a whole model, or a read error */

/* Size of a complete model file in bytes; bytes after these are ignored. */
#define ZURARU_MODEL_FILE_BYTES 495204

/*
 * Loads the model from the file named by `prefix` followed directly by
 * "nondigit.lib" (no separator is inserted; an empty prefix names the
 * current directory). The prefix has no length limit.
 *
 * The whole file is read before anything is replaced: on any failure the
 * previously loaded model (or none) stays exactly as it was, and the failure
 * is reported once (a message box on Windows, one line on standard error
 * elsewhere) with the caption "Zirivav Error".
 *
 * Returns ZURARU_LOAD_OK or ZURARU_LOAD_CLOSE_FAILED after a successful load,
 * ZURARU_LOAD_CANNOT_OPEN or ZURARU_LOAD_INCOMPLETE on failure.
 */
ZURARU_EXPORT int32_t ZURARU_CALL ZurIziZeduvAllocMem(const char* prefix);

/* Does nothing; the model stays loaded until the module is unloaded. */
ZURARU_EXPORT void ZURARU_CALL ZurIziZeduvFreeMem(void);

/*
 * Recognises one bitmap and writes the 15-byte record.
 *
 * Returns 1 when the record holds a recognition. Returns 0, writing 15 zero
 * bytes when `result` is not null, when no model has been loaded
 * successfully, when `bitmap` or `result` is null, or when working memory
 * cannot be obtained. No class code is 0, so a zero record is never mistaken
 * for an answer.
 */
ZURARU_EXPORT int32_t ZURARU_CALL ZurIziZeduvRecog(const InputBitmap* bitmap, RecogResult* result);

#ifdef __cplusplus
}
#endif

#endif /* ZURARU_ZURARU_H */
