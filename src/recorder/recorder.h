#pragma once

/* The recorder's two halves: what every system does the same (the record's form, the answer's
 * steps, in recorder.c) and what each system does its own way (recorder-posix.c,
 * recorder-windows.c: what the program received, its own folder, its streams and its end). */

#include <stdbool.h>
#include <stddef.h>

/* A growable run of bytes, owned by whoever holds it; all zero is empty. */
struct Bytes {
  char* data;
  size_t size;
  size_t capacity;
};

/* False when memory ran out; `to` keeps what it had. */
bool bytes_append(struct Bytes* to, const void* data, size_t size);
void bytes_free(struct Bytes* b);

/* The record's header line, a section's line and one item (protocol.h). False when memory ran
 * out. */
bool record_header(struct Bytes* record);
bool record_section(struct Bytes* record, const char* name, size_t items);
bool record_item(struct Bytes* record, const void* data, size_t size);

enum RecorderStream { RECORDER_OUT, RECORDER_ERR };

/* Writes all of data to the stream; false when the system would not take it all. */
bool platform_write(enum RecorderStream stream, const char* data, size_t size);
/* Ends the process with the status; does not return. */
_Noreturn void platform_exit(unsigned long status);
/* Raises the signal at this process; false where the system has no signals. Returns when the
 * signal did not end the process. */
bool platform_raise(int signal_number);

/* Carries out the answer's steps (protocol.h). Returns only when it has no exit step (the caller
 * exits 0), or with the reason when a step is malformed or failed. */
const char* carry_out(const char* answer, size_t size);

/* Says "kerv-recorder: WHY: DETAIL" on standard error and exits RECORDER_FAILED. */
_Noreturn void fail(const char* why, const char* detail);
