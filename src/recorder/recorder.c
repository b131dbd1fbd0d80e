/* What the recorder does the same on every system: the record's form and the answer's steps. */

#include "recorder/recorder.h"

#include <stdlib.h>
#include <string.h>

#include "recorder/protocol.h"

/* Holds the growing buffer, builds the record in it and interprets the answer, reaching the system
   only through the platform_ functions. The append helpers are chained with &&, so the first
   failed allocation stops the chain and may leave half a line behind, which is why callers give up
   on false. bytes_append doubles from 4096, so 5000 bytes into an empty buffer reserve 8192;
   growing may move the block, so data must not point into `to`. carry_out walks the answer once
   between two pointers and needs no NUL at its end. */
bool bytes_append(struct Bytes* to, const void* data, size_t size) {
  if (size == 0) return true;
  if (to->size + size > to->capacity) {
    size_t capacity = to->capacity == 0 ? 4096 : to->capacity;
    while (capacity < to->size + size) capacity *= 2;
    char* grown = realloc(to->data, capacity);
    if (grown == NULL) return false;
    to->data = grown;
    to->capacity = capacity;
  }
  memcpy(to->data + to->size, data, size);
  to->size += size;
  return true;
}

/* Back to all zero, so the same struct can be filled or freed again. */
void bytes_free(struct Bytes* b) {
  free(b->data);
  b->data = NULL;
  b->size = b->capacity = 0;
}

static bool append_text(struct Bytes* to, const char* text) {
  return bytes_append(to, text, strlen(text));
}

/* Digits are filled in from the end: 305 stores 5, 0, 3 backwards and appends the last three
   bytes. The do loop gives "0" for zero, and 24 places hold the 20 digits of a 64-bit size. */
static bool append_number(struct Bytes* to, size_t number) {
  char digits[24];
  size_t at = sizeof digits;
  do {
    digits[--at] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  return bytes_append(to, digits + at, sizeof digits - at);
}

bool record_header(struct Bytes* record) {
  return append_text(record, RECORDER_RECORD_HEADER "\n");
}

bool record_section(struct Bytes* record, const char* name, size_t items) {
  return append_text(record, name) && append_text(record, " ") && append_number(record, items) &&
         append_text(record, "\n");
}

/* The length in front lets an item hold line feeds and NULs: "ab" becomes "2:ab" and a line feed. */
bool record_item(struct Bytes* record, const void* data, size_t size) {
  return append_number(record, size) && append_text(record, ":") &&
         bytes_append(record, data, size) && append_text(record, "\n");
}

/* The decimal number at *at, up to the byte `end_with`, which is passed over. */
static bool read_number(const char** at, const char* end, char end_with, unsigned long* number) {
  unsigned long value = 0;
  const char* p = *at;
  if (p == end || *p < '0' || *p > '9') return false;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    const unsigned long digit = (unsigned long)(*p - '0');
    /* Checked before multiplying, so value cannot pass 4294967295: after 429496729 a 5 is accepted
       and a 6 refused. */
    if (value > (0xFFFFFFFFUL - digit) / 10) return false;
    value = value * 10 + digit;
  }
  /* *at and *number are set only past this check, so a refused number leaves both as they were. */
  if (p == end || *p != end_with) return false;
  *at = p + 1;
  *number = value;
  return true;
}

static bool starts_with(const char* at, const char* end, const char* word) {
  const size_t length = strlen(word);
  /* The length comes first, so memcmp does not read beyond a short remainder. */
  return (size_t)(end - at) >= length && memcmp(at, word, length) == 0;
}

/* Steps are carried out as they are read, so writes ahead of a malformed step have already
   happened. */
const char* carry_out(const char* answer, size_t size) {
  const char* at = answer;
  const char* const end = answer + size;
  while (at != end) {
    unsigned long number = 0;
    if (starts_with(at, end, "out ") || starts_with(at, end, "err ")) {
      const enum RecorderStream stream = *at == 'o' ? RECORDER_OUT : RECORDER_ERR;
      at += 4;
      /* The length must be checked before at[number] is read. For "out 3:abc" and a line feed,
         `at` stands on a, at[3] is the line feed, and the step ends 4 bytes on. */
      if (!read_number(&at, end, ':', &number) || (size_t)(end - at) < number + 1 ||
          at[number] != '\n') {
        return "a write step of the answer is malformed";
      }
      if (!platform_write(stream, at, number)) return "a write step failed";
      at += number + 1;
    } else if (starts_with(at, end, "exit ")) {
      at += 5;
      if (!read_number(&at, end, '\n', &number)) return "the exit step of the answer is malformed";
      platform_exit(number);
    } else if (starts_with(at, end, "signal ")) {
      at += 7;
      /* The limit also keeps the cast to int in range. */
      if (!read_number(&at, end, '\n', &number) || number > 64) {
        return "the signal step of the answer is malformed";
      }
      if (!platform_raise((int)number)) return "this system has no signals";
      platform_exit(RECORDER_SIGNAL_SURVIVED);
    } else {
      return "the answer holds a step of no known kind";
    }
  }
  return NULL;
}

/* The line is built whole before it is written. If memory runs out for it, nothing is said, but
   the exit status still tells of the failure. */
void fail(const char* why, const char* detail) {
  struct Bytes line = {0};
  if (append_text(&line, "kerv-recorder: ") && append_text(&line, why) &&
      append_text(&line, ": ") && append_text(&line, detail) && append_text(&line, "\n")) {
    platform_write(RECORDER_ERR, line.data, line.size);
  }
  bytes_free(&line);
  platform_exit(RECORDER_FAILED);
}
