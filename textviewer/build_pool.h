// The small pool of threads that renders viewer text away from the main
// thread, shared by every viewer of the process.
#pragma once

#include <functional>

namespace norvo::textviewer {

// Where a model runs its renderings: the build pool in the app, a runner of
// the test's own in tests.
using BuildRunner = std::function<void(std::function<void()>)>;

// Runs `job` on one of the pool's threads, in the order jobs were given
// per thread. When the system gives the pool no thread at all, the job runs
// at once on the caller's thread, so no rendering is lost.
void runOnBuildPool(std::function<void()> job);

}  // namespace norvo::textviewer
