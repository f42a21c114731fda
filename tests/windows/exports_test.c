/*
 * A Windows host finds the module's functions by name and by ordinal, finds
 * nothing else, and gets the failure values of a module without a model.
 */
#include "host_module.h"

/* Loads the module, looks up its exports, compares its path with the program's folder and calls it
   without a model. All lookups share one module handle, which main releases last, because the
   function pointers taken from it are invalid once the module is unloaded. No step here calls
   AllocMem; the recognition checks rely on that. */
typedef struct NamedExport {
  const char* name;
  WORD ordinal;
} NamedExport;

static const NamedExport kExports[] = {
    {"ZurIziZeduvAllocMem", 1},
    {"ZurIziZeduvFreeMem", 2},
    {"ZurIziZeduvRecog", 3},
};

/* Names that a module exporting too much, or decorated names, would have. */
static const char* const kAbsentNames[] = {
    "DllMain",
    "DllMainCRTStartup",
    "DllEntryPoint",
    "_ZurIziZeduvRecog",
    "ZurIziZeduvRecog@8",
    "_ZurIziZeduvRecog@8",
    "_ZurIziZeduvAllocMem@4",
    "malloc",
    "__gcc_register_frame",
    "pthread_create",
    "_ZSt9terminatev",
};

static void CheckExportsByNameAndOrdinal(HMODULE module) {
  size_t i;
  for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    const AnyFunction by_name = FindExport(module, kExports[i].name);
    /* MAKEINTRESOURCEA places the number in the low word of the pointer, which GetProcAddress
       reads as an ordinal instead of a name. */
    const AnyFunction by_ordinal = FindExport(module, MAKEINTRESOURCEA(kExports[i].ordinal));
    Check(by_name != NULL, "%s is not exported by name", kExports[i].name);
    Check(by_ordinal != NULL, "nothing is exported at ordinal %u", kExports[i].ordinal);
    /* Equality alone would also hold for two missing exports, since both lookups give NULL; the
       two checks above exclude that. */
    Check(by_name == by_ordinal, "%s and ordinal %u give different addresses", kExports[i].name, kExports[i].ordinal);
  }
  /* 4 and 0 are the neighbours of the valid range 1 to 3. */
  Check(FindExport(module, MAKEINTRESOURCEA(4)) == NULL, "something is exported at ordinal 4");
  Check(FindExport(module, MAKEINTRESOURCEA(0)) == NULL, "something is exported at ordinal 0");
  for (i = 0; i < sizeof kAbsentNames / sizeof kAbsentNames[0]; ++i)
    Check(FindExport(module, kAbsentNames[i]) == NULL, "%s is exported", kAbsentNames[i]);
}

/* The loader found the module that was built beside this program. */
static void CheckModuleIsTheOneBesideTheProgram(HMODULE module) {
  char program[MAX_PATH];
  char loaded[MAX_PATH];
  char* slash;
  GetModuleFileNameA(NULL, program, MAX_PATH);
  GetModuleFileNameA(module, loaded, MAX_PATH);
  slash = strrchr(program, '\\');
  /* Replaces the program's file name after the last backslash, which gives the expected path of
     the module. The comparison ignores case, as Windows file names do. */
  if (slash != NULL) strcpy(slash + 1, ZURARU_MODULE_FILE);
  Check(_stricmp(program, loaded) == 0, "loaded %s instead of %s", loaded, program);
}

static void CheckRecognitionWithoutModel(const Module* module) {
  static const unsigned char kZero[ZURARU_RECORD_BYTES];
  InputBitmap bitmap;
  RecogResult result;
  char hex[3 * ZURARU_RECORD_BYTES];
  int row;

  memset(&bitmap, 0, sizeof bitmap);
  for (row = 30; row < 90; ++row) memset(&bitmap.rows[row][4], 0xFF, 8);

  memset(&result, 0xAA, sizeof result);
  Check(module->recog(&bitmap, &result) == 0, "recognition before any load does not return 0");
  Check(memcmp(&result, kZero, sizeof result) == 0, "recognition before any load writes %s, not 15 zero bytes",
        HexBytes((const unsigned char*)&result, sizeof result, hex));

  /* Filled again, so the zeros must come from this call and not from the one before. */
  memset(&result, 0xAA, sizeof result);
  Check(module->recog(NULL, &result) == 0, "a null bitmap does not return 0");
  Check(memcmp(&result, kZero, sizeof result) == 0, "a null bitmap writes %s, not 15 zero bytes",
        HexBytes((const unsigned char*)&result, sizeof result, hex));
  Check(module->recog(&bitmap, NULL) == 0, "a null record does not return 0");
  Check(module->recog(NULL, NULL) == 0, "null pointers do not return 0");

  /* Frees with nothing loaded, and recognition must still return 0 afterwards. */
  module->free_mem();
  Check(module->recog(&bitmap, &result) == 0, "recognition after FreeMem without a model does not return 0");
}

int main(void) {
  Module module;
  /* Host and module exchange these structs as raw memory, so padding or a changed field would
     shift what the other side reads. */
  Check(sizeof(InputBitmap) == ZURARU_BITMAP_BYTES, "InputBitmap has %u bytes", (unsigned)sizeof(InputBitmap));
  Check(sizeof(RecogResult) == ZURARU_RECORD_BYTES, "RecogResult has %u bytes", (unsigned)sizeof(RecogResult));
  if (OpenModule(&module)) {
    CheckExportsByNameAndOrdinal(module.handle);
    CheckModuleIsTheOneBesideTheProgram(module.handle);
    CheckRecognitionWithoutModel(&module);
    Check(FreeLibrary(module.handle) != 0, "FreeLibrary failed, error %lu", GetLastError());
  }
  return Summary("windows_exports");
}
