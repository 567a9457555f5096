// The system log through syslog(3): the program's name as the identifier, so
// `journalctl -t zephrane-odbc-setup` shows one program's records; LOG_USER
// for the run's work and LOG_AUTHPRIV for rights and why they were refused.
#pragma once

#include "platform/system_log.h"

namespace platform {

class SyslogSystemLog final : public SystemLog {
 public:
  // `identifier` must outlive the object: syslog keeps the pointer.
  explicit SyslogSystemLog(const char* identifier);
  ~SyslogSystemLog() override;
  SyslogSystemLog(const SyslogSystemLog&) = delete;
  SyslogSystemLog& operator=(const SyslogSystemLog&) = delete;

  void record(LogTopic topic, std::string_view line) override;
};

}  // namespace platform
