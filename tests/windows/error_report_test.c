/*
 * The module's one error report, a beep and a task-modal message box,
 * observed without any window: the module's entries for MessageBeep and
 * MessageBoxA in its import address table are pointed at recording
 * functions. Also the failure values and the model that a failed load keeps.
 */
#include "host_module.h"

/* Replaces two user32 imports of the loaded module with recorders, makes the module fail to load
   models in several ways, and checks what was reported and what recognition returns afterwards.
   main patches both imports before CheckFailedLoads runs, and skips it if either patch fails,
   because a real message box would wait for a user. The recorders append to one global list, which
   a scenario clears before it calls AllocMem and reads after it. The scenarios depend on their
   order: those without a model come first, and the model loaded midway is the baseline for the
   rest. */
enum { kMaxEvents = 8, kTextBytes = 2048 };

typedef enum EventKind { kBeep, kMessageBox } EventKind;

typedef struct Event {
  EventKind kind;
  UINT beep_type;
  HWND owner;
  UINT style;
  char text[kTextBytes];
  char caption[kTextBytes];
  int text_cut; /* the text did not fit */
} Event;

static Event events[kMaxEvents];
static int event_count;
static int events_lost;

/* Hands out slots in call order, which lets CheckReport tell a beep before the box from one after
   it. A full list yields NULL, so callers must test the result before writing. */
static Event* NextEvent(EventKind kind) {
  Event* event;
  if (event_count == kMaxEvents) {
    ++events_lost;
    return NULL;
  }
  event = &events[event_count++];
  memset(event, 0, sizeof *event);
  event->kind = kind;
  return event;
}

/* Keeps at most 2047 characters and the terminator: a text of 2047 sets no cut flag, one of 2048
   does. A null pointer becomes a visible placeholder, so it shows up as a failed comparison
   instead of a crash. */
static void CopyText(char* to, const char* from, int* cut) {
  if (from == NULL) from = "(no text)";
  *cut = strlen(from) >= kTextBytes;
  strncpy(to, from, kTextBytes - 1);
  to[kTextBytes - 1] = '\0';
}

/* The replacements have the calling convention of the functions they stand
 * for (WINAPI, callee cleans the stack), or the module's stack would be
 * wrong after the call in a 32-bit build. */
static BOOL WINAPI RecordMessageBeep(UINT type) {
  Event* event = NextEvent(kBeep);
  if (event != NULL) event->beep_type = type;
  return TRUE;
}

static int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  Event* event = NextEvent(kMessageBox);
  int cut = 0;
  if (event != NULL) {
    event->owner = owner;
    event->style = style;
    CopyText(event->text, text, &event->text_cut);
    CopyText(event->caption, caption, &cut);
  }
  return IDOK;
}

/* Points the module's import of `dll`!`name` at `replacement`. */
static int PatchImport(HMODULE module, const char* dll, const char* name, ULONG_PTR replacement) {
  BYTE* base = (BYTE*)module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* imports = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const IMAGE_IMPORT_DESCRIPTOR* descriptor;
  if (imports->VirtualAddress == 0) return 0;
  for (descriptor = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress); descriptor->Name != 0;
       ++descriptor) {
    const IMAGE_THUNK_DATA* names;
    IMAGE_THUNK_DATA* slots;
    if (_stricmp((const char*)(base + descriptor->Name), dll) != 0) continue;
    /* After loading, the FirstThunk table holds function addresses, so the names are read from the
       parallel OriginalFirstThunk table when the image has one. */
    names = (const IMAGE_THUNK_DATA*)(base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                                                  : descriptor->FirstThunk));
    slots = (IMAGE_THUNK_DATA*)(base + descriptor->FirstThunk);
    /* Entry n of the name table describes slot n of the address table, so both pointers must
       advance together, also past skipped entries. */
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      const IMAGE_IMPORT_BY_NAME* by_name;
      DWORD protection;
      /* An import by ordinal carries a number instead of the offset of a name, so following it as
         an offset would read a wrong address. */
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      by_name = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
      if (strcmp((const char*)by_name->Name, name) != 0) continue;
      /* The address table may sit in read-only memory, where the write would fault. The old
         protection is saved here and put back after the write. */
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return 0;
      slots->u1.Function = replacement;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return 1;
    }
  }
  return 0;
}

/* Old entries stay in the array; NextEvent zeroes a slot when it is taken again. Slots at or
   beyond event_count are therefore stale and must not be read. */
static void ClearEvents(void) {
  event_count = 0;
  events_lost = 0;
}

/* Exactly one beep of type MB_OK, then one box without owner, with the
 * caption "Zirivav Error", the style MB_TASKMODAL alone and `text`; a text
 * that ends in "..." is compared up to there. */
static void CheckReport(const char* call, const char* text) {
  const size_t length = strlen(text);
  /* For "Can not open ...", 16 characters long, the comparison covers the first 13, up to and
     including the space after "open". */
  const int prefix_only = length >= 3 && strcmp(text + length - 3, "...") == 0;
  const Event* box = &events[1];
  /* Returns on failure because the slots read below may then hold no event of this scenario. */
  if (!Check(event_count == 2 && events_lost == 0 && events[0].kind == kBeep && events[1].kind == kMessageBox,
             "%s: expected a beep, then a message box; got %d calls%s", call, event_count + events_lost,
             event_count > 0 && events[0].kind == kMessageBox ? ", the box first" : ""))
    return;
  Check(events[0].beep_type == MB_OK, "%s: beep type %u, not MB_OK", call, events[0].beep_type);
  Check(box->owner == NULL, "%s: the message box has an owner window", call);
  Check(strcmp(box->caption, "Zirivav Error") == 0, "%s: caption \"%s\"", call, box->caption);
  Check(box->style == MB_TASKMODAL, "%s: style 0x%x, not MB_TASKMODAL (0x2000) alone", call, box->style);
  Check(!box->text_cut, "%s: the text is longer than this test keeps", call);
  if (prefix_only)
    Check(strncmp(box->text, text, length - 3) == 0, "%s: text \"%s\" does not start with \"%.*s\"", call, box->text,
          (int)(length - 3), text);
  else
    Check(strcmp(box->text, text) == 0, "%s: text \"%s\", expected \"%s\"", call, box->text, text);
}

static void CheckNoReport(const char* call) {
  Check(event_count == 0 && events_lost == 0, "%s: %d unexpected calls of MessageBeep or MessageBoxA", call,
        event_count + events_lost);
}

typedef struct Recognition {
  int32_t status;
  unsigned char record[ZURARU_RECORD_BYTES];
} Recognition;

/* Runs recognition on a fixed image, blank but for a block 8 bytes wide in rows 30 to 89, so that
   records taken at different moments can be compared byte for byte. */
static Recognition Recognize(const Module* module) {
  InputBitmap bitmap;
  Recognition out;
  int row;
  memset(&bitmap, 0, sizeof bitmap);
  for (row = 30; row < 90; ++row) memset(&bitmap.rows[row][4], 0xFF, 8);
  /* A pattern that is neither zero nor an expected record: bytes the module leaves unwritten show
     up in the comparison. */
  memset(out.record, 0xAA, sizeof out.record);
  out.status = module->recog(&bitmap, (RecogResult*)out.record);
  return out;
}

static void CheckFailedLoads(const Module* module, const char* folder) {
  static const unsigned char kZero[ZURARU_RECORD_BYTES];
  /* Every class at distance 1: the first five classes in class order, the
   * confidence entry 0.5 as 0.5 * 255 + 0.2 truncated, the distance bytes
   * 1 * 500 limited to 255. */
  static const unsigned char kUniformRecord[ZURARU_RECORD_BYTES] = {0xCA, 0xD5, 0xC5, 0xBA, 0xD2, 0xB1, 0xD6, 0xD6,
                                                                    0xF0, 0xBD, 127,  255,  255,  255,  255};
  /* Wide enough for the long prefix below: main's folder buffer holds at most 323 characters, and
     twelve parts of 29 add 348, which makes 671 of the 1039 available. */
  char prefix[4 * MAX_PATH];
  char path[4 * MAX_PATH];
  char text[8 * MAX_PATH];
  char hex[3 * ZURARU_RECORD_BYTES];
  Recognition before;
  Recognition after;
  int32_t status;
  int i;

  before = Recognize(module);
  Check(before.status == 0 && memcmp(before.record, kZero, sizeof kZero) == 0,
        "recognition before any load: status %d, record %s", before.status,
        HexBytes(before.record, sizeof before.record, hex));

  /* A missing file, named with the full path. */
  snprintf(prefix, sizeof prefix, "%sno-such-folder\\", folder);
  ClearEvents();
  status = module->alloc_mem(prefix);
  Check(status == ZURARU_LOAD_CANNOT_OPEN, "missing file: AllocMem returned %d", status);
  snprintf(text, sizeof text, "Can not open %snondigit.lib file !!!", prefix);
  CheckReport("missing file", text);

  /* A prefix far beyond the 52 bytes of a fixed path buffer. */
  snprintf(prefix, sizeof prefix, "%s", folder);
  for (i = 0; i < 12; ++i) strcat(prefix, "a-folder-name-of-some-length\\");
  ClearEvents();
  status = module->alloc_mem(prefix);
  Check(status == ZURARU_LOAD_CANNOT_OPEN, "long prefix: AllocMem returned %d", status);
  snprintf(text, sizeof text, "Can not open %snondigit.lib file !!!", prefix);
  CheckReport("long prefix", text);

  ClearEvents();
  status = module->alloc_mem(NULL);
  Check(status == ZURARU_LOAD_CANNOT_OPEN, "null prefix: AllocMem returned %d", status);
  CheckReport("null prefix", "Can not open ...");

  /* A file shorter than a model. */
  snprintf(prefix, sizeof prefix, "%sshort-", folder);
  /* The prefix is put directly before the file name, so "short-" selects short-nondigit.lib in the
     same folder. */
  snprintf(path, sizeof path, "%snondigit.lib", prefix);
  WriteUniformModel(path, 1.0f, 0.5f, 1000);
  ClearEvents();
  status = module->alloc_mem(prefix);
  Check(status == ZURARU_LOAD_INCOMPLETE, "short file: AllocMem returned %d", status);
  snprintf(text, sizeof text, "Can not read %s file: ...", path);
  CheckReport("short file", text);
  after = Recognize(module);
  Check(after.status == 0 && memcmp(after.record, kZero, sizeof kZero) == 0,
        "a short file counts as a loaded model: status %d, record %s", after.status,
        HexBytes(after.record, sizeof after.record, hex));

  /* A good model loads without a report, and a failed load keeps it. */
  snprintf(path, sizeof path, "%snondigit.lib", folder);
  WriteUniformModel(path, 1.0f, 0.5f, ZURARU_MODEL_FILE_BYTES);
  ClearEvents();
  status = module->alloc_mem(folder);
  Check(status == ZURARU_LOAD_OK, "good model: AllocMem returned %d", status);
  CheckNoReport("good model");
  before = Recognize(module);
  Check(before.status == 1, "recognition with a model returned %d", before.status);
  Check(memcmp(before.record, kUniformRecord, sizeof kUniformRecord) == 0, "record %s of the uniform model",
        HexBytes(before.record, sizeof before.record, hex));

  snprintf(path, sizeof path, "%sshort-nondigit.lib", folder);
  /* Ends exactly after the axes: 33 * 30 * 120 = 118800 floats of 4 bytes are 475200 bytes, so the
     means and all that follows are missing. The load thus fails with a large part already
     readable. */
  WriteUniformModel(path, 4.0f, 0.0f, 475200);
  ClearEvents();
  snprintf(prefix, sizeof prefix, "%sshort-", folder);
  status = module->alloc_mem(prefix);
  Check(status == ZURARU_LOAD_INCOMPLETE, "short file after a model: AllocMem returned %d", status);
  CheckReport("short file after a model", "Can not read ...");
  after = Recognize(module);
  Check(after.status == 1 && memcmp(after.record, before.record, sizeof before.record) == 0,
        "a failed load changed the model: record %s", HexBytes(after.record, sizeof after.record, hex));

  ClearEvents();
  status = module->alloc_mem(NULL);
  Check(status == ZURARU_LOAD_CANNOT_OPEN, "null prefix after a model: AllocMem returned %d", status);
  after = Recognize(module);
  Check(after.status == 1 && memcmp(after.record, before.record, sizeof before.record) == 0,
        "a null prefix changed the model");

  /* RemoveDirectoryA removes only an empty folder, so both model files go first. The two short
     files shared one path. */
  snprintf(path, sizeof path, "%snondigit.lib", folder);
  DeleteFileA(path);
  snprintf(path, sizeof path, "%sshort-nondigit.lib", folder);
  DeleteFileA(path);
  RemoveDirectoryA(folder);
}

int main(void) {
  Module module;
  char folder[MAX_PATH + 64];
  if (OpenModule(&module) && MakeTempFolder("error-report", folder, sizeof folder)) {
    const int beep = Check(PatchImport(module.handle, "user32.dll", "MessageBeep", (ULONG_PTR)RecordMessageBeep),
                           "the module does not import USER32!MessageBeep");
    const int box = Check(PatchImport(module.handle, "user32.dll", "MessageBoxA", (ULONG_PTR)RecordMessageBoxA),
                          "the module does not import USER32!MessageBoxA");
    if (beep && box) CheckFailedLoads(&module, folder);
  }
  return Summary("windows_error_report");
}
