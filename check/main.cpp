// zephrane-odbc-check: tells what of the Halvoren Zephrane ODBC drivers is
// installed, and what is broken. Read-only, and safe to run as root over
// files other accounts control: it reads the configuration files itself and
// never loads a driver manager or a driver library.
#include <cstdio>

#include "check/command_line.h"
#include "check/decide.h"
#include "check/inspect.h"
#include "check/report.h"

namespace {

constexpr int kUsageError = 2;

bool write_all(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const check::CommandLine line = check::parse_command_line(argc, argv);
  switch (line.request) {
    case check::Request::usage_error:
      std::fprintf(stderr, "zephrane-odbc-check: %s\n%s", line.error.c_str(), check::usage_text());
      return kUsageError;
    case check::Request::help: return write_all(stdout, check::usage_text()) ? 0 : 1;
    case check::Request::version:
      return write_all(stdout, "zephrane-odbc-check " ZEPHRANE_VERSION "\n") ? 0 : 1;
    case check::Request::check: break;
  }
  check::Inspection inspection;
  check::inspect({line.destination, line.all_accounts}, inspection);
  const std::vector<check::Finding> findings = check::decide(inspection);
  const std::string report = line.json ? check::json_report(inspection, findings)
                                       : check::text_report(inspection, findings);
  if (!write_all(stdout, report)) {
    std::fprintf(stderr, "zephrane-odbc-check: cannot write the report\n");
    return check::kProblemsFound;
  }
  return check::exit_status(findings);
}
