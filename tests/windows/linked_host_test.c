/*
 * A host linked with the import library calls the functions declared in
 * zuraru.h directly: the loader binds them to the module's exports, and the
 * records are those of the Linux build.
 *
 *   windows_linked_host_test <folder>
 *
 * <folder> holds nondigit.lib and reference.bin (tests/reference).
 */
#include "host_module.h"
#include "reference/reference_file.h"

/* Checks that the directly linked functions have the same addresses as the module's exports, then
   runs recognition over the reference cases and compares status and record with the stored ones.
   CheckImportsBindToTheExports expects the module to be loaded already, since the loader maps it
   before main runs. CheckRecords needs a successful AllocMem before its loop. */
static void CheckImportsBindToTheExports(void) {
  HMODULE module = GetModuleHandleA(ZURARU_MODULE_FILE);
  if (!Check(module != NULL, "%s is not loaded with the program", ZURARU_MODULE_FILE)) return;
  Check((AnyFunction)ZurIziZeduvAllocMem == FindExport(module, "ZurIziZeduvAllocMem"),
        "ZurIziZeduvAllocMem is bound to another address than its export");
  Check((AnyFunction)ZurIziZeduvFreeMem == FindExport(module, "ZurIziZeduvFreeMem"),
        "ZurIziZeduvFreeMem is bound to another address than its export");
  Check((AnyFunction)ZurIziZeduvRecog == FindExport(module, "ZurIziZeduvRecog"),
        "ZurIziZeduvRecog is bound to another address than its export");
}

static void CheckRecords(const char* folder) {
  char path[MAX_PATH + 64];
  size_t size = 0;
  unsigned char* reference;
  uint32_t count;
  uint32_t i;
  long differences = 0;
  int32_t status;

  snprintf(path, sizeof path, "%s%s", folder, ZURARU_REFERENCE_FILE_NAME);
  reference = ReadBytes(path, (size_t)64 << 20, &size);
  if (reference == NULL) return;
  /* The test on size keeps the unsigned subtraction from wrapping for a file shorter than the
     header. The division drops an incomplete case at the end. */
  count =
      size >= ZURARU_REFERENCE_HEADER_BYTES ? (size - ZURARU_REFERENCE_HEADER_BYTES) / ZURARU_REFERENCE_CASE_BYTES : 0;
  status = ZurIziZeduvAllocMem(folder);
  if (Check(status == ZURARU_LOAD_OK, "ZurIziZeduvAllocMem(\"%s\") returned %d", folder, status) &&
      Check(count > 0, "%s holds no cases", path)) {
    for (i = 0; i < count; ++i) {
      const unsigned char* expected =
          reference + ZURARU_REFERENCE_HEADER_BYTES + (size_t)i * ZURARU_REFERENCE_CASE_BYTES;
      RecogResult result;
      /* Called before each recognition while the stored records are still expected, so FreeMem
         must leave the loaded model usable. */
      ZurIziZeduvFreeMem();
      /* A wrong status ends the condition early, so a case adds at most one difference. */
      if (ZurIziZeduvRecog((const InputBitmap*)(expected + ZURARU_REFERENCE_BITMAP_OFFSET), &result) !=
              expected[ZURARU_REFERENCE_STATUS_OFFSET] ||
          memcmp(&result, expected + ZURARU_REFERENCE_RECORD_OFFSET, sizeof result) != 0)
        ++differences;
    }
    Check(differences == 0, "%ld of %lu records differ from the Linux records", differences, (unsigned long)count);
  }
  /* Reached after a failed load too; ReadBytes hands the block to its caller. */
  free(reference);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: %s <folder with nondigit.lib and %s>\n", argv[0], ZURARU_REFERENCE_FILE_NAME);
    return 2;
  }
  CheckImportsBindToTheExports();
  CheckRecords(argv[1]);
  return Summary("windows_linked_host");
}
