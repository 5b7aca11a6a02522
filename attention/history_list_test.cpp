/*
 * Checks duration texts, the filtering, searching and host keying of records, and the day cuts
 * with their headings. The fixture plays the host book with one saved host, which a flag can
 * remove, and builds records with fixed times. The day test sets the process's time zone before it
 * makes any local time, since the calendar functions read it, and puts the former one back at its
 * end.
 */
#include "attention/history_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;

TEST(HistoryList, DurationTexts) {
  // Covers both sides of each threshold, such as 999 and 1000. Hours have no larger unit above
  // them, so 90,000,000 ms is 25 h.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 ms"},          {999, "999 ms"},        {1000, "1.0 s"},        {1260, "1.3 s"},
      {59'999, "60.0 s"},   {60'000, "1 m 0 s"},    {3'599'999, "59 m 59 s"}, {3'600'000, "1 h 0 m"},
      {90'000'000, "25 h 0 m"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(durationText(ms), text) << ms;
  EXPECT_EQ(durationText(std::nullopt), "");
}

class HistoryListTest : public ::testing::Test {
 protected:
  HistoryListTest() {
    box_.id = hosts::Uuid::random();
    box_.label = "Build box";
    box_.address = "build.example";
    // The lookups read removed_ when called, so a test can take the host out of the book after its
    // records were made.
    lookup_.byID = [this](const hosts::Uuid& id) -> std::optional<hosts::SavedHost> {
      if (id == box_.id && !removed_) return box_;
      return std::nullopt;
    };
    lookup_.byText = [this](std::string_view text) -> std::optional<hosts::SavedHost> {
      if (text == "build.example" && !removed_) return box_;
      return std::nullopt;
    };
  }
  CommandRecord record(std::string command, std::optional<int> code, std::string host,
                       std::optional<hosts::Uuid> hostID, std::string folder = "~") {
    CommandRecord r;
    r.id = hosts::Uuid::random();
    r.command = std::move(command);
    r.exitCode = code;
    r.host = std::move(host);
    r.hostID = hostID;
    r.folder = std::move(folder);
    // One minute apart by the number of records already pushed, so push order is also time order;
    // records built without pushing share one time.
    r.finished = HistoryClock::from_time_t(1'800'000'000) + std::chrono::minutes(records_.size());
    return r;
  }
  std::vector<std::string> commands(const HistoryFilter& filter, std::string_view search) const {
    std::vector<std::string> out;
    for (const CommandRecord* r : shown(records_, filter, search, lookup_)) out.push_back(r->command);
    return out;
  }

  hosts::SavedHost box_;
  bool removed_ = false;
  HistoryHostLookup lookup_;
  std::vector<CommandRecord> records_;
};

TEST_F(HistoryListTest, FiltersSearchesAndKeysHosts) {
  // Pushed oldest first, as shown and hostChoices expect. The exit codes (0, none, 1, 2) and hosts
  // differ so that each filter below picks another subset.
  records_.push_back(record("make", 0, "this computer", std::nullopt, "~/src/app"));
  records_.push_back(record("ls", std::nullopt, "Build box", box_.id));
  records_.push_back(record("false", 1, "this computer", std::nullopt));
  records_.push_back(record("grep Éclair", 2, "old.example", std::nullopt, "/tmp"));

  using K = HistoryFilter::Kind;
  const HistoryFilter all{}, failedOnly{K::kFailed, ""}, box{K::kHost, "id:" + box_.id.text()},
      here{K::kHost, "place:this computer"}, gone{K::kHost, "place:gone"};
  struct Case {
    HistoryFilter filter;
    std::string search;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {all, "", {"grep Éclair", "false", "ls", "make"}},
      {all, "  \t ", {"grep Éclair", "false", "ls", "make"}},  // spaces filter nothing
      {all, "SRC", {"make"}},                                    // the folder, any case
      {all, " éCLAIR ", {"grep Éclair"}},
      {all, "nothing", {}},
      {failedOnly, "", {"grep Éclair", "false"}},  // no exit code and 0 left out
      {box, "", {"ls"}},
      {here, "", {"false", "make"}},
      {gone, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.hostKey + "/" + c.search);
    EXPECT_EQ(commands(c.filter, c.search), c.want);
  }
  // Newest first, each host once.
  EXPECT_EQ(hostChoices(records_, lookup_),
            (std::vector<HistoryHost>{{"place:old.example", "old.example"},
                                      {"place:this computer", "this computer"},
                                      {"id:" + box_.id.text(), "Build box"}}));
  // A host found by its text when the record has no identifier.
  EXPECT_EQ(hostKey(record("x", 0, "build.example", std::nullopt), lookup_).key, "id:" + box_.id.text());
  // Removed from the book: keyed and titled by the record's text.
  removed_ = true;
  // The record still carries box_.id, but neither lookup finds a host now, so its own text
  // supplies key and title.
  EXPECT_EQ(hostKey(records_[1], lookup_), (HistoryHost{"place:Build box", "Build box"}));
}

TEST_F(HistoryListTest, CutsDaysAtLocalMidnight) {
  const char* previous = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv gave; previous itself is later just
  // tested for null.
  const std::string saved = previous ? previous : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // no zone files needed
  ::tzset();
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 2;
  noon.tm_mday = 10;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  // No clock change falls between March 8 and 10 in this zone, so 12 hours before noon is exactly
  // midnight.
  const HistoryTime now = HistoryClock::from_time_t(std::mktime(&noon));
  const HistoryTime today = now - 12h;
  std::vector<CommandRecord> list = {
      record("two days ago", 0, "h", std::nullopt), record("before midnight", 0, "h", std::nullopt),
      record("after midnight", 0, "h", std::nullopt), record("now", 0, "h", std::nullopt)};
  // Midnight of March 10 less 36 hours is noon of March 8, which leaves March 9 to the record one
  // second before midnight.
  list[0].finished = today - 36h;
  list[1].finished = today - 1s;
  list[2].finished = today + 1s;
  list[3].finished = now;
  // The default filter and empty search keep all four records but reverse them, giving days its
  // newest-first input: two records today, then one in each earlier day.
  const auto groups = days(shown(list, {}, "", lookup_));
  auto date = [](HistoryTime day) {
    const std::time_t t = HistoryClock::to_time_t(day);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Printing the hour shows that the heading gets the day's start: the record from noon of March
    // 8 must give 8.3.0, not 8.3.12.
    return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." + std::to_string(local.tm_hour);
  };
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].records.size(), 2u);
  EXPECT_EQ(dayHeading(groups[0].day, now, date), "Today");
  EXPECT_EQ(dayHeading(groups[1].day, now, date), "Yesterday");
  EXPECT_EQ(groups[1].records[0]->command, "before midnight");
  EXPECT_EQ(dayHeading(groups[2].day, now, date), "8.3.0");  // its day's start, local time
  if (previous) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace norvo::attention
