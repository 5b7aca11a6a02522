#include "desks/sidebar_rows.h"

#include <utf8proc.h>

#include "hosts/text.h"

namespace norvo::desks {

namespace {

constexpr std::array<PageInfo, 9> kPages{{
    {SidebarDestination::kHosts, "hosts", "Hosts", "server.rack", "Connections"},
    {SidebarDestination::kRunning, "running", "Running", "circle.fill", "Connections"},
    {SidebarDestination::kFiles, "files", "SFTP", "arrow.up.arrow.down", "Connections"},
    {SidebarDestination::kForwarding, "forwarding", "Port Forwarding", "arrow.left.arrow.right", "Connections"},
    {SidebarDestination::kSnippets, "snippets", "Snippets", "curlybraces", "Library"},
    {SidebarDestination::kKeys, "keys", "Keys", "key", "Library"},
    {SidebarDestination::kKnownHosts, "knownHosts", "Known Hosts", "checkmark.shield", "Library"},
    {SidebarDestination::kHistory, "history", "History", "clock.arrow.circlepath", "Library"},
    {SidebarDestination::kHelp, "help", "Help", "questionmark.circle", ""},
}};

// The first code point of `word`, upper-cased, as UTF-8.
std::string firstUpper(std::string_view word) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                                  static_cast<utf8proc_ssize_t>(word.size()), &c);
  if (n <= 0) return std::string(word.substr(0, 1));
  utf8proc_uint8_t out[4];
  const auto written = utf8proc_encode_char(utf8proc_toupper(c), out);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(written));
}

}  // namespace

const std::array<PageInfo, 9>& pageInfos() { return kPages; }

const PageInfo& pageInfo(SidebarDestination page) { return kPages[static_cast<std::size_t>(page)]; }

std::string deviceInitials(std::string_view name) {
  std::string initials;
  int taken = 0;
  std::size_t at = 0;
  while (taken < 2 && at < name.size()) {
    const auto start = name.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(name.find(' ', start), name.size());
    initials += firstUpper(name.substr(start, end - start));
    ++taken;
    at = end;
  }
  return initials;
}

SyncLine syncLine(const connect::AppSync* sync, bool enabled, std::chrono::system_clock::time_point now) {
  using Kind = connect::SyncPhase::Kind;
  const connect::CloudSync* cloud = sync != nullptr ? sync->cloud() : nullptr;
  if (cloud == nullptr || !enabled) return {"icloud.slash", "Sync is off", SyncLine::Tone::kQuiet};
  const connect::SyncPhase phase = cloud->phase();
  switch (phase.kind) {
    case Kind::kOff: return {"icloud.slash", "Sync is off", SyncLine::Tone::kQuiet};
    case Kind::kNoAccount: return {"icloud.slash", "Not signed in", SyncLine::Tone::kWarning};
    case Kind::kWorking: return {"arrow.triangle.2.circlepath.icloud", "Syncing…", SyncLine::Tone::kQuiet};
    case Kind::kUpToDate:
      if (auto last = cloud->lastSynced())
        return {"checkmark.icloud", "Synced " + shortRelativeDate(*last, now), SyncLine::Tone::kQuiet};
      return {"checkmark.icloud", "Up to date", SyncLine::Tone::kQuiet};
    case Kind::kProblem: return {"exclamationmark.icloud", phase.message, SyncLine::Tone::kProblem};
  }
  return {"icloud.slash", "Sync is off", SyncLine::Tone::kQuiet};
}

std::string shortRelativeDate(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ago = duration_cast<seconds>(now - then).count();
  if (ago < 60) return "now";
  const auto plural = [](long long n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many) + " ago";
  };
  if (ago < 3600) return plural(ago / 60, "min.", "min.");
  if (ago < 86400) return plural(ago / 3600, "hr.", "hr.");
  const long long days = ago / 86400;
  if (days == 1) return "yesterday";
  if (days < 7) return plural(days, "day", "days");
  if (days < 31) return plural(days / 7, "wk.", "wk.");
  if (days < 365) return plural(days / 30, "mo.", "mo.");
  return plural(days / 365, "yr.", "yr.");
}

}  // namespace norvo::desks
