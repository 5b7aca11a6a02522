#include "platform/system_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace norvo::platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

SystemLogSink& currentSink() {
  static SystemLogSink sink;
  return sink;
}

const char* levelName(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::debug: return "debug";
    case SystemLogLevel::info: return "info";
    case SystemLogLevel::notice: return "notice";
    case SystemLogLevel::error: return "error";
    case SystemLogLevel::fault: return "fault";
  }
  return "?";
}

bool journalPresent() {
  struct stat st {};
  return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

bool sendToJournal(SystemLogLevel level, const std::string& subsystem, const std::string& category,
                   const std::string& text) {
  static const bool present = journalPresent();
  if (!present) return false;
  return sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", systemLogPriority(level),
                         "SYSLOG_IDENTIFIER=%s", subsystem.c_str(), "NORVO_CATEGORY=%s", category.c_str(),
                         nullptr) == 0;
}

}  // namespace

int systemLogPriority(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::debug: return LOG_DEBUG;
    case SystemLogLevel::info: return LOG_INFO;
    case SystemLogLevel::notice: return LOG_NOTICE;
    case SystemLogLevel::error: return LOG_ERR;
    case SystemLogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

SystemLogSink setSystemLogSink(SystemLogSink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

void systemLog(SystemLogLevel level, std::string_view subsystem, std::string_view category, std::string_view text) {
  SystemLogSink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  if (sink) return sink(level, subsystem, category, text);
  const std::string sub(subsystem), cat(category), line(text);
  if (sendToJournal(level, sub, cat, line)) return;
  const std::string out = std::string(levelName(level)) + " " + sub + "/" + cat + ": " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace norvo::platform
