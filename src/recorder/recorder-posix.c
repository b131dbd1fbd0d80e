/* The recorder on POSIX systems: its arguments and environment as bytes, its folder from
 * /proc/self/exe (else from the path it was started by), raw writes to its descriptors, and an end
 * by exit or by a signal. */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h> /* rename */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "recorder/protocol.h"
#include "recorder/recorder.h"

/* Gathers what the program received into one buffer, publishes it beside the program, then carries
   out the answer. main adds the sections in a fixed order and reads standard input to its end
   before any file is written, so whoever keeps that input open also holds back the record. The
   record is renamed into place before the answer is opened, so a malformed answer still leaves a
   whole record. Failures go through fail, which does not return, so the code after each check can
   take its success for granted. The platform_ functions serve carry_out and fail in recorder.c. */
extern char** environ;

bool platform_write(enum RecorderStream stream, const char* data, size_t size) {
  const int fd = stream == RECORDER_OUT ? STDOUT_FILENO : STDERR_FILENO;
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    /* A signal that arrives before any byte is taken is no failure, so the same bytes are tried
       again. */
    if (wrote < 0 && errno == EINTR) continue;
    /* Taking nothing counts as failure too, else the loop could spin without end. */
    if (wrote <= 0) return false;
    data += wrote;
    size -= (size_t)wrote;
  }
  return true;
}

/* A parent sees only the low eight bits: 256 ends as 0 and 300 as 44. _exit flushes no stdio
   buffers, which loses nothing here because output goes through write. */
void platform_exit(unsigned long status) { _exit((int)(status & 0xFF)); }

bool platform_raise(int signal_number) {
  /* The result is dropped: a signal that is ignored, blocked or refused comes back here, and true
     then leads carry_out to RECORDER_SIGNAL_SURVIVED. */
  raise(signal_number);
  return true;
}

static void need(bool done) {
  if (!done) fail("cannot record", "out of memory");
}

/* Reads the descriptor to its end into `into`; the errno of a failed read, else 0. */
static int read_all(int fd, struct Bytes* into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      /* What was read before the failure stays in `into`, so main can record it beside the reason. */
      return errno;
    }
    need(bytes_append(into, buffer, (size_t)got));
  }
}

static void current_directory(struct Bytes* into) {
  /* ERANGE alone means the buffer was too small, so only then is the size doubled: 4096, 8192 and
     so on. */
  for (size_t size = 4096;; size *= 2) {
    char* buffer = malloc(size);
    if (buffer == NULL) fail("cannot record", "out of memory");
    if (getcwd(buffer, size) != NULL) {
      need(bytes_append(into, buffer, strlen(buffer)));
      free(buffer);
      return;
    }
    /* Kept before free, which may change errno. */
    const int error = errno;
    free(buffer);
    if (error != ERANGE) fail("cannot tell its current directory", strerror(error));
  }
}

/* The folder of this program's file, with a separator at its end. */
static void own_folder(const char* argv0, struct Bytes* folder) {
  char path[PATH_MAX + 1];
  const ssize_t got = readlink("/proc/self/exe", path, PATH_MAX);
  if (got > 0) {
    /* readlink adds no NUL, so its result is the only length. The loop at the end then cuts the
       file name: /opt/x/rec becomes /opt/x/. */
    need(bytes_append(folder, path, (size_t)got));
  } else if (argv0 != NULL && strchr(argv0, '/') != NULL) {
    /* A relative path serves as well, because the current directory is not changed in between. A
       bare name came from a PATH search and tells no folder. */
    need(bytes_append(folder, argv0, strlen(argv0)));
  } else {
    fail("cannot tell its own folder", "no /proc/self/exe and no path in its name");
  }
  while (folder->size > 0 && folder->data[folder->size - 1] != '/') --folder->size;
}

/* folder and name, NUL-ended, in `path`. */
static void in_folder(const struct Bytes* folder, const char* name, struct Bytes* path) {
  path->size = 0;
  /* The extra byte copies the name's NUL, which open and rename need; folder itself has none. */
  need(bytes_append(path, folder->data, folder->size) &&
       bytes_append(path, name, strlen(name) + 1));
}

static void write_record(const struct Bytes* folder, const struct Bytes* record) {
  struct Bytes part = {0};
  struct Bytes whole = {0};
  in_folder(folder, RECORDER_RECORD_FILE ".part", &part);
  in_folder(folder, RECORDER_RECORD_FILE, &whole);
  /* O_TRUNC drops what an interrupted earlier run may have left under this name. */
  const int fd = open(part.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write its record", strerror(errno));
  const char* at = record->data;
  size_t left = record->size;
  while (left > 0) {
    const ssize_t wrote = write(fd, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail("cannot write its record", strerror(errno));
    at += wrote;
    left -= (size_t)wrote;
  }
  /* close comes first because it can still report a failed write, and then the rename is skipped
     and an earlier record stays. Both names lie in one folder, so the rename replaces the record
     in a single step. */
  if (close(fd) != 0 || rename(part.data, whole.data) != 0) {
    fail("cannot write its record", strerror(errno));
  }
  bytes_free(&part);
  bytes_free(&whole);
}

int main(int argc, char** argv) {
  struct Bytes record = {0};
  need(record_header(&record));

  need(record_section(&record, "argv", (size_t)argc));
  for (int i = 0; i < argc; ++i) need(record_item(&record, argv[i], strlen(argv[i])));

  /* A section's line gives its count before the items, so the entries are counted in a walk of
     their own. */
  size_t entries = 0;
  while (environ != NULL && environ[entries] != NULL) ++entries;
  need(record_section(&record, "environment", entries));
  for (size_t i = 0; i < entries; ++i) need(record_item(&record, environ[i], strlen(environ[i])));

  struct Bytes directory = {0};
  current_directory(&directory);
  need(record_section(&record, "directory", 1));
  need(record_item(&record, directory.data, directory.size));

  struct Bytes input = {0};
  const int input_error = read_all(STDIN_FILENO, &input);
  need(record_section(&record, "input", 1));
  /* With no input, data is null and size 0, and the item is just "0:" and a line feed. */
  need(record_item(&record, input.data, input.size));
  if (input_error != 0) {
    const char* reason = strerror(input_error);
    need(record_section(&record, "input_error", 1));
    need(record_item(&record, reason, strlen(reason)));
  }

  struct Bytes folder = {0};
  own_folder(argc > 0 ? argv[0] : NULL, &folder);
  write_record(&folder, &record);

  struct Bytes answer_path = {0};
  in_folder(&folder, RECORDER_ANSWER_FILE, &answer_path);
  const int answer_fd = open(answer_path.data, O_RDONLY | O_CLOEXEC);
  if (answer_fd < 0) {
    if (errno == ENOENT) return 0;
    fail("cannot read its answer", strerror(errno));
  }
  struct Bytes answer = {0};
  const int answer_error = read_all(answer_fd, &answer);
  if (answer_error != 0) fail("cannot read its answer", strerror(answer_error));
  close(answer_fd);
  const char* malformed = carry_out(answer.data, answer.size);
  if (malformed != NULL) fail("cannot answer", malformed);
  return 0;
}
