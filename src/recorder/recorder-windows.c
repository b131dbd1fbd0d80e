/* The recorder on Windows: the command line as the system gave it and as the C runtime split it
 * (wmain), the environment block and the current directory, all in UTF-16; its folder from its
 * module's file; raw writes to its standard handles; an end with any 32-bit status. */

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "recorder/protocol.h"
#include "recorder/recorder.h"

/* Gathers the command line, environment, directory and input into one buffer, publishes it beside
   the program, then carries out the answer. Text from the system stays UTF-16 and goes into struct
   Bytes as raw bytes, so sizes there count bytes while the Windows calls count wchar_t units;
   input and error reasons are plain bytes. The record is in place before the answer is opened.
   Failures go through fail, which does not return. Writes are cut into pieces because WriteFile
   takes a DWORD length, and a piece taken only in part is continued from where it stopped. */
bool platform_write(enum RecorderStream stream, const char* data, size_t size) {
  const HANDLE handle = GetStdHandle(stream == RECORDER_OUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (size > 0) {
    const DWORD chunk = size > 0x10000 ? 0x10000 : (DWORD)size;
    DWORD wrote = 0;
    if (!WriteFile(handle, data, chunk, &wrote, NULL) || wrote == 0) return false;
    data += wrote;
    size -= wrote;
  }
  return true;
}

/* All 32 bits of the status reach the parent, so 4294967295 arrives unchanged, where POSIX would
   keep the low eight. */
void platform_exit(unsigned long status) { ExitProcess((UINT)status); }

/* False makes carry_out return a reason, which wmain turns into RECORDER_FAILED. */
bool platform_raise(int signal_number) {
  (void)signal_number;
  return false;
}

static void need(bool done) {
  if (!done) fail("cannot record", "out of memory");
}

/* The text lives in one static buffer, so it holds only until the next call; each caller uses it
   up at once. Inserts are ignored because a message with placeholders would otherwise look for
   arguments that are not passed. */
static const char* reason(DWORD error) {
  static char text[512];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                     text, sizeof text, NULL) == 0) {
    return "an error the system does not describe";
  }
  return text;
}

/* The record counts bytes, not units: three units make an item of length 6. */
static bool record_text(struct Bytes* record, const wchar_t* text, size_t units) {
  return record_item(record, text, units * sizeof(wchar_t));
}

/* Reads the handle to its end (or its broken pipe) into `into`; the error of a failed read, else
 * 0. */
static DWORD read_all(HANDLE handle, struct Bytes* into) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, NULL)) {
      const DWORD error = GetLastError();
      /* A pipe whose writer has closed its end makes ReadFile fail with this error; for a reader
         that is the ordinary end of input. */
      return error == ERROR_BROKEN_PIPE ? 0 : error;
    }
    if (got == 0) return 0;
    need(bytes_append(into, buffer, got));
  }
}

/* The folder of this program's file, with a separator at its end, NUL-ended. */
static void own_folder(struct Bytes* folder) {
  static wchar_t path[32768];
  const DWORD got = GetModuleFileNameW(NULL, path, 32768);
  /* A path that does not fit is cut and the buffer's size returned, so 32768 means a truncated
     path, not a full one. */
  if (got == 0 || got >= 32768) fail("cannot tell its own folder", reason(GetLastError()));
  DWORD end = got;
  while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
  /* Keeps everything through the last separator: C:\t\rec.exe leaves C:\t\, 5 units or 10 bytes.
     No NUL is copied; in_folder adds one after the name. */
  need(bytes_append(folder, path, end * sizeof(wchar_t)));
}

/* folder and name, NUL-ended, in `path`. */
static const wchar_t* in_folder(const struct Bytes* folder, const wchar_t* name,
                                struct Bytes* path) {
  path->size = 0;
  need(bytes_append(path, folder->data, folder->size) &&
       bytes_append(path, name, (wcslen(name) + 1) * sizeof(wchar_t)));
  /* Points into path's own buffer, so it is good only until path is changed or freed. */
  return (const wchar_t*)path->data;
}

static void write_record(const struct Bytes* folder, const struct Bytes* record) {
  struct Bytes part = {0};
  struct Bytes whole = {0};
  /* L"" in front makes the joined literal wide, so protocol.h needs just one narrow name for both
     systems. A share mode of 0 keeps others from opening the file while it is unfinished. */
  const HANDLE file =
      CreateFileW(in_folder(folder, L"" RECORDER_RECORD_FILE ".part", &part), GENERIC_WRITE, 0,
                  NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) fail("cannot write its record", reason(GetLastError()));
  const char* at = record->data;
  size_t left = record->size;
  while (left > 0) {
    /* At most 1 MiB at a time, so a size_t length always fits the DWORD: 2.5 MiB goes out as 1, 1
       and 0.5. */
    const DWORD chunk = left > 0x100000 ? 0x100000 : (DWORD)left;
    DWORD wrote = 0;
    if (!WriteFile(file, at, chunk, &wrote, NULL) || wrote == 0) {
      fail("cannot write its record", reason(GetLastError()));
    }
    at += wrote;
    left -= wrote;
  }
  /* The handle must be closed before the move, since it was opened without sharing and would block
     the rename. If closing fails, the move is not tried and an earlier record stays. */
  if (!CloseHandle(file) ||
      !MoveFileExW((const wchar_t*)part.data, in_folder(folder, L"" RECORDER_RECORD_FILE, &whole),
                   MOVEFILE_REPLACE_EXISTING)) {
    fail("cannot write its record", reason(GetLastError()));
  }
  bytes_free(&part);
  bytes_free(&whole);
}

int wmain(int argc, wchar_t** argv) {
  struct Bytes record = {0};
  need(record_header(&record));

  need(record_section(&record, "argv", (size_t)argc));
  for (int i = 0; i < argc; ++i) need(record_text(&record, argv[i], wcslen(argv[i])));

  /* Recorded beside argv because splitting loses the quotes and spacing between the arguments. */
  const wchar_t* line = GetCommandLineW();
  need(record_section(&record, "command_line", 1));
  need(record_text(&record, line, wcslen(line)));

  wchar_t* block = GetEnvironmentStringsW();
  size_t entries = 0;
  /* The block is a run of NUL-ended strings closed by an empty one: A=1, B=2 and the empty one
     count as two entries. A null block counts none. The count must precede the items, hence two
     walks. */
  for (const wchar_t* entry = block; entry != NULL && *entry != L'\0'; entry += wcslen(entry) + 1) {
    ++entries;
  }
  need(record_section(&record, "environment", entries));
  for (const wchar_t* entry = block; entry != NULL && *entry != L'\0'; entry += wcslen(entry) + 1) {
    need(record_text(&record, entry, wcslen(entry)));
  }
  /* Freed only after the second walk; the record holds copies by then. */
  if (block != NULL) FreeEnvironmentStringsW(block);

  static wchar_t directory[32768];
  const DWORD directory_units = GetCurrentDirectoryW(32768, directory);
  /* On success the result leaves out the NUL and is the exact length; when the buffer is too small
     it is the size needed, hence the upper check. */
  if (directory_units == 0 || directory_units >= 32768) {
    fail("cannot tell its current directory", reason(GetLastError()));
  }
  need(record_section(&record, "directory", 1));
  need(record_text(&record, directory, directory_units));

  struct Bytes input = {0};
  const HANDLE input_handle = GetStdHandle(STD_INPUT_HANDLE);
  /* A program started without standard input may get no handle. That is recorded as a read error
     with an empty input, not treated as a failure to record. */
  const DWORD input_error = input_handle == NULL || input_handle == INVALID_HANDLE_VALUE
                                ? ERROR_INVALID_HANDLE
                                : read_all(input_handle, &input);
  need(record_section(&record, "input", 1));
  need(record_item(&record, input.data, input.size));
  if (input_error != 0) {
    const char* text = reason(input_error);
    need(record_section(&record, "input_error", 1));
    need(record_item(&record, text, strlen(text)));
  }

  struct Bytes folder = {0};
  own_folder(&folder);
  write_record(&folder, &record);

  struct Bytes answer_path = {0};
  const HANDLE answer_file =
      CreateFileW(in_folder(&folder, L"" RECORDER_ANSWER_FILE, &answer_path), GENERIC_READ,
                  FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (answer_file == INVALID_HANDLE_VALUE) {
    /* Taken at once, before another call can replace it. Only a missing file means that there is
       no answer. */
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;
    fail("cannot read its answer", reason(error));
  }
  struct Bytes answer = {0};
  const DWORD answer_error = read_all(answer_file, &answer);
  if (answer_error != 0) fail("cannot read its answer", reason(answer_error));
  CloseHandle(answer_file);
  const char* malformed = carry_out(answer.data, answer.size);
  if (malformed != NULL) fail("cannot answer", malformed);
  return 0;
}
