// Tests only: a main-thread task run to its end on a manual main queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/main_queue.h"
#include "platform/main_task.h"

namespace norvo::platform::testing {

// Starts `task` and runs the queue until it has ended (a test failure after
// `limit`); its value, or none when it did not end.
template <class T>
std::optional<T> runTask(ManualMainQueue& queue, Task<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto value = std::make_shared<std::optional<T>>();
  startThen<T>(std::move(task), queue, [value](T v) { *value = std::move(v); });
  EXPECT_TRUE(queue.runUntil([&] { return value->has_value(); }, limit)) << "the task did not end";
  return std::move(*value);
}

// The same for a task without a value: whether it ended.
inline bool runTask(ManualMainQueue& queue, Task<void> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto ended = std::make_shared<bool>(false);
  startThen(std::move(task), queue, [ended] { *ended = true; });
  const bool done = queue.runUntil([&] { return *ended; }, limit);
  EXPECT_TRUE(done) << "the task did not end";
  return done;
}

}  // namespace norvo::platform::testing
