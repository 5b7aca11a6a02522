// The side panel's decisions over real handles and the real connect model.
#include "desks/side_panel.h"

#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"

namespace norvo::desks {
namespace {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;
using connect::testing::destinationOf;
using session::TerminalHandle;

// Builds a handle with no session behind it. Without a destination it stands for a local shell,
// and with an empty keeper id for a plain one; tests set state, folder and info by hand.
std::shared_ptr<TerminalHandle> sidePanelTerminal(std::optional<cv1::Destination> d, std::string keeper = "") {
  auto h = std::make_shared<TerminalHandle>(7, std::move(d));
  h->setKeeperID(std::move(keeper));
  return h;
}

// Sets just the fields that titles, search and detail lines read, and leaves the rest at their
// defaults.
snippets::Snippet sidePanelSnippet(std::string name, std::string text, std::string group = "") {
  snippets::Snippet s;
  s.id = hosts::Uuid::random();
  s.name = std::move(name);
  s.text = std::move(text);
  s.group = std::move(group);
  return s;
}

// Gives each test a connect model whose book holds two hosts: one with a label, and one whose
// blank label forces the fallback to its address.
class SidePanelFacts : public connect::testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook book;
    // The book is filled before make() builds the model from it; a host missing here would be
    // treated as outside the book.
    book.hosts = {saved_, blank_};
    make(book);
  }
  hosts::SavedHost saved_ = connect::testing::savedHost(1, "db1.example", "ann");
  // The helper gives a label of its own, so a lambda clears it while the member is being
  // initialised.
  hosts::SavedHost blank_ = [] {
    auto h = connect::testing::savedHost(2, "10.0.0.9");
    h.label = "";
    return h;
  }();
};

TEST(SidePanelSegmentCoding, RawValuesRoundTripAndAnythingElseFails) {
  // Both codings are taken there and back for each segment, which also catches a facts table whose
  // order no longer matches the enum.
  for (SidePanelSegment s : kSidePanelSegments) {
    EXPECT_EQ(sidePanelSegment(rawValue(s)), s);
    EXPECT_EQ(segmentFromJson(segmentJson(s)).value(), s);
  }
  EXPECT_EQ(segmentJson(SidePanelSegment::kHistory), base::Json("history"));
  // Near misses on purpose: empty, wrong case, a missing last letter, and a space before or after.
  // None may be trimmed or corrected into a match.
  for (const char* other : {"", "History", "snippet", " info", "info "}) {
    EXPECT_EQ(sidePanelSegment(other), std::nullopt) << other;
    EXPECT_FALSE(segmentFromJson(base::Json(other)).has_value()) << other;
  }
  EXPECT_FALSE(segmentFromJson(base::Json(1)).has_value());
  EXPECT_EQ(segmentTitle(SidePanelSegment::kHistory), "History");
  EXPECT_EQ(segmentGlyph(SidePanelSegment::kHistory), "\u21BA");
}

TEST_F(SidePanelFacts, NewSnippetFollowsTheHostRule) {
  // One terminal for each outcome of the host rule: in the book, outside it, and on this computer.
  auto onSaved = sidePanelTerminal(destinationOf("db1.example", "ann"));
  auto outside = sidePanelTerminal(destinationOf("box.lan", "bob"));
  auto here = sidePanelTerminal(std::nullopt);
  const auto a = newPanelSnippet(onSaved.get(), *model_);
  ASSERT_EQ(a.hosts.size(), 1u);
  EXPECT_EQ(*a.hosts[0].savedID(), saved_.id);
  const auto b = newPanelSnippet(outside.get(), *model_);
  ASSERT_EQ(b.hosts.size(), 1u);
  EXPECT_EQ(*b.hosts[0].name(), "box.lan");
  const auto c = newPanelSnippet(here.get(), *model_);
  EXPECT_TRUE(c.hosts.empty());
  // Apart from the host and Return, a new snippet starts blank, whichever terminal it was made
  // for.
  for (const auto* s : {&a, &b, &c}) {
    EXPECT_TRUE(s->pressReturn);
    EXPECT_TRUE(s->name.empty() && s->text.empty() && s->group.empty());
    EXPECT_EQ(s->order, 0);
  }
  EXPECT_NE(a.id, b.id);
}

TEST_F(SidePanelFacts, SnippetsSearchTitleAndHostName) {
  // The second snippet has a blank name and a text that starts with an empty line, so its title
  // has to come from the first line with something in it, trimmed to "ls -la".
  const std::vector<snippets::Snippet> list = {sidePanelSnippet("Deploy", "make deploy", "release"),
                                               sidePanelSnippet("  ", "\n   ls -la\n", "files"),
                                               sidePanelSnippet("uptime", "uptime")};
  // The list is copied for each search because shown() takes it by value, so one search cannot
  // affect the next.
  auto titles = [&](std::string_view search) {
    std::vector<std::string> out;
    for (const auto& s : SnippetsSegment::shown(list, search)) out.push_back(s.title());
    return out;
  };
  // A search of spaces alone filters nothing and keeps the order; "\tls " below is likewise
  // trimmed to "ls".
  EXPECT_EQ(titles("   "), (std::vector<std::string>{"Deploy", "ls -la", "uptime"}));
  EXPECT_EQ(titles("RELEASE"), (std::vector<std::string>{"Deploy"})) << "capitals find a lower-case group";
  EXPECT_EQ(titles("\tls "), (std::vector<std::string>{"ls -la"}));
  EXPECT_TRUE(titles("nothing like it").empty());
  EXPECT_EQ(SnippetsSegment::detailLine(list[1]), "files") << "a blank name has no subtitle";
  // Between them the three snippets cover the joined line, the group alone and the subtitle alone.
  EXPECT_EQ(SnippetsSegment::detailLine(list[0]), "release \u00B7 make deploy");
  EXPECT_EQ(SnippetsSegment::detailLine(list[2]), "uptime");

  EXPECT_EQ(SnippetsSegment::hostName(*sidePanelTerminal(std::nullopt), *model_), "this computer");
  EXPECT_EQ(SnippetsSegment::hostName(*sidePanelTerminal(destinationOf("db1.example", "ann")), *model_), "h1");
  EXPECT_EQ(SnippetsSegment::hostName(*sidePanelTerminal(destinationOf("10.0.0.9")), *model_), "10.0.0.9")
      << "a saved host with a blank label goes by its address";
  // No saved host matches, so the name falls back on the terminal's label, which carries the user
  // and the port 2222.
  EXPECT_EQ(SnippetsSegment::hostName(*sidePanelTerminal(destinationOf("box.lan", "bob", 2222)), *model_),
            "bob@box.lan:2222");
}

TEST(SidePanelHistory, ProgramLineStateMarkAndTime) {
  auto h = sidePanelTerminal(std::nullopt);
  struct {
    std::string program;
    bool line;
  } programs[] = {{"", false}, {"zsh", false}, {"-bash", false}, {"fish", false},
                  {"bash-5", true}, {"Zsh", true}, {"claude", true}};
  // One handle is reused, and setInfo gives it the next program name each time. The names in the
  // table that look almost like shells must still count as programs.
  for (const auto& p : programs) {
    tv1::TerminalInfo info;
    info.set_program(p.program);
    h->setInfo(info);
    EXPECT_EQ(HistorySegment::foregroundProgram(*h).has_value(), p.line) << p.program;
  }

  using State = HistorySegment::ProgramState;
  struct {
    bool unread, acked;
    std::string status;
    State state;
  } states[] = {{false, false, "", State::kRunning},       {true, false, "working", State::kWaiting},
                {true, true, "", State::kWaiting},         {false, false, "blocked", State::kWaiting},
                {false, true, "blocked", State::kRunning}, {false, false, "Blocked", State::kRunning}};
  // The rows that matter most are the acknowledged ones: acked with unread is still waiting, acked
  // with blocked is running. "Blocked" with a capital is not the known state.
  for (const auto& s : states) {
    session::PaneAttention a;
    a.unread = s.unread;
    a.acked = s.acked;
    a.status.set_state(s.status);
    EXPECT_EQ(HistorySegment::programState(a), s.state) << s.unread << s.acked << s.status;
  }
  EXPECT_EQ(HistorySegment::stateWord(State::kWaiting), "waiting");

  // The record starts with neither exit code nor duration, so the first check sees the missing
  // code and the later time check sees the missing duration.
  attention::CommandRecord r;
  r.finished = attention::HistoryTime(std::chrono::hours(1));
  EXPECT_EQ(HistorySegment::mark(r).glyph, "\u2713") << "no exit code";
  r.exitCode = 0;
  EXPECT_FALSE(HistorySegment::mark(r).failed);
  // 130 stands for every non-zero code: the mark does not tell one failure from another.
  r.exitCode = 130;
  EXPECT_EQ(HistorySegment::mark(r).glyph, "\u2717");
  EXPECT_TRUE(HistorySegment::mark(r).failed);
  // A fixed answer shows whether the finish time was asked for; once a duration is set, "10:42"
  // must no longer appear.
  auto shortTime = [](attention::HistoryTime) { return std::string("10:42"); };
  EXPECT_EQ(HistorySegment::timeText(r, shortTime), "10:42");
  // The values sit on both sides of each change of unit. 59999 ms is still below a minute, so it
  // is shown in seconds and rounds up to "60.0 s"; 3599999 ms drops its last 999 ms and reads "59
  // m 59 s".
  for (auto [ms, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {999, "999 ms"}, {1000, "1.0 s"}, {59999, "60.0 s"}, {60000, "1 m 0 s"}, {3599999, "59 m 59 s"},
           {3600000, "1 h 0 m"}}) {
    r.durationMs = ms;
    EXPECT_EQ(HistorySegment::timeText(r, shortTime), text);
  }
}

TEST_F(SidePanelFacts, InfoRowsKeeperTextsAndPortButtons) {
  const std::string home = "/home/ann";
  // Row 1 is the folder and row 4, used further down, the holder; the check of the labels at the
  // end pins that order.
  auto folderOf = [&](TerminalHandle& h) { return InfoSegment::rows(h, *model_, "desk-1", home)[1].value; };
  auto here = sidePanelTerminal(std::nullopt, "k1");
  here->setDirectory(home);
  EXPECT_EQ(folderOf(*here), "~");
  tv1::TerminalInfo info;
  info.set_directory(home + "/src");
  here->setInfo(info);
  EXPECT_EQ(folderOf(*here), "~/src") << "the pane information's folder goes first";
  info.set_directory("/etc");
  here->setInfo(info);
  EXPECT_EQ(folderOf(*here), "/etc");
  // The host's home differs from the one passed as this computer's, so using the wrong home would
  // show in the next two checks.
  auto remote = sidePanelTerminal(destinationOf("box.lan", "bob"), "k2");
  remote->setHostHome("/home/bob");
  remote->setDirectory("/home/bob/src");
  EXPECT_EQ(folderOf(*remote), "~/src") << "against the host's home";
  // This is the home folder here but not on the host, so it must stay unshortened.
  remote->setDirectory("/home/ann");
  EXPECT_EQ(folderOf(*remote), "/home/ann");

  struct {
    std::shared_ptr<TerminalHandle> terminal;
    std::string keeper;
  } keepers[] = {{sidePanelTerminal(std::nullopt, "k1"), "on this computer"},
                 {sidePanelTerminal(std::nullopt), ""},
                 {sidePanelTerminal(destinationOf("box.lan", "bob")), "none \u00B7 a plain shell"},
                 {sidePanelTerminal(destinationOf("db1.example", "ann"), "k3"), "on h1"},
                 {sidePanelTerminal(destinationOf("box.lan", "bob"), "k4"), "on bob@box.lan"}};
  // The five entries reach each of keeperText's five results: kept here, plain here, plain remote,
  // kept on a saved host, and kept on a host outside the book.
  for (const auto& k : keepers) EXPECT_EQ(InfoSegment::keeperText(*k.terminal, *model_), k.keeper);

  auto heldBy = [&](TerminalHandle& h) { return InfoSegment::rows(h, *model_, "desk-1", home)[4].value; };
  EXPECT_EQ(heldBy(*here), "") << "opening";
  here->setState(TerminalHandle::Running{});
  EXPECT_EQ(heldBy(*here), "desk-1");
  // The keeper id "k1" is still set, so it is the state alone that empties the row.
  here->setState(TerminalHandle::Reconnecting{});
  EXPECT_EQ(heldBy(*here), "");
  // The opposite case: the shell is running but has no keeper, so nothing holds it.
  auto plain = sidePanelTerminal(std::nullopt);
  plain->setState(TerminalHandle::Running{});
  EXPECT_FALSE(InfoSegment::heldHere(*plain));
  const auto rows = InfoSegment::rows(*plain, *model_, "desk-1", home);
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Program", "Folder", "Branch", "Keeper", "Held by", "Resume"}));

  using Button = InfoSegment::PortButton;
  // This handle is still reconnecting from above, and the button does not depend on that.
  EXPECT_EQ(InfoSegment::portButton(*here), Button::kOpen);
  EXPECT_EQ(InfoSegment::portButton(*remote), Button::kForward);
  // A telnet link has no destination though it is remote. Going by the destination alone would
  // give it the button of a local shell.
  auto telnet = sidePanelTerminal(std::nullopt);
  telnet->setTelnet(session::TelnetTarget{"router.lan", 23});
  EXPECT_TRUE(telnet->isRemote());
  EXPECT_EQ(InfoSegment::portButton(*telnet), Button::kNone) << "its port is on the far host";
}

}  // namespace
}  // namespace norvo::desks
