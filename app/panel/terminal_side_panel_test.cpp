// The side panel over the real core: local bashes kept by real keepers with
// shell integration, and shells on a loopback sshd; the panel's buttons are
// pressed with synthesized clicks.
#include "app/panel/terminal_side_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/kit/components.h"
#include "app/panel/panel_segments.h"
#include "app/snippets/snippet_editor_sheet.h"
#include "base/testing/temp_dir.h"
#include "desks/testing/local_shells_fixture.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_panel {
namespace {

namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;
using desks::PaneID;
using desks::SidePanelSegment;
using session::TerminalHandle;
using snippets::Snippet;
using snippets::SnippetHost;

// The id ends in 10 + n, so n = 1 gives ...000000000111. Only n from 0 to 89 yields the two digits
// that fill the last group of twelve. n is also the order, which fixes the place in the list.
Snippet panelSnippet(int n, std::string name, std::string text, bool enter = true, std::string group = "",
                     std::vector<SnippetHost> hosts = {}) {
  Snippet s;
  s.id = *hosts::Uuid::parse("00000000-0000-0000-0000-0000000001" + std::to_string(10 + n));
  s.name = std::move(name);
  s.text = std::move(text);
  s.pressReturn = enter;
  s.group = std::move(group);
  s.hosts = std::move(hosts);
  s.order = n;
  return s;
}

// Puts a shown panel on the fixture's window, with snippets and history of its own stored in a
// temporary folder. Tests act through click() and read the result back from the widgets by object
// name.
class SidePanelIntegration : public session::testing::OnLoopbackHost<desks::testing::LocalShellsTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    // A fatal failure in the base SetUp() returns only from that function, so it has to be checked
    // before host_ is used.
    if (HasFatalFailure()) return;
    host_->setShell("/bin/bash");
    startAs(desks::testing::kThisDevice);
    app_.terminalSession->onQuestion = [this](const cv1::Question& q, TerminalHandle*) {
      // The host key is accepted and any other question is cancelled, so no shell waits for an
      // answer. The kind is copied into the lambda, which therefore does not need q later.
      app_.terminalSession->answer(q.id(), [yes = q.has_host_key()](cv1::Answer& a) {
        if (yes) a.set_yes(true);
        else a.set_cancel(true);
      });
    };
    hostA_.id = hosts::Uuid::random();
    hostA_.label = "Host A";
    hostA_.address = "127.0.0.1";
    hostA_.user = sshc::testing::kTestUser;
    hostA_.port = host_->sshd().port();
    hosts::HostBook book;
    book.hosts = {hostA_};
    // With Host A in the book, snippets can refer to it by its saved id and the panel can show its
    // label.
    app_.connectModel.replaceBook(book);
    snippets_ = std::make_unique<snippets::SnippetsModel>((files_.path() / "snippets.json").string());
    attention::CommandHistory::Options options;
    // This is the queue click() drains, so work the history puts there can run within the test.
    options.queue = queue_;
    history_ = std::make_unique<attention::CommandHistory>((files_.path() / "history.json").string(), options);
    app_.terminalSession->onCommandFinished = [this](const ::terminal::v1::TerminalCommandFinished& f, TerminalHandle& h) {
      history_->record(f, h, h.isRemote() ? h.hostLabel() : "this computer", std::nullopt);
    };
    panel_ = std::make_unique<TerminalSidePanel>(sources(), window_);
    panel_->resize(TerminalSidePanel::kWidth, 700);
    panel_->show();
  }
  void TearDown() override {
    // The panel refers to the models and the window, so it goes before the base takes the session
    // down.
    panel_.reset();
    OnLoopbackHost::TearDown();
  }

  // Each call makes a new PanelSources over the same models, so two panels can share them.
  PanelSources sources() {
    return PanelSources{app_.terminalSession, *snippets_, app_.connectModel, *history_,
                        [this](const ::terminal::v1::TerminalPort& port, const TerminalHandle& h) {
                          // Nothing is opened or forwarded; the request is only noted, for the
                          // info test to compare.
                          forwarded_.push_back({port.port(), h.id()});
                        },
                        std::getenv("HOME")};
  }
  std::shared_ptr<TerminalHandle> openHere() {
    // The new desk becomes the selected one, so the panel is about this shell afterwards.
    window_->newDesk();
    auto handle = newest();
    EXPECT_TRUE(prompted(*handle));
    return handle;
  }
  std::shared_ptr<TerminalHandle> openOnHostA() {
    cv1::Destination d = app_.connectModel.destination(hostA_);
    // Without a keeper this is a plain SSH shell, which sends no report of its ports.
    d.set_keeper(false);
    window_->openHostInNewDesk(d, hostA_.id.text());
    auto handle = newest();
    // Waits for the running state, not for a prompt. The handle is returned even when the wait
    // fails, since EXPECT does not leave the function.
    EXPECT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Running>(handle->state()); }))
        << host_->sshd().log();
    return handle;
  }
  template <class T = QPushButton>
  T* find(const QString& name) const {
    // Pending events run first, so queued redraws are done before the lookup. The search includes
    // hidden pages: a hit means that the widget exists, not that it shows.
    QApplication::processEvents();
    return panel_->findChild<T*>(name);
  }
  void click(const QString& name) {
    auto* button = find(name);
    // This leaves only click(), not the test that called it, when the button is missing.
    ASSERT_NE(button, nullptr) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    queue_->runPending();
  }
  // The name must match the one SegmentButton builds from the same raw value. data() is read as a
  // C string, so the value has to end in a zero.
  void choose(SidePanelSegment segment) { click(QStringLiteral("panel.segment.") + desks::rawValue(segment).data()); }
  // The titles of the cards in the list, in order.
  std::vector<std::string> cards() const {
    QApplication::processEvents();
    std::vector<std::string> out;
    auto* list = panel_->snippetsSegment()->findChild<QWidget*>(QStringLiteral("panel.snippets"));
    if (list == nullptr) return out;
    // findChildren() goes through siblings in the order they were added. The dot at the end of the
    // prefix keeps out names such as panel.snippetDetail.
    for (auto* b : list->findChildren<QPushButton*>())
      if (b->objectName().startsWith(QStringLiteral("panel.snippet."))) out.push_back(b->accessibleName().toStdString());
    return out;
  }
  // Asks whether the widget would show if the panel did, so pages behind the current one count as
  // hidden. Null gives false, so a false result does not prove that the widget exists.
  bool visible(QWidget* w) const { return w != nullptr && w->isVisibleTo(panel_.get()); }
  std::string text(const QString& name) const {
    auto* label = find<QLabel>(name);
    // The marker tells a missing label from one whose text is empty.
    return label != nullptr ? label->text().toStdString() : std::string("<none>");
  }
  // The commands the history segment lists, top to bottom.
  std::vector<std::string> listed() const {
    QApplication::processEvents();
    std::vector<std::pair<int, std::string>> rows;
    // Rows exist only for the part in view and in no promised order, so they are sorted by their y
    // position. mid(8) cuts the prefix: "history.true first" becomes "true first".
    for (auto* b : panel_->historySegment()->list()->widget()->findChildren<QPushButton*>())
      if (b->objectName().startsWith(QStringLiteral("history.")) && b->isVisibleTo(panel_.get()) &&
          !b->parentWidget()->isHidden())
        rows.emplace_back(b->parentWidget()->y(), b->objectName().mid(8).toStdString());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    // The buttons of an open entry carry the same prefix and are left out by name; a command
    // called exactly "copy" would be left out too.
    for (auto& r : rows)
      if (r.second != "runAgain" && r.second != "copy") out.push_back(r.second);
    return out;
  }
  // Counts the records of all shells together, so a test with several shells has to add them up.
  bool finished(std::size_t count) {
    return until([&] { return history_->records().size() >= count; });
  }

  // Declared before the models that keep their files in it, so the folder is removed after they
  // are destroyed.
  base::testing::TempDir files_{"nv-side-panel"};
  hosts::SavedHost hostA_;
  std::unique_ptr<snippets::SnippetsModel> snippets_;
  std::unique_ptr<attention::CommandHistory> history_;
  std::unique_ptr<TerminalSidePanel> panel_;
  // Port number first, then the id of the terminal that asked.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> forwarded_;
};

// ---- The panel

TEST_F(SidePanelIntegration, AWebPaneOrASidebarPageEmptiesThePanelAndAShellBringsItsSegmentBack) {
  EXPECT_EQ(panel_->handle(), nullptr) << "no desks";
  EXPECT_TRUE(visible(panel_->emptyState()));
  EXPECT_EQ(text("panel.empty"), "Open a shell to see its snippets, history and info here.");
  auto shell = openHere();
  choose(SidePanelSegment::kHistory);
  EXPECT_EQ(window_->panelSegment(), SidePanelSegment::kHistory);
  EXPECT_EQ(panel_->handle(), shell.get());
  EXPECT_TRUE(visible(panel_->historySegment()));

  desks::WindowTab& desk = *window_->tabs()[0];
  // The page takes the focus while the shell stays on the desk, which is the case where the panel
  // must not fall back to the desk's terminal.
  window_->openPageBeside("https://example.org", PaneID::terminal(shell->id()), shell.get(), desk);
  EXPECT_EQ(panel_->handle(), nullptr);
  EXPECT_TRUE(visible(panel_->emptyState())) << "whatever segment is chosen";
  window_->focusPane(PaneID::terminal(shell->id()), desk);
  EXPECT_EQ(panel_->handle(), shell.get());
  EXPECT_TRUE(visible(panel_->historySegment()));

  // Here the focus within the desk does not change; the window merely stops showing a desk.
  window_->setShowsHosts(true);
  EXPECT_TRUE(visible(panel_->emptyState()));
  window_->setShowsHosts(false);
  EXPECT_TRUE(visible(panel_->historySegment()));

  // Another window keeps its own choice.
  auto other = desks::WindowModel::make("other", app_);
  // Both panels share the models but not the window. The choice made in the first must leave the
  // second window at its default, snippets.
  TerminalSidePanel second(sources(), other);
  EXPECT_EQ(other->panelSegment(), SidePanelSegment::kSnippets);
  choose(SidePanelSegment::kInfo);
  EXPECT_EQ(other->panelSegment(), SidePanelSegment::kSnippets);
  EXPECT_EQ(window_->panelSegment(), SidePanelSegment::kInfo);
}

TEST_F(SidePanelIntegration, NewSnippetPresetsTheHostAndEditingOffersDelete) {
  auto here = openHere();
  EXPECT_TRUE(panel_->snippetsSegment()->showsEmptyState());
  EXPECT_EQ(text("panel.noSnippets"), "No snippets for this computer");
  click(QStringLiteral("panel.newSnippet"));
  ASSERT_NE(panel_->editor(), nullptr);
  EXPECT_TRUE(panel_->editor()->copy().hosts.empty()) << "all hosts for a shell here";
  EXPECT_TRUE(panel_->editor()->copy().pressReturn);
  // Cancel runs the sheet's callback, which clears editor_; until then edit() would refuse to open
  // another sheet.
  QTest::mouseClick(panel_->editor()->cancelButton(), Qt::LeftButton);
  QApplication::processEvents();

  // The new desk moves the panel to Host A, so the empty text and the preset below are for that
  // host.
  auto onA = openOnHostA();
  EXPECT_EQ(text("panel.noSnippets"), "No snippets for Host A");
  QTRY_VERIFY(panel_->editor() == nullptr);
  click(QStringLiteral("panel.newSnippet"));
  ASSERT_NE(panel_->editor(), nullptr);
  ASSERT_EQ(panel_->editor()->copy().hosts.size(), 1u);
  EXPECT_EQ(*panel_->editor()->copy().hosts[0].savedID(), hostA_.id);
  EXPECT_TRUE(panel_->editor()->copy().pressReturn);
  QTest::mouseClick(panel_->editor()->cancelButton(), Qt::LeftButton);
  QTRY_VERIFY(panel_->editor() == nullptr);

  // A host outside the book is named.
  cv1::Destination named = app_.connectModel.destination(hostA_);
  named.set_host("box.lan");
  // The handle needs no running shell, only its destination. The temporary shared_ptr lives until
  // the end of the whole expression, so the plain pointer stays valid during the call.
  const Snippet fresh = desks::newPanelSnippet(std::make_shared<TerminalHandle>(998, named).get(), app_.connectModel);
  ASSERT_EQ(fresh.hosts.size(), 1u);
  EXPECT_EQ(*fresh.hosts[0].name(), "box.lan");

  snippets_->put(panelSnippet(1, "uptime", "uptime"));
  // Back to the first desk, the local shell. The snippet names no host, so it is listed there.
  window_->setSelected(0);
  // The edit button belongs to the open card, so the card is opened first.
  click(QStringLiteral("panel.snippet.uptime"));
  click(QStringLiteral("panel.edit"));
  ASSERT_NE(panel_->editor(), nullptr);
  auto* remove = panel_->editor()->findChild<QPushButton*>(QStringLiteral("snippet.delete"));
  ASSERT_NE(remove, nullptr) << "an existing snippet can be deleted";
  EXPECT_EQ(panel_->editor()->copy().id, snippets_->book().snippets[0].id);
}

// ---- The snippets segment

TEST_F(SidePanelIntegration, RunAndPasteReachTheShell) {
  auto shell = openHere();
  // Each command creates its own file, so the file's presence shows whether the shell really ran
  // it.
  const fs::path made = files_.path() / "ran";
  const fs::path typed = files_.path() / "typed";
  snippets_->applySynced({panelSnippet(1, "touch", "touch " + made.string(), true),
                          panelSnippet(2, "no return", "touch " + typed.string() + "-a", false)},
                         {});
  click(QStringLiteral("panel.snippet.touch"));
  EXPECT_EQ(find(QStringLiteral("panel.run"))->toolTip(), "Send the text and Return");
  click(QStringLiteral("panel.run"));
  EXPECT_TRUE(polled([&] { return fs::exists(made); })) << screen(*shell);

  // Paste leaves the text on the command line, Return or not.
  auto times = [&](const std::string& text) {
    const std::string shown = screen(*shell);
    int n = 0;
    // The search goes on one character after each hit, so every place where the text starts is
    // counted.
    for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
    return n;
  };
  // Counted before the click, once the run's own line shows: the click may
  // already let the pasted line reach the screen.
  const std::string line = "touch " + made.string();
  ASSERT_TRUE(until([&] { return times(line) >= 1; })) << screen(*shell);
  const int before = times(line);
  click(QStringLiteral("panel.paste"));
  // The run has left the line on the screen once, say, so before is 1 and the paste has to bring
  // it to 2.
  EXPECT_TRUE(until([&] { return times(line) > before; })) << screen(*shell);
  type(*shell, "\x15");  // the line is dropped, not run
  click(QStringLiteral("panel.snippet.no return"));
  EXPECT_EQ(panel_->snippetsSegment()->expanded(), snippets_->book().snippets[1].id) << "one card open at a time";
  EXPECT_EQ(find(QStringLiteral("panel.run"))->toolTip(), "Send the text");
  click(QStringLiteral("panel.run"));
  EXPECT_TRUE(until([&] { return screen(*shell).find("touch " + typed.string() + "-a") != std::string::npos; }));
  type(*shell, "\x15");
  // The typed line holds $((6*7)), so "done-42" can come only from its output. Once it shows, the
  // shell has also dealt with everything sent earlier, and the missing file below proves that the
  // second snippet was not run.
  type(*shell, "echo done-$((6*7))\r");
  EXPECT_TRUE(until([&] { return screen(*shell).find("done-42") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(typed.string() + "-a"));
  click(QStringLiteral("panel.snippet.no return"));
  EXPECT_EQ(panel_->snippetsSegment()->expanded(), std::nullopt) << "the open card's header closes it";
}

TEST_F(SidePanelIntegration, CardsTitlesAndSearch) {
  openHere();
  // The four cover the title rules: a name is used as it is, a name of spaces gives way to the
  // first line of text that is not blank, trimmed, and with neither the title is empty. The fourth
  // belongs to Host A and must not show here.
  snippets_->applySynced({panelSnippet(1, "Deploy", "make deploy", true, "release"),
                          panelSnippet(2, "  ", "\n   ls -la\n", true, "files"),
                          panelSnippet(3, "", "", true), panelSnippet(4, "on A", "true", true, "", {SnippetHost::saved(hostA_.id)})},
                         {});
  EXPECT_EQ(cards(), (std::vector<std::string>{"Deploy", "ls -la", ""})) << "not the one for host A";
  auto* blank = find(QStringLiteral("panel.snippet.ls -la"));
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->findChild<QLabel*>(QStringLiteral("panel.snippetDetail"))->text(), "files");
  EXPECT_NE(find(QStringLiteral("panel.snippet.")), nullptr) << "a blank snippet has the bare identifier";

  auto* field = panel_->snippetsSegment()->searchField();
  field->setText(QStringLiteral("   "));
  EXPECT_EQ(cards().size(), 3u) << "a search of spaces shows everything";
  // Only the group of the first snippet holds this word, in lower case, so the hit shows that
  // groups are searched and case is ignored.
  field->setText(QStringLiteral("RELEASE"));
  EXPECT_EQ(cards(), (std::vector<std::string>{"Deploy"}));
  field->setText(QStringLiteral("nothing like it"));
  EXPECT_TRUE(cards().empty());
  // The empty state stands for a terminal without snippets, not for a search without hits;
  // otherwise the field needed to change the search would vanish.
  EXPECT_FALSE(panel_->snippetsSegment()->showsEmptyState()) << "the list stays, empty";
  EXPECT_TRUE(visible(field));
}

// ---- The history segment

TEST_F(SidePanelIntegration, CommandsShowNewestFirstAndRunAgainOrCopy) {
  auto shell = openHere();
  choose(SidePanelSegment::kHistory);
  EXPECT_TRUE(visible(panel_->historySegment()->hint())) << "nothing ended yet";
  type(*shell, "true first\r");
  ASSERT_TRUE(finished(1));
  // The parentheses run exit in a subshell, so the command fails with status 130 while the shell
  // itself lives on.
  type(*shell, "(exit 130)\r");
  ASSERT_TRUE(finished(2));
  EXPECT_FALSE(visible(panel_->historySegment()->hint()));
  EXPECT_EQ(listed(), (std::vector<std::string>{"(exit 130)", "true first"}));
  auto* failedLine = find(QStringLiteral("history.(exit 130)"));
  ASSERT_NE(failedLine, nullptr);
  EXPECT_EQ(failedLine->findChild<QLabel*>(QStringLiteral("history.mark"))->text(), "✗");
  EXPECT_EQ(find(QStringLiteral("history.true first"))->findChild<QLabel*>(QStringLiteral("history.mark"))->text(), "✓");
  // The length varies from run to run, so only the unit is checked.
  const std::string time =
      find(QStringLiteral("history.true first"))->findChild<QLabel*>(QStringLiteral("history.time"))->text().toStdString();
  EXPECT_TRUE(time.ends_with(" ms") || time.ends_with(" s")) << time;

  // Opening the entry brings up its Copy and Run Again buttons.
  click(QStringLiteral("history.true first"));
  click(QStringLiteral("history.copy"));
  EXPECT_EQ(QApplication::clipboard()->text(), "true first");
  EXPECT_TRUE(panel_->historySegment()->selected().has_value()) << "Copy keeps the entry open";
  click(QStringLiteral("history.runAgain"));
  EXPECT_FALSE(panel_->historySegment()->selected().has_value());
  ASSERT_TRUE(finished(3));
  // The repeated command gets an entry of its own; equal commands are not merged.
  EXPECT_EQ(listed(), (std::vector<std::string>{"true first", "(exit 130)", "true first"}));

  // Another shell lists only its own.
  auto second = openHere();
  EXPECT_EQ(panel_->handle(), second.get());
  // The shared history holds three records by now, all from the first shell, so the list must be
  // filtered by terminal.
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(visible(panel_->historySegment()->hint()));
}

TEST_F(SidePanelIntegration, TheForegroundProgramIsRunningOrWaiting) {
  auto shell = openHere();
  choose(SidePanelSegment::kHistory);
  type(*shell, "sleep 30\r");
  // The program arrives in a later report from the shell, so the labels are read only after it is
  // there.
  ASSERT_TRUE(until([&] { return shell->info().program().starts_with("sleep"); })) << shell->info().program();
  EXPECT_EQ(text("history.programName"), "sleep 30");
  EXPECT_EQ(text("history.programState"), "running");
  EXPECT_FALSE(visible(panel_->historySegment()->hint())) << "a program line, no hint";
  // Changes a copy of the current state, so the other fields keep their values. Unread attention
  // is what turns "running" into "waiting".
  session::PaneAttention attention = shell->attention();
  attention.unread = true;
  shell->setAttention(attention);
  EXPECT_EQ(text("history.programState"), "waiting");
  // The byte is Ctrl-C, which ends sleep long before its 30 seconds.
  type(*shell, "\x03");
  ASSERT_TRUE(until([&] { return !shell->info().program().starts_with("sleep"); }));
  // find() sees hidden widgets as well, so null means the program line was removed, not just
  // hidden.
  EXPECT_EQ(find<QWidget>(QStringLiteral("history.program")), nullptr);
}

// ---- The info segment

TEST_F(SidePanelIntegration, AListeningPortHereOpensAndOnAHostForwards) {
  auto shell = openHere();
  choose(SidePanelSegment::kInfo);
  EXPECT_EQ(text("info.Keeper"), "on this computer");
  EXPECT_EQ(text("info.Held by"), app_.terminalSession->deviceName().name());
  EXPECT_EQ(find<QWidget>(QStringLiteral("info.ports")), nullptr) << "no ports, no heading";
  // Port 0 lets the system pick a free port, which is why the number is read from the report. exec
  // puts python in the shell's place.
  type(*shell, "cd " + files_.path().string() + " && exec python3 -m http.server 0\r");
  ASSERT_TRUE(until([&] { return shell->info().ports_size() > 0; })) << screen(*shell);
  const std::uint32_t port = shell->info().ports(0).port();
  ASSERT_NE(find<QWidget>(QStringLiteral("info.ports")), nullptr);
  EXPECT_EQ(find(QStringLiteral("info.open"))->text(), "Open");
  EXPECT_EQ(find(QStringLiteral("info.open"))->toolTip(), "Open it in the browser");
  EXPECT_TRUE(text("info.process").starts_with("python")) << text("info.process");
  // http.server listens on all addresses unless told otherwise, which is what this label reports.
  EXPECT_EQ(text("info.everywhere"), "all addresses");
  // A row with every part fits the panel: nothing is cut at its edge.
  QApplication::processEvents();
  auto* info = panel_->infoSegment();
  EXPECT_LE(info->widget()->width(), info->viewport()->width());
  // Maps the button's right edge, the point (width, 0), into the viewport; it must not lie beyond
  // the viewport's width.
  EXPECT_LE(find(QStringLiteral("info.open"))->mapTo(info->viewport(), QPoint(find(QStringLiteral("info.open"))->width(), 0)).x(),
            info->viewport()->width());
  click(QStringLiteral("info.open"));
  ASSERT_EQ(forwarded_.size(), 1u);
  EXPECT_EQ(forwarded_[0], std::make_pair(port, shell->id()));

  auto remote = openOnHostA();
  EXPECT_EQ(text("info.Keeper"), "none · a plain shell");
  // A plain SSH shell has no keeper to report its ports: the handle is given
  // the report a kept one would get.
  tv1::TerminalInfo reported;
  // Only port and process are set. The report does not say that the port is open on all addresses,
  // so the label for that must be absent below.
  auto* listening = reported.add_ports();
  listening->set_port(8000);
  listening->set_process("python3");
  remote->setInfo(reported);
  EXPECT_EQ(find(QStringLiteral("info.open"))->text(), "Forward");
  EXPECT_EQ(find(QStringLiteral("info.open"))->toolTip(), "Open this port here (Port Forwarding)");
  click(QStringLiteral("info.open"));
  ASSERT_EQ(forwarded_.size(), 2u);
  // The id is the remote shell's: the request carries the terminal the panel is about now, not the
  // one used before.
  EXPECT_EQ(forwarded_[1], std::make_pair(std::uint32_t{8000}, remote->id()));
  EXPECT_EQ(find<QWidget>(QStringLiteral("info.everywhere")), nullptr) << "loopback only";
  remote->setInfo({});
  EXPECT_EQ(find<QWidget>(QStringLiteral("info.ports")), nullptr) << "an empty list removes the heading and card";
}

}  // namespace
}  // namespace norvo::app_panel
