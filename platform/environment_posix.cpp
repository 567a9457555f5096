/*
 * Tells whether an environment variable is set, and gives two signals fixed dispositions whatever
 * the starting process left in place.
 */
#include <signal.h>

#include <cstdlib>

#include "platform/environment.h"

namespace platform {

bool environment_has(const char* name) { return std::getenv(name) != nullptr; }

void reset_inherited_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  (void)sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
