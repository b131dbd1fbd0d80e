#pragma once

/* What the recorder copy and the contract cases that install it agree on: the two files in the
 * recorder's own folder and their forms. Included by the recorder (C) and by the cases (C++).
 *
 * The record, written by the recorder into RECORDER_RECORD_FILE once it has read its standard
 * input to the end (first as RECORDER_RECORD_FILE ".part", then renamed, so that a record is
 * whole or absent). It begins with the line RECORDER_RECORD_HEADER and holds sections, each a line
 * "NAME COUNT" followed by COUNT items, each "LENGTH:" and that many bytes and a line feed:
 *   argv           the arguments, the program's name first: bytes on POSIX systems; on Windows
 *                  each as the C runtime split the command line, in UTF-16LE
 *   command_line   Windows only: one item, the command line as the system gave it, UTF-16LE
 *   environment    every entry of the environment block, NAME=value, in the block's order
 *   directory      one item, the current directory
 *   input          one item, every byte read from standard input until end-of-file
 *   input_error    present only when reading standard input failed: one item, the reason
 * Windows items are UTF-16LE, so that an unpaired surrogate is kept as it came.
 *
 * The answer, read by the recorder from RECORDER_ANSWER_FILE after it recorded; without one it
 * exits 0 and writes nothing. Steps, carried out in order:
 *   "out LENGTH:" BYTES "\n"   write BYTES to standard output, in one go
 *   "err LENGTH:" BYTES "\n"   the same to standard error
 *   "exit N\n"                 end with exit status N (decimal; on Windows up to 4294967295)
 *   "signal N\n"               POSIX only: raise signal N; should it not end the recorder, exit
 *                              RECORDER_SIGNAL_SURVIVED
 * A recorder that cannot record or read its answer says why on standard error and exits
 * RECORDER_FAILED. */

#define RECORDER_RECORD_FILE "received"
#define RECORDER_ANSWER_FILE "answer"
#define RECORDER_RECORD_HEADER "kerv-recorder 1"
#define RECORDER_FAILED 125
#define RECORDER_SIGNAL_SURVIVED 124
