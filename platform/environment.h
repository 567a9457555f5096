// What the process inherits from whoever started it: its environment
// variables and its signal dispositions.
#pragma once

namespace platform {

// True when the variable is present in the environment, even with an empty value.
bool environment_has(const char* name);

// Undoes two dispositions a caller may hand down that would break the run.
// An ignored SIGCHLD lets the kernel reap children on its own, so waiting
// for one can no longer tell how it ended; SIGCHLD gets its default action.
// A default SIGPIPE kills the process at its outcome line when standard
// error is a closed pipe; SIGPIPE is ignored, so such a write just fails.
// Call it first thing in main, before any child is started. An ignored
// disposition survives exec: whoever starts another program gives that
// program SIGPIPE's default action back in the child.
void reset_inherited_signals();

}  // namespace platform
