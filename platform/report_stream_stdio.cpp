#include "platform/report_stream_stdio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr mode_t kNewLogMode = 0644;

// The log is appended to as root, in a folder that need not be root's. A
// folder others can write could hold a link or a hard link to any file, or a
// FIFO that nobody reads; only a plain file in a folder that no one else can
// change is taken, and anything else leaves the line to standard error.
std::FILE* open_log(const char* folder_path, const char* name) {
  const UniqueFd folder(::open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return nullptr;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return nullptr;

  UniqueFd log(::openat(folder.get(), name,
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        kNewLogMode));
  if (!log.valid() || ::fstat(log.get(), &status) != 0) return nullptr;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return nullptr;
  std::FILE* stream = ::fdopen(log.get(), "a");
  if (stream != nullptr) (void)log.release();
  return stream;
}

}  // namespace

StdioReportStream::StdioReportStream() : StdioReportStream(kReportLogFolder, kReportLogName) {}

StdioReportStream::StdioReportStream(const char* folder, const char* name)
    : stream_(open_log(folder, name)) {
  if (stream_ == nullptr) stream_ = stderr;
}

void StdioReportStream::write(std::string_view bytes) {
  if (stream_ == nullptr) return;
  // A stream that cannot take the line leaves nowhere else to say so.
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  (void)std::fflush(stream_);
}

void StdioReportStream::close_unless_standard_error() {
  if (stream_ == nullptr || stream_ == stderr) return;
  (void)std::fclose(stream_);
  stream_ = nullptr;
}

}  // namespace platform
