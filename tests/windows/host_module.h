/*
 * What the Windows host programs share: loading the module the way a host
 * does (LoadLibraryA and GetProcAddress), temporary folders and model files.
 */
#ifndef ZURARU_TESTS_WINDOWS_HOST_MODULE_H
#define ZURARU_TESTS_WINDOWS_HOST_MODULE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "host_check.h"
#include "zuraru/zuraru.h"

#define ZURARU_MODULE_FILE "zuraruVovodez.dll"

typedef int32_t(ZURARU_CALL* AllocMemFunction)(const char* prefix);
typedef void(ZURARU_CALL* FreeMemFunction)(void);
typedef int32_t(ZURARU_CALL* RecogFunction)(const InputBitmap* bitmap, RecogResult* result);

typedef struct Module {
  HMODULE handle;
  AllocMemFunction alloc_mem;
  FreeMemFunction free_mem;
  RecogFunction recog;
} Module;

/* GetProcAddress returns a FARPROC; the detour through void (*)(void) is the
 * cast that compilers accept between unrelated function pointer types. */
typedef void (*AnyFunction)(void);
static inline AnyFunction FindExport(HMODULE module, const char* name) {
  return (AnyFunction)GetProcAddress(module, name);
}

/* Loads the module that lies beside this program, where the loader looks
 * first, and finds the three functions by name. */
static inline int OpenModule(Module* module) {
  memset(module, 0, sizeof *module);
  module->handle = LoadLibraryA(ZURARU_MODULE_FILE);
  if (!Check(module->handle != NULL, "LoadLibraryA(\"%s\") failed, error %lu", ZURARU_MODULE_FILE, GetLastError()))
    return 0;
  module->alloc_mem = (AllocMemFunction)FindExport(module->handle, "ZurIziZeduvAllocMem");
  module->free_mem = (FreeMemFunction)FindExport(module->handle, "ZurIziZeduvFreeMem");
  module->recog = (RecogFunction)FindExport(module->handle, "ZurIziZeduvRecog");
  return Check(module->alloc_mem != NULL && module->free_mem != NULL && module->recog != NULL,
               "the module lacks one of the three functions");
}

/* Creates a fresh folder under the temporary folder and returns its full
 * name with a trailing backslash, the form of prefix that hosts pass. */
static inline int MakeTempFolder(const char* name, char* folder, size_t size) {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, temp);
  if (!Check(length > 0 && length < MAX_PATH, "GetTempPathA failed, error %lu", GetLastError())) return 0;
  snprintf(folder, size, "%szuraru-%s-%lu-%lu\\", temp, name, (unsigned long)GetCurrentProcessId(),
           (unsigned long)GetTickCount());
  return Check(CreateDirectoryA(folder, NULL) != 0, "cannot create %s, error %lu", folder, GetLastError());
}

static inline int WriteBytes(const char* path, const void* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  size_t written = 0;
  if (file != NULL) {
    written = fwrite(bytes, 1, size, file);
    if (fclose(file) != 0) written = 0;
  }
  return Check(written == size, "cannot write %s", path);
}

/* Reads a whole file into a new block (freed by the caller); NULL when it
 * cannot, or when it is larger than `limit`. */
static inline unsigned char* ReadBytes(const char* path, size_t limit, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length = -1;
  *size = 0;
  if (file == NULL) {
    Check(0, "cannot open %s", path);
    return NULL;
  }
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  if (length >= 0 && (size_t)length <= limit && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc(length > 0 ? (size_t)length : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  if (!Check(bytes != NULL, "cannot read %s (or it is larger than %lu bytes)", path, (unsigned long)limit)) return NULL;
  *size = (size_t)length;
  return bytes;
}

/* Writes the first `bytes` bytes of a model under which every class lies at
 * the same distance, 1 / residual, from any unit feature vector: zero means
 * and axes, unit axis variances, and `confidence` in every entry of the
 * confidence table. The floats are written in the machine's order, which on
 * Windows (x86) is the file's little-endian order. */
static inline int WriteUniformModel(const char* path, float residual, float confidence, size_t bytes) {
  enum { Axes = 33 * 30 * 120, Means = 33 * 120, Variances = 33 * 30, Confidences = 50 };
  enum { Values = Axes + Means + Variances + 1 + Confidences };
  float* values = (float*)calloc(Values, sizeof(float));
  int i;
  int ok;
  if (!Check(values != NULL, "out of memory")) return 0;
  for (i = 0; i < Variances; ++i) values[Axes + Means + i] = 1.0f;
  values[Axes + Means + Variances] = residual;
  for (i = 0; i < Confidences; ++i) values[Axes + Means + Variances + 1 + i] = confidence;
  ok = Check(bytes <= sizeof(float) * Values, "a model has only %d bytes", (int)(sizeof(float) * Values)) &&
       WriteBytes(path, values, bytes);
  free(values);
  return ok;
}

#endif /* ZURARU_TESTS_WINDOWS_HOST_MODULE_H */
