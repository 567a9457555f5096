// How a work stage ended, as the run flow and every stage see it. It lives
// below both so that a stage never includes the run flow that calls it.
#pragma once

namespace outcome {

// A stage that fails has written its own outcome line already.
enum class StageResult { succeeded, failed };

}  // namespace outcome
