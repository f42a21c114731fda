/* Opens a model by its path, recognises raw 2048-byte bitmap files with it
 * and prints each file's best class code and confidence:
 *
 *   handle-host MODEL_FILE BITMAP_FILE...
 */
#include <stdio.h>
#include <zuraru/zuraru_handle.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODEL_FILE BITMAP_FILE...\n", argv[0]);
    return 2;
  }
  zuraru_model* model = NULL;
  char message[256];
  if (zuraru_model_open(argv[1], &model, message, sizeof message) != ZURARU_OK) {
    fprintf(stderr, "handle-host: %s\n", message);
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    uint8_t bitmap[2048];
    uint8_t record[15];
    FILE* file = fopen(argv[i], "rb");
    const size_t got = file != NULL ? fread(bitmap, 1, sizeof bitmap, file) : 0;
    if (file != NULL) fclose(file);
    if (got != sizeof bitmap) {
      fprintf(stderr, "handle-host: %s is not a 2048-byte bitmap\n", argv[i]);
      status = 1;
      continue;
    }
    const int32_t result = zuraru_recognize(model, bitmap, record);
    if (result != ZURARU_OK) {
      fprintf(stderr, "handle-host: %s: %s\n", argv[i], zuraru_status_text(result));
      status = 1;
      continue;
    }
    printf("%s\t0x%04X\t%u\n", argv[i], (unsigned)(record[0] | record[1] << 8), (unsigned)record[10]);
  }
  zuraru_model_close(model);
  return status;
}
