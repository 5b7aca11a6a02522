// The process's diagnostic log: a level, a category and a line of text.
//
// Lines go to standard error unless a sink is installed (the core forwards
// them to the app; tests capture them). Secrets never go into a log line.
#pragma once

#include <functional>
#include <string_view>

namespace norvo::base {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

using LogSink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;

// Replaces the sink; an empty sink restores standard error. Returns the previous one.
LogSink setLogSink(LogSink sink);
void log(LogLevel level, std::string_view category, std::string_view message);

}  // namespace norvo::base
