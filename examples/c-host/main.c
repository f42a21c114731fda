/* A host of the module, as document-processing programs use it: load the
 * model once from a folder, then recognise character bitmaps.
 *
 * usage: c-host MODEL_FOLDER/ IMAGE.pbm...
 * Each image is a 128 x 128 binary PBM (P4); its rows have exactly the
 * layout of the module's input bitmap (16 bytes, most significant bit
 * leftmost, set bit = ink). */
#include <stdio.h>
#include <string.h>
#include <zuraru/zuraru.h>

/* The next header number of a PBM, skipping white space and # comments. */
static int read_header_number(FILE* f) {
  int c = fgetc(f), value = 0, digits = 0;
  while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(f);
    c = fgetc(f);
  }
  while (c >= '0' && c <= '9' && value < 100000) {
    value = value * 10 + (c - '0');
    ++digits;
    c = fgetc(f);
  }
  return digits > 0 ? value : -1; /* the one white-space byte after it is consumed */
}

static int read_pbm(const char* path, InputBitmap* bitmap) {
  FILE* f = fopen(path, "rb");
  int ok = 0;
  if (f == NULL) return 0;
  if (fgetc(f) == 'P' && fgetc(f) == '4' && read_header_number(f) == 128 && read_header_number(f) == 128)
    ok = fread(bitmap->rows, 1, sizeof bitmap->rows, f) == sizeof bitmap->rows;
  fclose(f);
  return ok;
}

static void print_code(uint16_t code) {
  if (code < 0x80) {
    printf(" %c", (char)code);
  } else {
    printf(" %02X%02X", code >> 8, code & 0xFF); /* GB2312 lead and trail byte */
  }
}

int main(int argc, char** argv) {
  InputBitmap bitmap;
  RecogResult result;
  int i, s, failures = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODEL_FOLDER/ IMAGE.pbm...\n", argv[0]);
    return 2;
  }
  if (ZurIziZeduvAllocMem(argv[1]) < ZURARU_LOAD_CLOSE_FAILED) return 2;
  for (i = 2; i < argc; ++i) {
    if (!read_pbm(argv[i], &bitmap)) {
      fprintf(stderr, "%s: not a 128 x 128 binary PBM\n", argv[i]);
      ++failures;
      continue;
    }
    if (ZurIziZeduvRecog(&bitmap, &result) != 1) {
      fprintf(stderr, "%s: not recognised\n", argv[i]);
      ++failures;
      continue;
    }
    printf("%s:", argv[i]);
    for (s = 0; s < 5; ++s) print_code((uint16_t)(result.codes[2 * s] | result.codes[2 * s + 1] << 8));
    printf(" confidence %d distances %d %d %d %d\n", result.confidence, result.distances[0], result.distances[1],
           result.distances[2], result.distances[3]);
  }
  ZurIziZeduvFreeMem();
  return failures == 0 ? 0 : 1;
}
