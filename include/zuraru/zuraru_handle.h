/*
 * zuraru handle interface: models held by the caller, for C hosts and for
 * languages that bind to C (Go, Rust, C#, ...).
 *
 * Its own shared library (libzuraru_handle.so, zuraru_handle.dll), beside
 * the recognizer module and independent of it: a host may hold any number
 * of models, name each file by its path and read why an open failed.
 * Bitmaps and records are those of zuraru.h (2048 and 15 bytes).
 *
 * Threads: recognitions on one model may run in any number of threads at
 * once; close a model only when none runs on it.
 */
#ifndef ZURARU_ZURARU_HANDLE_H
#define ZURARU_ZURARU_HANDLE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZURARU_HANDLE_CALL __cdecl
#if defined(ZURARU_BUILDING_HANDLE)
#define ZURARU_HANDLE_EXPORT __declspec(dllexport)
#else
#define ZURARU_HANDLE_EXPORT __declspec(dllimport)
#endif
#else
#define ZURARU_HANDLE_CALL
#if defined(ZURARU_BUILDING_HANDLE)
#define ZURARU_HANDLE_EXPORT __attribute__((visibility("default")))
#else
#define ZURARU_HANDLE_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open model. */
typedef struct zuraru_model zuraru_model;

/* Results of the functions below. */
#define ZURARU_OK 0
#define ZURARU_ERROR_ARGUMENT 1      /* a null pointer or a size that does not fit */
#define ZURARU_ERROR_OPEN 2          /* the file cannot be opened */
#define ZURARU_ERROR_READ 3          /* the file cannot be read or is shorter than a model */
#define ZURARU_ERROR_INVALID_MODEL 4 /* the values cannot be a model (see zuraru_model_open) */
#define ZURARU_ERROR_RECOGNITION 5   /* recognition cannot run (no memory, no implementation) */

/*
 * Opens the model file at `path` (UTF-8). On success stores the model in
 * *model and returns ZURARU_OK. Otherwise stores NULL, returns the reason
 * and, when `message` is not NULL, writes a NUL-terminated description of
 * at most message_size bytes (naming the file). A file whose values cannot
 * be meant as a model is refused: all zero, a variance that is not a
 * positive finite number, a value that is not finite, or a confidence table
 * entry outside 0 to 1. The records depend on the model file alone: the
 * rejection file beside it is not read.
 */
ZURARU_HANDLE_EXPORT int32_t ZURARU_HANDLE_CALL zuraru_model_open(const char* path, zuraru_model** model, char* message,
                                                                  size_t message_size);

/* Closes a model opened by zuraru_model_open; NULL is ignored. */
ZURARU_HANDLE_EXPORT void ZURARU_HANDLE_CALL zuraru_model_close(zuraru_model* model);

/* Recognises one bitmap (2048 bytes) into one record (15 bytes), as
 * ZurIziZeduvRecog does with this model. On failure the record is zero. */
ZURARU_HANDLE_EXPORT int32_t ZURARU_HANDLE_CALL zuraru_recognize(const zuraru_model* model, const uint8_t* bitmap,
                                                                 uint8_t* record);

/* Recognises `count` bitmaps stored one after the other into `count`
 * records, on up to `threads` threads (0: one per processor). Record i is
 * what zuraru_recognize gives for bitmap i, whatever the thread count. On
 * failure all records are zero. */
ZURARU_HANDLE_EXPORT int32_t ZURARU_HANDLE_CALL zuraru_recognize_batch(const zuraru_model* model,
                                                                       const uint8_t* bitmaps, size_t count,
                                                                       uint8_t* records, int32_t threads);

/* A short English text for a result of these functions. */
ZURARU_HANDLE_EXPORT const char* ZURARU_HANDLE_CALL zuraru_status_text(int32_t status);

/* The library version, such as "0.2.0". */
ZURARU_HANDLE_EXPORT const char* ZURARU_HANDLE_CALL zuraru_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZURARU_ZURARU_HANDLE_H */
