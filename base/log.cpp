/*
 * Hands each log line to the installed sink, or writes it to standard error when there is none;
 * one mutex guards the sink slot.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace norvo::base {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "?";
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  LogSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

void log(LogLevel level, std::string_view category, std::string_view message) {
  LogSink sink;
  {
    // The copy lets the sink run unlocked, so it may itself log without deadlock; a sink just
    // replaced may still get a call already under way.
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(level, category, message);
    return;
  }
  std::string line = std::string(levelName(level)) + " " + std::string(category) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace norvo::base
