/*
 * Runs the tool in a forked child and collects its output through files in the scratch directory.
 * run_tool sets up the input and the argument array before the fork; the child only redirects its
 * descriptors and executes, while the parent feeds the pipe, waits, reads the files back and
 * removes them. The file names are fixed, so two runs at once need separate scratch directories.
 */
#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "writer_test_support.h"

namespace tool_test {

namespace {

void write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // the tool stopped reading, which is its right
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

Result run_tool(const std::vector<std::string>& arguments, Input input,
                const std::string& input_bytes, const std::string& scratch) {
  // Output goes to files, so the tool never waits on us while we feed it.
  const std::string out_path = scratch + "/.stdout", err_path = scratch + "/.stderr";
  const std::string in_path = scratch + "/.stdin";
  if (input == Input::file) writer_test::write_file(in_path, input_bytes);
  int feed[2] = {-1, -1};
  // Close-on-exec keeps the tool from inheriting the write end, which would hold its own input
  // open and hide the end of file.
  if (input == Input::pipe && pipe2(feed, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(INIFILE_TOOL));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int in = input == Input::pipe   ? feed[0]
                   : input == Input::file ? open(in_path.c_str(), O_RDONLY)
                                          : open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (input == Input::pipe) {
    close(feed[0]);
    // A tool that exits early makes the write fail with EPIPE instead of killing the test process.
    const auto old = signal(SIGPIPE, SIG_IGN);
    write_all(feed[1], input_bytes);
    signal(SIGPIPE, old);
    // The tool sees end of file only now, so this has to come before the wait.
    close(feed[1]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Result result;
  // A tool killed by SIGABRT, signal 6, gives 134.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = writer_test::read_file(out_path);
  result.err = writer_test::read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  unlink(in_path.c_str());
  return result;
}

}  // namespace tool_test
