// The sidebar's plain texts: device initials, the sync line of every phase
// and the short relative dates it uses.
#include "desks/sidebar_rows.h"

#include <gtest/gtest.h>

#include "connect/testing/scripted_sync.h"

namespace norvo::desks {
namespace {

using namespace std::chrono_literals;
using Tone = SyncLine::Tone;
using Kind = connect::SyncPhase::Kind;

// A phase for a table of cases. Made by a call rather than braced in place:
// g++ 12 at -O3 takes the message of a phase braced inside an array element
// for uninitialised when the element is destroyed.
connect::SyncPhase syncPhase(connect::SyncPhase::Kind kind, std::string message = {}) {
  return {kind, std::move(message)};
}

TEST(SidebarRows, DeviceInitials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"studio", "S"},        {"Ana's laptop", "AL"}, {"  two   spaced words here ", "TS"},
      {"", ""},               {"   ", ""},            {"élan vital", "ÉV"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(deviceInitials(name), want) << name;
}

TEST(SidebarRows, SyncLineForEachPhase) {
  const auto now = std::chrono::system_clock::now();
  connect::testing::ScriptedSync sync;
  auto& cloud = sync.scriptedCloud();
  const SyncLine off{"icloud.slash", "Sync is off", Tone::kQuiet};
  EXPECT_EQ(syncLine(nullptr, true, now), off);
  cloud.set({Kind::kWorking, {}});
  EXPECT_EQ(syncLine(&sync, false, now), off) << "the setting off wins over the phase";
  sync.hasCloud = false;
  EXPECT_EQ(syncLine(&sync, true, now), off);
  sync.hasCloud = true;
  struct Case {
    connect::SyncPhase phase;
    std::optional<std::chrono::system_clock::time_point> last;
    SyncLine want;
  };
  const std::vector<Case> cases = {
      {syncPhase(Kind::kOff), std::nullopt, off},
      {syncPhase(Kind::kNoAccount), std::nullopt, {"icloud.slash", "Not signed in", Tone::kWarning}},
      {syncPhase(Kind::kWorking), std::nullopt, {"arrow.triangle.2.circlepath.icloud", "Syncing…", Tone::kQuiet}},
      {syncPhase(Kind::kUpToDate), std::nullopt, {"checkmark.icloud", "Up to date", Tone::kQuiet}},
      {syncPhase(Kind::kUpToDate), now - 5min, {"checkmark.icloud", "Synced 5 min. ago", Tone::kQuiet}},
      {syncPhase(Kind::kProblem, "The account is full"), std::nullopt,
       {"exclamationmark.icloud", "The account is full", Tone::kProblem}},
  };
  for (const auto& c : cases) {
    cloud.set(c.phase, c.last);
    EXPECT_EQ(syncLine(&sync, true, now), c.want) << c.want.text;
  }
}

TEST(SidebarRows, ShortRelativeDates) {
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
      {0s, "now"},       {59s, "now"},           {60s, "1 min. ago"},      {3599s, "59 min. ago"},
      {2h, "2 hr. ago"}, {25h, "yesterday"},     {72h, "3 days ago"},     {24h * 15, "2 wk. ago"},
      {24h * 90, "3 mo. ago"}, {24h * 800, "2 yr. ago"}, {-10s, "now"},
  };
  for (const auto& [ago, want] : cases) EXPECT_EQ(shortRelativeDate(now - ago, now), want) << ago.count();
}

TEST(SidebarRows, PagesInOrderWithTheirSections) {
  std::string text;
  for (const auto& p : pageInfos()) text += std::string(p.name) + ":" + std::string(p.section) + " ";
  EXPECT_EQ(text,
            "hosts:Connections running:Connections files:Connections forwarding:Connections snippets:Library "
            "keys:Library knownHosts:Library history:Library help: ");
  EXPECT_EQ(pageInfo(SidebarDestination::kFiles).title, "SFTP");
}

}  // namespace
}  // namespace norvo::desks
