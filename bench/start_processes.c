/* Windows only: starts COUNT runs of a program, one after another (each waited for before the next
 * starts) or all at once (all started, then all waited for), with its standard streams on NUL, and
 * prints "{label}.wall_us {microseconds}" from the first start to the last exit. Under Wine it
 * shows whether process starts overlap: every start goes through the one wineserver.
 *   start_processes LABEL serial|concurrent COUNT PROGRAM
 * Exits 1 when a run could not be started or exited non-zero. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define MAX_COUNT 256

static HANDLE start_one(wchar_t* command_line, HANDLE null_handle) {
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_handle;
  if (!CreateProcessW(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "start_processes: cannot start the program (error %lu)\n", GetLastError());
    return NULL;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

/* Waits for the process and closes its handle; 0 when it exited with 0. */
static int finish_one(HANDLE process) {
  DWORD code = 1;
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 5 || (strcmp(argv[2], "serial") != 0 && strcmp(argv[2], "concurrent") != 0)) {
    fprintf(stderr, "usage: start_processes LABEL serial|concurrent COUNT PROGRAM\n");
    return 2;
  }
  const int concurrent = strcmp(argv[2], "concurrent") == 0;
  const int count = atoi(argv[3]);
  if (count < 1 || count > MAX_COUNT) {
    fprintf(stderr, "start_processes: COUNT must be 1 to %d\n", MAX_COUNT);
    return 2;
  }
  /* The program's path, quoted, as the command line CreateProcessW may write into. */
  wchar_t command_line[MAX_PATH + 3];
  wchar_t program[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, argv[4], -1, program, MAX_PATH) == 0) {
    fprintf(stderr, "start_processes: program path too long\n");
    return 2;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE null_handle =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, NULL);
  if (null_handle == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "start_processes: cannot open NUL (error %lu)\n", GetLastError());
    return 1;
  }

  static HANDLE processes[MAX_COUNT];
  int failed = 0;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    swprintf(command_line, MAX_PATH + 3, L"\"%ls\"", program);
    processes[i] = start_one(command_line, null_handle);
    if (processes[i] == NULL) {
      failed = 1;
    } else if (!concurrent) {
      failed |= finish_one(processes[i]);
    }
  }
  if (concurrent) {
    for (int i = 0; i < count; ++i) {
      if (processes[i] != NULL) failed |= finish_one(processes[i]);
    }
  }
  QueryPerformanceCounter(&end);
  CloseHandle(null_handle);
  printf("%s.wall_us %.1f\n", argv[1],
         (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart);
  return failed;
}
