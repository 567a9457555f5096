/*
 * Writes fields to standard output and messages to standard error. Fields gather in one large
 * stdio buffer, so a failed write may surface late; finish() has to be called last, and its result
 * used as the exit status. complain and complain_at print their prefix and leave the message and
 * newline to say.
 */
#include "output.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"

namespace inifile_tool {

namespace {
// Large writes keep a listing of a big file from costing a system call per line.
constexpr size_t kOutputBufferSize = 64 * 1024;
}  // namespace

// setvbuf has to come before anything is printed to stdout.
Output::Output(bool null_terminated) : null_terminated_(null_terminated) {
  setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize);
}

void Output::field(const char* text) {
  fputs_unlocked(text, stdout);
  putc_unlocked(null_terminated_ ? '\0' : '\t', stdout);
}

void Output::last_field(const char* text) {
  fputs_unlocked(text, stdout);
  putc_unlocked(null_terminated_ ? '\0' : '\n', stdout);
}

int Output::finish(int status) {
  // An earlier write may have failed when the buffer filled, so the stream's lasting error flag is
  // checked besides this flush.
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  complain("standard output: %s", strerror(errno));
  return kFailure;
}

namespace {
void say(const char* format, va_list arguments) {
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
}
}  // namespace

void complain(const char* format, ...) {
  fputs("inifile: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  say(format, arguments);
  va_end(arguments);
}

void complain_at(const char* name, long line, const char* format, ...) {
  if (line > 0) {
    fprintf(stderr, "inifile: %s:%ld: ", name, line);
  } else {
    fprintf(stderr, "inifile: %s: ", name);
  }
  va_list arguments;
  va_start(arguments, format);
  say(format, arguments);
  va_end(arguments);
}

}  // namespace inifile_tool
