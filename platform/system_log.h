// The system log: lines with a level, under a subsystem and a category, as
// the desktop's log keeps them.
//
// Lines go to journald (sd_journal_send) when its socket is there, else to
// standard error as "<level> <subsystem>/<category>: <text>". Tests install a
// sink that takes every line instead. Secrets never go into a line.
#pragma once

#include <functional>
#include <string_view>

namespace norvo::platform {

// From the least to the most serious; `notice` is the level of a line that
// names none ("default").
enum class SystemLogLevel { debug, info, notice, error, fault };

using SystemLogSink = std::function<void(SystemLogLevel, std::string_view subsystem, std::string_view category,
                                         std::string_view text)>;

void systemLog(SystemLogLevel level, std::string_view subsystem, std::string_view category, std::string_view text);

// Replaces the sink (empty restores journald or standard error) and gives
// back the previous one.
SystemLogSink setSystemLogSink(SystemLogSink sink);

// The syslog priority a level is written with.
int systemLogPriority(SystemLogLevel level);

}  // namespace norvo::platform
