#include "platform/system_log_syslog.h"

#include <syslog.h>
#include <unistd.h>

namespace platform {

unsigned run_user_id() { return ::geteuid(); }

// LOG_NDELAY: the socket is opened now, before any rights are dropped or
// children made; the pid in each record tells one run from another.
SyslogSystemLog::SyslogSystemLog(const char* identifier) {
  ::openlog(identifier, LOG_PID | LOG_NDELAY, LOG_USER);
}

SyslogSystemLog::~SyslogSystemLog() { ::closelog(); }

void SyslogSystemLog::record(LogTopic topic, std::string_view line) {
  const int priority =
      topic == LogTopic::rights ? (LOG_AUTHPRIV | LOG_NOTICE) : (LOG_USER | LOG_INFO);
  ::syslog(priority, "%.*s", int(line.size()), line.data());
}

}  // namespace platform
