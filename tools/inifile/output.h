// Standard output for the read-only subcommands: fields separated by tabs
// and records ended by newlines, or every field ended by a NUL under --null
// (names and values may hold tabs, but never a NUL or a newline).
#pragma once

namespace inifile_tool {

class Output {
 public:
  explicit Output(bool null_terminated);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void field(const char* text);
  void last_field(const char* text);
  // Flushes; a failed write, reported here, turns `status` into a failure.
  [[nodiscard]] int finish(int status);

 private:
  bool null_terminated_;
};

// "inifile: " and the message, on standard error, as one line.
[[gnu::format(printf, 1, 2)]] void complain(const char* format, ...);
// The same, after "NAME:LINE: ", or "NAME: " when line is 0 (unknown).
[[gnu::format(printf, 3, 4)]] void complain_at(const char* name, long line, const char* format,
                                               ...);

}  // namespace inifile_tool
