// What the process benchmarks share: a fresh, synced copy of the data file
// for every run, one contender run as a child process with its wall time and
// peak resident memory, and the check that a writer really left the value.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

inline bool copy_synced(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 20);
  for (ssize_t got; ok && (got = read(in, buffer.data(), buffer.size())) > 0;) {
    ok = write(out, buffer.data(), static_cast<size_t>(got)) == got;
  }
  ok = ok && fsync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

struct Run {
  double ms = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs argv with its output thrown away and `environment` added, so that no
// contender can reach the host's own configuration files.
inline Run run_child(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  Run run;
  run.ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  run.peak_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The new value must stand in the last section, whatever syntax the tool wrote.
inline bool holds_new_value(const std::string& path, const char* section_header,
                            const char* value) {
  FILE* in = fopen(path.c_str(), "re");
  if (in == nullptr) return false;
  fseek(in, -4096, SEEK_END);
  char tail[8192];
  const size_t got = fread(tail, 1, sizeof tail - 1, in);
  fclose(in);
  tail[got] = '\0';
  const char* section = strstr(tail, section_header);
  return section != nullptr && strstr(section, value) != nullptr;
}

}  // namespace bench
