/*
 * The module gives the records that the Linux build wrote for the same
 * bitmaps and model, byte for byte, in one thread and in many at once.
 *
 *   windows_records_test <folder>
 *
 * <folder> holds nondigit.lib and reference.bin (tests/reference).
 */
#include <stddef.h>

#include "host_module.h"
#include "reference/reference_file.h"

/* Replays the bitmaps of a reference file through the module and compares status and record bytes
   with the stored ones, first on one thread, then on several at once, and on 32-bit x86 also
   through a hand-made call that sets the stack alignment. ReadReference has to succeed first,
   since its size check is what keeps CaseAt inside the buffer, and AllocMem has to report a loaded
   model before any record is compared. The module and the reference bytes are shared by all
   threads, while each thread counts differences in its own Worker. Failures go through Check, and
   the value of Summary becomes the exit status. */
enum { kThreads = 8, kPasses = 3, kMaxReported = 10 };

/* `bytes` holds the whole file, header included, and is freed by main. `count` stays 0 until the
   header has been accepted. */
typedef struct Reference {
  unsigned char* bytes;
  uint32_t count;
} Reference;

/* Needs i < count. The cast makes the product a size_t, so on a 64-bit build it is not cut to 32
   bits. */
static const unsigned char* CaseAt(const Reference* reference, uint32_t i) {
  return reference->bytes + ZURARU_REFERENCE_HEADER_BYTES + (size_t)i * ZURARU_REFERENCE_CASE_BYTES;
}

/* Returns nonzero only when the file size agrees with the case count in its header. After a failed
   check `bytes` may still be allocated, so the caller frees it in either case. */
static int ReadReference(const char* folder, Reference* reference) {
  char path[MAX_PATH + 64];
  size_t size = 0;
  reference->count = 0;
  snprintf(path, sizeof path, "%s%s", folder, ZURARU_REFERENCE_FILE_NAME);
  reference->bytes = ReadBytes(path, (size_t)64 << 20, &size);
  if (reference->bytes == NULL) return 0;
  /* The size test stands first so that memcmp does not run on a file shorter than the header. */
  if (!Check(size >= ZURARU_REFERENCE_HEADER_BYTES &&
                 memcmp(reference->bytes, ZURARU_REFERENCE_MAGIC, ZURARU_REFERENCE_MAGIC_BYTES) == 0,
             "%s is not a reference file", path))
    return 0;
  /* Little-endian, put together byte by byte, so neither the alignment of the buffer nor the
     host's byte order matters: 2C 01 00 00 gives 300. */
  reference->count = (uint32_t)reference->bytes[8] | (uint32_t)reference->bytes[9] << 8 |
                     (uint32_t)reference->bytes[10] << 16 | (uint32_t)reference->bytes[11] << 24;
  /* Equality, not a lower bound: a truncated file and one with extra bytes at the end both fail. */
  return Check(size == ZURARU_REFERENCE_HEADER_BYTES + (size_t)reference->count * ZURARU_REFERENCE_CASE_BYTES,
               "%s has %lu bytes, not those of %lu cases", path, (unsigned long)size, (unsigned long)reference->count);
}

/* A reference whose records are nearly all alike would make the comparison
 * weak: the cases must reach many classes and confidences. */
static void CheckReferenceIsVaried(const Reference* reference) {
  /* One bit per 16-bit code, eight bits used in each int: code 4660 is bit 4 of element 582. */
  int best_seen[65536 / 8] = {0};
  int confidence_seen[256] = {0};
  int best_classes = 0;
  int confidences = 0;
  uint32_t i;
  for (i = 0; i < reference->count; ++i) {
    const unsigned char* record = CaseAt(reference, i) + ZURARU_REFERENCE_RECORD_OFFSET;
    /* Two bytes, low one first, give 0..65535, so code / 8 is at most 8191 and stays inside
       best_seen. */
    const int code = record[0] | record[1] << 8;
    if (!(best_seen[code / 8] & (1 << code % 8))) ++best_classes;
    best_seen[code / 8] |= 1 << code % 8;
    if (!confidence_seen[record[10]]) ++confidences;
    confidence_seen[record[10]] = 1;
  }
  /* An empty reference fails here too; CompareAll alone would find no difference in it. */
  Check(reference->count >= 100 && best_classes >= 20 && confidences >= 10,
        "the reference is too uniform: %lu cases, %d best classes, %d confidences", (unsigned long)reference->count,
        best_classes, confidences);
}

/* The records of all cases, each compared with the reference; returns the
 * number of differences. */
static long CompareAll(const Module* module, const Reference* reference, uint32_t start, int report) {
  long differences = 0;
  uint32_t k;
  for (k = 0; k < reference->count; ++k) {
    /* Wraps around, so each case is visited once whatever the start: with 100 cases and start 90
       the order is 90..99, then 0..89. With no cases the loop body, and so the division by zero,
       is not reached. */
    const uint32_t i = (start + k) % reference->count;
    const unsigned char* expected = CaseAt(reference, i);
    unsigned char record[ZURARU_RECORD_BYTES];
    int32_t status;
    /* A byte that the module leaves unwritten keeps 0xAA and shows up as a difference, unless the
       reference has 0xAA there; otherwise leftover stack contents could match by chance. */
    memset(record, 0xAA, sizeof record);
    status = module->recog((const InputBitmap*)(expected + ZURARU_REFERENCE_BITMAP_OFFSET), (RecogResult*)record);
    /* The expected status is a single byte, so a negative status or one above 255 differs in any
       case. */
    if (status != expected[ZURARU_REFERENCE_STATUS_OFFSET] ||
        memcmp(record, expected + ZURARU_REFERENCE_RECORD_OFFSET, sizeof record) != 0) {
      char got[3 * ZURARU_RECORD_BYTES];
      char want[3 * ZURARU_RECORD_BYTES];
      /* Only the messages are capped; the count goes on. The worker threads pass report = 0 and so
         do not call Check from here. */
      if (report && differences < kMaxReported)
        Check(0, "case %lu: status %d, record %s; Linux: status %d, record %s", (unsigned long)i, status,
              HexBytes(record, sizeof record, got), expected[ZURARU_REFERENCE_STATUS_OFFSET],
              HexBytes(expected + ZURARU_REFERENCE_RECORD_OFFSET, sizeof record, want));
      ++differences;
    }
  }
  return differences;
}

/* Argument of one thread, kept on the stack of CheckManyThreads. A thread adds only to its own
   `differences`, so the counters need no lock. */
typedef struct Worker {
  const Module* module;
  const Reference* reference;
  HANDLE start;
  uint32_t first_case;
  long differences;
} Worker;

static DWORD WINAPI RecognizeInThread(LPVOID argument) {
  Worker* worker = (Worker*)argument;
  int pass;
  /* Holds the thread until all have been created; without it the first could be done before the
     last starts, and the calls would hardly overlap. */
  WaitForSingleObject(worker->start, INFINITE);
  /* Each pass starts 17 cases further on: a worker with first_case 100 starts at 100, 117 and 134.
     CompareAll reduces the start modulo the count. */
  for (pass = 0; pass < kPasses; ++pass)
    worker->differences += CompareAll(worker->module, worker->reference, worker->first_case + 17u * pass, 0);
  return 0;
}

/* kThreads threads, released together, each through all cases kPasses
 * times from its own starting case. */
static void CheckManyThreads(const Module* module, const Reference* reference) {
  Worker workers[kThreads];
  HANDLE threads[kThreads];
  /* Manual reset, initially not signalled: a single SetEvent releases all waiting threads and also
     those that reach the wait later. An auto-reset event would let just one through. */
  HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
  int started = 0;
  int i;
  long differences = 0;
  if (!Check(start != NULL, "CreateEvent failed, error %lu", GetLastError())) return;
  for (i = 0; i < kThreads; ++i) {
    workers[i].module = module;
    workers[i].reference = reference;
    workers[i].start = start;
    /* Spreads the starts over the reference: 800 cases give 0, 100, ..., 700. With fewer than
       kThreads cases all of them start at 0. */
    workers[i].first_case = (uint32_t)i * (reference->count / kThreads);
    workers[i].differences = 0;
    threads[i] = CreateThread(NULL, 0, RecognizeInThread, &workers[i], 0, NULL);
    /* Leaves the loop rather than the function: the threads already running wait for the event and
       point into `workers`, so they still have to be released and waited for. */
    if (!Check(threads[i] != NULL, "CreateThread failed, error %lu", GetLastError())) break;
    ++started;
  }
  SetEvent(start);
  /* WaitForMultipleObjects does not accept a count of zero. The limit for all threads together is
     120000 ms, two minutes. */
  if (started > 0)
    Check(WaitForMultipleObjects((DWORD)started, threads, TRUE, 120000) == WAIT_OBJECT_0, "the threads did not finish");
  for (i = 0; i < started; ++i) {
    differences += workers[i].differences;
    CloseHandle(threads[i]);
  }
  CloseHandle(start);
  Check(differences == 0, "%ld records of %d threads differ from the Linux records", differences, started);
}

#if defined(__i386__)
/* A 32-bit host may call with the stack aligned to 4 bytes only (the
 * compilers of many hosts keep no more), and with the C convention removes
 * the arguments itself. The call is made with the stack pointer `misalign`
 * bytes past a 16-byte boundary, two arguments on the stack; `left` is the
 * number of argument bytes that the callee left there: 8 when the caller
 * removes them, 0 when the callee did (__stdcall). */
typedef struct StackCall {
  /* The assembly below reaches the fields through offsetof, so their order is free, but it moves
     each with a 32-bit movl, so their size is not. */
  const void* function;
  const void* first;
  const void* second;
  uint32_t misalign;
  int32_t value;
  int32_t left;
} StackCall;

static void CallWithStackAt(StackCall* call) {
  /* ebx, esi and edi survive a call under both conventions, so they keep `call`, the old esp and
     the esp at the call. From esp 0x1008, with misalign 4: rounding gives 0x1000, minus 32 is
     0xFE0, plus 4 is 0xFE4, where the two arguments go. The 32 bytes hold the largest misalign,
     12, and 8 argument bytes. Afterwards left = 8 - (esp - edi): 8 if the callee removed nothing,
     0 if it removed both arguments. esp is restored from esi either way. */
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $32, %%esp\n\t"
      "addl %c[misalign](%%ebx), %%esp\n\t"
      "movl %c[second](%%ebx), %%eax\n\t"
      "movl %%eax, 4(%%esp)\n\t"
      "movl %c[first](%%ebx), %%eax\n\t"
      "movl %%eax, (%%esp)\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%c[function](%%ebx)\n\t"
      "movl %%eax, %c[value](%%ebx)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "negl %%eax\n\t"
      "addl $8, %%eax\n\t"
      "movl %%eax, %c[left](%%ebx)\n\t"
      "movl %%esi, %%esp\n\t"
      :
      : "b"(call), [function] "i"(offsetof(StackCall, function)), [first] "i"(offsetof(StackCall, first)),
        [second] "i"(offsetof(StackCall, second)), [misalign] "i"(offsetof(StackCall, misalign)),
        [value] "i"(offsetof(StackCall, value)), [left] "i"(offsetof(StackCall, left))
      : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}

static void CheckCallingConvention(const Module* module, const Reference* reference, const char* folder) {
  StackCall call;
  uint32_t misalign;
  uint32_t i;
  /* `second` stays null for the first call, because AllocMem takes one argument and the second
     slot is only filler. */
  memset(&call, 0, sizeof call);
  call.function = (const void*)(ULONG_PTR)module->alloc_mem;
  call.first = folder;
  call.misalign = 4;
  CallWithStackAt(&call);
  Check(call.value == ZURARU_LOAD_OK, "AllocMem on a stack at 4 mod 16 returned %d", call.value);
  /* A callee that removed its single argument would leave 4 here and be reported as having removed
     4 bytes. */
  Check(call.left == 8, "AllocMem removed %d bytes of arguments: not the C convention", 8 - call.left);

  /* 0, 4, 8 and 12 are all the positions that a stack aligned to 4 bytes can have within 16. */
  for (misalign = 0; misalign < 16; misalign += 4) {
    long differences = 0;
    int32_t left = 8;
    for (i = 0; i < reference->count; i += 7) {
      const unsigned char* expected = CaseAt(reference, i);
      unsigned char record[ZURARU_RECORD_BYTES];
      call.function = (const void*)(ULONG_PTR)module->recog;
      call.first = expected + ZURARU_REFERENCE_BITMAP_OFFSET;
      call.second = record;
      call.misalign = misalign;
      CallWithStackAt(&call);
      /* Keeps the last wrong value, so that one Check after the loop covers all calls at this
         alignment. */
      if (call.left != 8) left = call.left;
      if (call.value != 1 || memcmp(record, expected + ZURARU_REFERENCE_RECORD_OFFSET, sizeof record) != 0)
        ++differences;
    }
    Check(left == 8, "Recog removed %d bytes of arguments: not the C convention", 8 - left);
    Check(differences == 0, "%ld records differ on a stack at %u mod 16", differences, misalign);
  }
}
#endif

int main(int argc, char** argv) {
  Module module;
  Reference reference = {NULL, 0};
  if (argc != 2) {
    printf("usage: %s <folder with nondigit.lib and %s>\n", argv[0], ZURARU_REFERENCE_FILE_NAME);
    return 2;
  }
  /* The module is opened only once the reference has been read, and its function pointers are used
     only after OpenModule has succeeded. */
  if (ReadReference(argv[1], &reference) && OpenModule(&module)) {
    const int32_t status = module.alloc_mem(argv[1]);
    CheckReferenceIsVaried(&reference);
    if (Check(status == ZURARU_LOAD_OK, "AllocMem(\"%s\") returned %d", argv[1], status)) {
      /* Runs before the threads and with reporting on, so differing cases are named here; the
         threaded run gives only their number. */
      Check(CompareAll(&module, &reference, 0, 1) == 0, "records differ from the Linux records");
      CheckManyThreads(&module, &reference);
#if defined(__i386__)
      CheckCallingConvention(&module, &reference, argv[1]);
#endif
    }
  }
  /* Valid on each path: `bytes` starts as NULL, which free ignores, and may be set even when
     ReadReference failed. */
  free(reference.bytes);
  return Summary("windows_records");
}
