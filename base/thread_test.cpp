#include "base/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/testing/without_threads.h"

namespace norvo::base {
namespace {

namespace fs = std::filesystem;

// Test code may make its threads as it likes; shipped code may not.
bool testOnly(const fs::path& path) {
  const std::string p = path.generic_string();
  const std::string name = path.filename().string();
  return name.ends_with("_test.cpp") || name.ends_with("_fuzz.cpp") || name.find("test_support") != std::string::npos ||
         p.find("/testing/") != std::string::npos || p.find("/testhelper/") != std::string::npos ||
         p.find("/core/e2e/") != std::string::npos;
}

// Every thread the core and the engine make goes through base/thread.h, so
// that a refusal is an error where it happens and never an abort.
TEST(ThreadRule, CoreAndEngineMakeNoThreadOutsideBase) {
  // A thread type or std::async, but not std::thread::id or std::this_thread.
  const std::regex plain(R"(std::(thread|jthread)\b(?!::)|std::async\b)");
  std::string found;
  for (const char* area : {"core", "engine"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(NORVO_SOURCE_DIR) / area)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || testOnly(entry.path())) continue;
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        const auto comment = line.find("//");
        if (std::regex_search(comment == std::string::npos ? line : line.substr(0, comment), plain))
          found += fs::relative(entry.path(), NORVO_SOURCE_DIR).string() + ":" + std::to_string(number) + ": " +
                   line + "\n";
      }
    }
  }
  EXPECT_EQ(found, "") << "make these threads with base::Thread::start or base::startThread";
}

// Where no thread can be had, both ways of making one answer an error.
TEST(Thread, ARefusedThreadIsAnErrorAndTheProcessGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user the limit holds for";
  EXPECT_EQ(testing::withoutThreads([] {
              auto joinable = Thread::start([] {});
              auto detached = startThread([] {});
              return !joinable && !detached && joinable.error().text().starts_with("cannot start a thread: ");
            }),
            0);
}

TEST(Thread, RunsAndJoins) {
  int ran = 0;
  auto thread = Thread::start([&] { ran = 7; });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(ran, 7);
  auto stoppable = Thread::startStoppable([](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  ASSERT_TRUE(stoppable);
  stoppable->requestStop();
  stoppable->join();
}

}  // namespace
}  // namespace norvo::base
