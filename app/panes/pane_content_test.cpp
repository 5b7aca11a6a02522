// The pane's views offscreen over a session whose core the test plays:
// which lines show, their buttons and what clicking them does, the covers,
// links, paths, drops and host files.
#include "app/panes/pane_content.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/kit/colours.h"
#include "app/panes/host_file_window.h"
#include "app/panes/pane_lines.h"
#include "app/textviewer/file_text_body.h"
#include "app/textviewer/file_text_view.h"
#include "app/terminal/terminal_view.h"
#include "session/testing/session_fixture.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_panes {
namespace {

namespace cv1 = ::norvo::core::v1;
using desks::PaneState;
using session::FileTransfer;
using session::TerminalHandle;
using A = PaneState::Action;

// Fixture that builds panes over the scripted session and records what they do in two places: each
// hook appends a short word to calls_, and messages for the core are read back through sentOf(). A
// test first sets up a handle, then calls pane(), then clicks or calls into the pane and compares
// those records. A handle changed after its pane was built needs refresh() before the views are
// checked, since the rebuild otherwise waits for the next turn.
class PaneContentTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A fatal failure here also keeps the test body from running. The variable set next points the
    // cache at this test's own folder, which is why download and upload paths can be checked
    // against cache_.path().
    ASSERT_TRUE(cache_.isValid());
    ::setenv("XDG_CACHE_HOME", cache_.path().toLocal8Bit().constData(), 1);
  }

  // The fixture owns the pane, so the returned pointer stays good until the test ends. withPage_
  // and withWeb_ are read here, once: changing them affects only panes built later. An empty
  // hostName makes the pane name the far end by the handle's own label.
  PaneContent* pane(std::shared_ptr<TerminalHandle> handle, std::string hostName = "box") {
    PaneContent::Hooks hooks;
    hooks.focusChanged = [this](bool f) { calls_.push_back(f ? "focus" : "blur"); };
    hooks.takeBack = [this] { calls_.push_back("takeBack"); };
    hooks.watch = [this] { calls_.push_back("watch"); };
    hooks.forgetHostKey = [this] { calls_.push_back("forgetHostKey"); };
    hooks.reopen = [this] { calls_.push_back("reopen"); };
    hooks.forwardPort = [this](const tv1::TerminalPort& p) { calls_.push_back("forward " + std::to_string(p.port())); };
    // Leaving the hook unset, rather than setting one that does nothing, is how a pane is told
    // that no page can open beside the shell.
    if (withPage_) {
      hooks.openPage = [this](int port, const std::string& path) {
        calls_.push_back("page " + std::to_string(port) + " " + path);
      };
    }
    if (withWeb_)
      hooks.openWeb = [this](const QUrl& url) {
        calls_.push_back("web " + url.toString().toStdString());
        return true;
      };
    hooks.openURL = [this](const QUrl& url) { calls_.push_back("open " + url.toString().toStdString()); };
    // confirm_ is read when the pane asks, not when it is built, so a test may change the answer
    // for a pane that already exists.
    hooks.confirmOpen = [this](const QUrl& url) {
      calls_.push_back("confirm " + url.scheme().toStdString());
      return confirm_;
    };
    PaneContent::Options options;
    options.hostName = std::move(hostName);
    options.facts.deviceID = "DEV-1";
    options.facts.deviceName = "Laptop";
    options.facts.home = "/home/ann";
    // Control+Shift+T is the one key given as a menu key; the shortcut test relies on it for its T
    // row.
    options.menuKeys = {{desks::PaneKey::kControl | desks::PaneKey::kShift, "t"}};
    auto* p = new PaneContent(std::move(handle), session_, std::move(hooks), std::move(options));
    // Gives the pane room to lay out its children, as most tests click its buttons without ever
    // showing it.
    p->resize(640, 400);
    owned_.emplace_back(p);
    return p;
  }
  // A shell on a host, with no state set. Until a test sets one, the pane treats it as still
  // opening and shows the connecting view instead of its lines, so most tests set Running or
  // another state first.
  std::shared_ptr<TerminalHandle> remote(std::uint64_t id = 7) {
    auto h = open(id, sshTo("box"));
    h->setKeeperID("0123456789abcdef");
    return h;
  }
  std::vector<cv1::AppToCore> sentOf(cv1::AppToCore::KindCase kind) const { return sent_->of(kind); }

  QTemporaryDir cache_;
  std::vector<std::string> calls_;
  bool withPage_ = true;
  bool withWeb_ = true;
  bool confirm_ = false;
  // Declared last and so destroyed first: the hooks capture the fixture and write to calls_, which
  // must still exist while the panes go away.
  std::vector<std::unique_ptr<PaneContent>> owned_;
};

// Each row puts a fresh handle in one state, then checks the button titles in order and the hooks
// their clicks reach. Reconnect and Take Back both end in the takeBack hook, so the second row
// records "takeBack" for its middle button.
TEST_F(PaneContentTest, StateLineButtonsRunTheirActions) {
  struct Row {
    const char* name;
    std::function<void(TerminalHandle&)> set;
    std::vector<QString> titles;
    // May be shorter than titles: Show Log is handled inside the pane and calls no hook, so the
    // second row has three buttons but two calls.
    std::vector<std::string> calls;  // after clicking every button in order
  };
  const std::vector<Row> rows = {
      {"taken over", [](TerminalHandle& h) { h.setState(TerminalHandle::Lost{true, ""}); },
       {"Take Back", "Watch"}, {"takeBack", "watch"}},
      {"host key changed with a log", [](TerminalHandle& h) {
         // One connection line, so that there is a log to show; the row expects Show Log as its
         // last button.
         h.setConnectLog({session::ConnectLine{.id = 1, .attempt = 1, .began = {}, .elapsedMS = 0, .stage = {}, .text = "x"}});
         h.setHostKeyChanged(cv1::HostKeyChanged{});
         h.setState(TerminalHandle::Failed{"changed"});
       },
       {"Forget Old Key\u2026", "Reconnect", "Show Log"}, {"forgetHostKey", "takeBack"}},
      {"host restarted", [](TerminalHandle& h) {
         h.setState(TerminalHandle::Running{});
         h.setGone(TerminalHandle::HostRestarted{});
       },
       {"Reopen"}, {"reopen"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    calls_.clear();
    auto handle = remote();
    row.set(*handle);
    // The state is set before the pane is built, and the constructor already builds the lines, so
    // no refresh is needed. Each row adds one pane to owned_, which makes owned_[1] the second
    // row's pane after the loop.
    PaneContent* p = pane(handle);
    ASSERT_NE(p->stateLine(), nullptr);
    EXPECT_EQ(p->statusLine(), nullptr);
    std::vector<QString> titles;
    for (QPushButton* b : p->stateLine()->buttons()) titles.push_back(b->text());
    EXPECT_EQ(titles, row.titles);
    for (QPushButton* b : p->stateLine()->buttons()) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(calls_, row.calls);
  }
  // "Show Log" opened the log sheet of the second row's pane.
  EXPECT_NE(owned_[1]->logSheet(), nullptr);
}

// Another client holds the terminal, so the state line offers a single button. Unlike the buttons
// that call hooks, this one goes through the session: the proof is a take message to the core
// carrying this handle's id.
TEST_F(PaneContentTest, TakeKeyboardAsksTheSessionToHold) {
  auto handle = remote();
  tv1::TerminalPresent present;
  present.mutable_holder()->set_client("Desk PC");
  handle->setPresent(present);
  handle->setState(TerminalHandle::Running{});
  PaneContent* p = pane(handle);
  ASSERT_NE(p->stateLine(), nullptr);
  ASSERT_EQ(p->stateLine()->buttons().size(), 1u);
  QTest::mouseClick(p->stateLine()->buttons()[0], Qt::LeftButton);
  ASSERT_EQ(sentOf(cv1::AppToCore::kTake).size(), 1u);
  EXPECT_EQ(sentOf(cv1::AppToCore::kTake)[0].take().terminal_id(), handle->id());
}

// The segments appear in a fixed order with a separator between neighbours. Attention puts
// "waiting" and one more separator in front and leaves the rest in place, so "vim" moves from
// index 0 to index 2.
TEST_F(PaneContentTest, StatusLineSegmentsSeparatorsAndWaiting) {
  auto handle = remote();
  handle->setState(TerminalHandle::Running{});
  // The far end's home, not the local one in the options, shortens the folder: with "/srv" as
  // home, "/srv/app" is shown as "~/app".
  handle->setHostHome("/srv");
  tv1::TerminalInfo info;
  info.set_program("vim");
  info.set_directory("/srv/app");
  info.set_branch("main");
  handle->setInfo(info);
  PaneContent* p = pane(handle);
  ASSERT_NE(p->statusLine(), nullptr);
  EXPECT_EQ(p->statusLine()->texts(),
            (QStringList{"vim", "\u2502", "keeper on box", "\u2502", "~/app", "\u2502", "main"}));
  EXPECT_EQ(p->statusLine()->waiting(), nullptr);
  EXPECT_EQ(p->statusLine()->dot(), desks::DotTone::kGreen);
  EXPECT_EQ(p->statusLine()->size()->text(), QStringLiteral("80 \u00d7 24"));

  session::PaneAttention attention;
  attention.unread = true;
  // The handle changes after the pane was built, so the refresh below is what makes the new
  // segment and the amber dot appear before the checks.
  handle->setAttention(attention);
  p->refresh();
  ASSERT_NE(p->statusLine()->waiting(), nullptr);
  EXPECT_EQ(p->statusLine()->texts().mid(0, 3), (QStringList{"waiting", "\u2502", "vim"}));
  EXPECT_EQ(p->statusLine()->dot(), desks::DotTone::kAmber);
}

// The same two ports are shown by a remote and a local pane. A click on the remote one asks for
// the port to be forwarded; a click on the local one opens it in the browser, and its menu can
// open it as a page beside the shell.
TEST_F(PaneContentTest, PortButtonsForwardOrOpenAndOfferAPageBeside) {
  tv1::TerminalInfo info;
  info.set_program("node");
  auto* node = info.add_ports();
  node->set_port(3000);
  node->set_process("node");
  info.add_ports()->set_port(8080);

  auto far = remote();
  far->setState(TerminalHandle::Running{});
  far->setInfo(info);
  PaneContent* onHost = pane(far);
  auto& hostPorts = onHost->statusLine()->ports();
  ASSERT_EQ(hostPorts.size(), 2u);
  EXPECT_EQ(hostPorts[0]->text(), QStringLiteral(":3000"));
  EXPECT_EQ(hostPorts[0]->toolTip(), QStringLiteral("node \u2014 open this port here"));
  EXPECT_EQ(hostPorts[1]->toolTip(), QStringLiteral("open this port here"));
  QTest::mouseClick(hostPorts[1], Qt::LeftButton);

  auto here = open(8);
  here->setState(TerminalHandle::Running{});
  here->setInfo(info);
  PaneContent* local = pane(here, "");
  auto& ports = local->statusLine()->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0]->toolTip(), QStringLiteral("node \u2014 open in the browser"));
  EXPECT_EQ(ports[1]->toolTip(), QStringLiteral("Open in the browser"));
  // A port button goes straight to openURL: the record below says "open", not "web", although this
  // pane also has an openWeb hook.
  QTest::mouseClick(ports[0], Qt::LeftButton);
  QMenu* menu = local->statusLine()->portMenu(0);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Open Page Beside"));
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  // The page opens at the root, so the hook gets port 3000 and the path "/".
  menu->actions()[0]->trigger();
  EXPECT_EQ(calls_, (std::vector<std::string>{"forward 8080", "open http://localhost:3000", "page 3000 /"}));
  EXPECT_TRUE(local->statusLine()->texts().contains(QStringLiteral("this computer")));

  // Takes effect only for a pane built from now on, hence the second pane over the same handle.
  // Its port menu still exists but has no entries.
  withPage_ = false;
  PaneContent* noPages = pane(here, "");
  EXPECT_TRUE(noPages->statusLine()->portMenu(0)->actions().isEmpty());
}

// Cancel and Dismiss work differently. Cancel only asks the core, and the transfer stays listed on
// the handle; Dismiss removes the failed one from the handle at once and leaves the running one.
TEST_F(PaneContentTest, TransfersCancelAndDismiss) {
  auto handle = remote();
  handle->setState(TerminalHandle::Running{});
  // The last argument tells an upload from a download: false gives the down arrow below, true the
  // up arrow.
  auto running = std::make_shared<FileTransfer>(41, "big.iso", false);
  // Sizes are shown in decimal units with one digit after the point: 1500 bytes of 3000 read "1.5
  // kB of 3.0 kB".
  running->setDone(1500);
  running->setTotal(3000);
  auto failed = std::make_shared<FileTransfer>(42, "a.png", true);
  failed->setState(FileTransfer::Failed{"no space left on device"});
  handle->setTransfers({running, failed});
  PaneContent* p = pane(handle);
  ASSERT_NE(p->transfersLine(), nullptr);
  // Kept as a reference on purpose: after setDone(3000) the same row must show the new text
  // without a refresh, which proves the row was updated and not rebuilt.
  const auto& rows = p->transfersLine()->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].arrow->text(), QStringLiteral("\u2193"));
  EXPECT_EQ(rows[0].text->text(), QStringLiteral("1.5 kB of 3.0 kB"));
  EXPECT_EQ(rows[0].button->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(rows[1].arrow->text(), QStringLiteral("\u2191"));
  EXPECT_EQ(rows[1].text->text(), QStringLiteral("Failed: no space left on device"));
  EXPECT_EQ(rows[1].button->text(), QStringLiteral("Dismiss"));
  running->setDone(3000);  // progress redraws its row in place
  EXPECT_EQ(rows[0].text->text(), QStringLiteral("3.0 kB of 3.0 kB"));

  QTest::mouseClick(rows[0].button, Qt::LeftButton);
  ASSERT_EQ(sentOf(cv1::AppToCore::kCancelTransfer).size(), 1u);
  EXPECT_EQ(sentOf(cv1::AppToCore::kCancelTransfer)[0].cancel_transfer().transfer_id(), 41u);
  QTest::mouseClick(rows[1].button, Qt::LeftButton);
  // Transfer 41 is still here although its Cancel was clicked, because the core has not answered
  // yet. The row of the dismissed one leaves the screen with the refresh that follows.
  EXPECT_EQ(handle->transfers(), std::vector<std::shared_ptr<FileTransfer>>{running});
  p->refresh();
  EXPECT_EQ(p->transfersLine()->rows().size(), 1u);
}

// Follows one remote handle from opening to running, then a local one that is still opening. The
// connecting view replaces the lines only for the remote shell.
TEST_F(PaneContentTest, WhichLinesShow) {
  auto opening = remote();
  opening->setTransfers({std::make_shared<FileTransfer>(1, "x", true)});
  PaneContent* p = pane(opening);
  // A remote shell still opening shows the connecting view and no line,
  // though it has a state (and covers the terminal fully).
  EXPECT_NE(p->connecting(), nullptr);
  EXPECT_EQ(p->stateLine(), nullptr);
  EXPECT_EQ(p->transfersLine(), nullptr);
  // The absent state line is therefore the connecting view's doing, not a lack of anything to say.
  ASSERT_TRUE(p->state().has_value());
  opening->setState(TerminalHandle::Running{});
  p->refresh();
  EXPECT_EQ(p->connecting(), nullptr);
  EXPECT_NE(p->transfersLine(), nullptr);
  EXPECT_EQ(p->statusLine(), nullptr);  // nothing known of the shell yet

  // A local shell opening has no state and shows its lines.
  auto here = open(9);
  here->setDirectory("/home/ann/src");
  // The first text is what was typed, the second the command it was meant to be. The line shows
  // even though no state was set on this shell.
  here->setTypedInKorean(session::TypedInKorean{"햣", "git"});
  PaneContent* local = pane(here, "");
  EXPECT_EQ(local->connecting(), nullptr);
  EXPECT_EQ(local->stateLine(), nullptr);
  EXPECT_NE(local->koreanLine(), nullptr);
  ASSERT_NE(local->statusLine(), nullptr);
  EXPECT_EQ(local->statusLine()->texts(), (QStringList{"this computer", "\u2502", "~/src"}));
}

// Run and Dismiss both clear the offer on the handle, but only Run writes to the shell. The line
// itself leaves with the next refresh.
TEST_F(PaneContentTest, KoreanLineRunsTheMeantCommandOrDismisses) {
  auto here = open(9);
  here->setState(TerminalHandle::Running{});
  here->setTypedInKorean(session::TypedInKorean{"햣", "git"});
  PaneContent* p = pane(here, "");
  ASSERT_NE(p->koreanLine(), nullptr);
  EXPECT_TRUE(p->koreanLine()->text()->text().contains(QStringLiteral(" was typed with the Korean input on. Run ")));
  EXPECT_EQ(p->koreanLine()->run()->objectName(), QStringLiteral("pane.korean.run"));
  QTest::mouseClick(p->koreanLine()->run(), Qt::LeftButton);
  EXPECT_FALSE(here->typedInKorean().has_value());
  const auto writes = sentOf(cv1::AppToCore::kWrite);
  // The command is pasted and Return follows as a write of its own that is not a paste. A shell
  // with bracketed paste takes a pasted Return as text, so a single paste could leave the command
  // unrun.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].write().data(), "git");
  EXPECT_TRUE(writes[0].write().paste());
  EXPECT_EQ(writes[1].write().data(), "\r");
  EXPECT_FALSE(writes[1].write().paste());

  here->setTypedInKorean(session::TypedInKorean{"ㅣㄴ", "ls"});
  p->refresh();
  // Drops the two writes of the first half, so the empty list below speaks only for the click on
  // Dismiss.
  sent_->clear();
  QTest::mouseClick(p->koreanLine()->dismiss(), Qt::LeftButton);
  EXPECT_FALSE(here->typedInKorean().has_value());
  EXPECT_TRUE(sent_->messages().empty());
  p->refresh();
  EXPECT_EQ(p->koreanLine(), nullptr);
}

// Goes through a partly dimmed, a fully dimmed and a clear terminal and checks which widget would
// get the mouse, then through the attention states that show or hide the border.
TEST_F(PaneContentTest, CoversAndBorder) {
  auto handle = remote();
  handle->setState(TerminalHandle::Reconnecting{});  // dim 0.6
  PaneContent* p = pane(handle);
  // Needed here because isVisible() and childAt() only count widgets that are really shown.
  p->show();
  EXPECT_TRUE(p->dimLayer()->isVisible());
  EXPECT_TRUE(p->dimLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // In the terminal's own coordinates and mapped to the pane again at each use, so the point stays
  // inside the terminal if a line below changes its height.
  const QPoint middle = p->terminal()->rect().center();
  // A partly dimmed terminal can still be clicked: the layer lets the mouse through, and childAt()
  // skips such widgets. At full dimming the layer itself is found instead.
  EXPECT_EQ(p->childAt(p->terminal()->mapTo(p, middle)), p->terminal());

  handle->setState(TerminalHandle::Failed{"refused"});  // dim 1
  p->refresh();
  EXPECT_FALSE(p->dimLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(p->childAt(p->terminal()->mapTo(p, middle)), p->dimLayer());

  handle->setState(TerminalHandle::Running{});
  p->refresh();
  EXPECT_FALSE(p->dimLayer()->isVisible());

  // The border: unread always; blocked only until acknowledged.
  session::PaneAttention attention;
  // Three steps follow: blocked shows the border, acknowledging it hides the border, and unread
  // shows it again even though acked is still true.
  attention.status.set_state("blocked");
  handle->setAttention(attention);
  p->refresh();
  EXPECT_TRUE(p->attentionBorder()->isVisible());
  attention.acked = true;
  handle->setAttention(attention);
  p->refresh();
  EXPECT_FALSE(p->attentionBorder()->isVisible());
  attention.unread = true;
  handle->setAttention(attention);
  p->refresh();
  EXPECT_TRUE(p->attentionBorder()->isVisible());
}

// With no name given, both texts use the handle's label, "me@box", and do so while the shell is
// still opening.
TEST_F(PaneContentTest, PlaceAndNameFollowTheHandleWhenNoNameIsGiven) {
  auto handle = remote();
  PaneContent* p = pane(handle, "");
  EXPECT_EQ(p->name(), "me@box");
  EXPECT_EQ(p->placeText(), "keeper on me@box");
}

// Keys reach the app by three routes: the digit combination with Control+Alt, the menu keys from
// the options, and the shortcuts of actions in the window. Other combinations stay with the
// terminal.
TEST_F(PaneContentTest, AppShortcutsLeaveTheTerminal) {
  auto here = open(9);
  PaneContent* p = pane(here, "");
  // The window's menu items keep their keys too, a shifted comma included.
  auto* settings = new QAction(p);
  // Bound as Shift+Comma, but the row below sends Key_Less, the character that a shifted comma
  // gives on common layouts. The two must still be matched.
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma));
  auto* split = new QAction(p);
  split->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
  auto* previousTab = new QAction(p);
  previousTab->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab));
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool app;
  };
  // The near misses matter as much as the hits. Control+Alt+1 belongs to the app, but adding Shift
  // or the AltGr group switch gives it back to the terminal, as does 0 in place of 1.
  // Control+Shift+C is bound by nobody here and stays too.
  const std::vector<Row> rows = {
      {Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, true},
      {Qt::Key_1, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false},
      {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, false},
      {Qt::Key_1, Qt::ControlModifier | Qt::AltModifier | Qt::GroupSwitchModifier, false},
      {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
      {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_D, Qt::ControlModifier, false},
      // X11 sends Ctrl+Shift+Tab as Backtab.
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_Backtab, Qt::ShiftModifier, false},
  };
  for (const Row& row : rows) {
    // Qt sends this event to the focused widget before it looks for a matching shortcut. Accepting
    // it claims the key for the widget; ignoring it lets the shortcut run.
    QKeyEvent event(QEvent::ShortcutOverride, row.key, row.mods, QString());
    // Events start out accepted, so without this an event that the terminal never touched would
    // look as if it had been kept.
    event.setAccepted(false);
    QApplication::sendEvent(p->terminal(), &event);
    // Accepted: the terminal keeps the key; ignored: the menus get it.
    EXPECT_EQ(!event.isAccepted(), row.app) << row.key << " " << row.mods.toInt();
  }
}

// Each row opens one target in a new pane and compares the whole list of hooks called, so a hook
// called in addition or in the wrong order fails as well.
TEST_F(PaneContentTest, LinksOpenWhereTheyBelong) {
  struct Row {
    const char* name;
    bool remote, page, web, confirm;
    LinkTarget target;
    std::vector<std::string> calls;
  };
  auto web = [](const char* url) { return LinkTarget{LinkTarget::Kind::kWeb, QUrl(QString::fromUtf8(url)), {}}; };
  auto file = [](const char* text) { return LinkTarget{LinkTarget::Kind::kHostFile, {}, QString::fromUtf8(text)}; };
  // Loopback http addresses become pages beside the shell, with port 80 and "/" filled in and the
  // query kept. Without openPage they skip openWeb and go to the desktop. Port 0 does not count as
  // such a page and is handled like any web address. Other schemes are confirmed first, and a
  // refusal stops there. "##" has nothing before its first "#", so nothing is called.
  const std::vector<Row> rows = {
      {"local page with query", false, true, true, false, web("HTTP://localhost:3000/api/x?q=1"), {"page 3000 /api/x?q=1"}},
      {"loopback, no port, no path", false, true, true, false, web("http://127.0.0.1"), {"page 80 /"}},
      {"local page without openPage goes to the browser", false, false, true, false, web("http://localhost:3000/"),
       {"open http://localhost:3000/"}},
      {"port 0 is no page", false, true, true, false, web("http://localhost:0/"), {"web http://localhost:0/"}},
      {"port 0 without openWeb", false, true, false, false, web("http://localhost:0/"), {"open http://localhost:0/"}},
      {"https on localhost", false, true, true, false, web("https://localhost:3000/"), {"web https://localhost:3000/"}},
      {"a web address", false, true, true, false, web("https://example.org/a"), {"web https://example.org/a"}},
      {"mailto goes to the desktop", false, true, true, false, web("mailto:a@example.org"),
       {"open mailto:a@example.org"}},
      {"another scheme, refused", false, true, true, false, web("ssh://box"), {"confirm ssh"}},
      {"another scheme, confirmed", false, true, true, true, web("ssh://box"), {"confirm ssh", "open ssh://box"}},
      // A printed path goes to a program only once the user says yes.
      {"a local file with an anchor, confirmed", false, true, true, true, file("/home/ann/a b.txt#L12"),
       {"confirm file", "open file:///home/ann/a b.txt"}},
      {"a file: address, refused", false, true, true, false, file("file:///home/ann/x%20y.txt"), {"confirm file"}},
      {"only anchors", false, true, true, false, file("##"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    calls_.clear();
    // The two flags must be set before pane() below, which decides from them which hooks exist.
    withPage_ = row.page;
    withWeb_ = row.web;
    confirm_ = row.confirm;
    PaneContent* p = pane(row.remote ? remote() : open(9), "");
    p->openLink(row.target);
    EXPECT_EQ(calls_, row.calls);
  }
}

// The first half checks what the pane asks for, the second plays the core's answers. A finished
// download opens the file window; a failed one leaves the window as it was.
TEST_F(PaneContentTest, HostFilesDownloadIntoTheirOwnFoldersAndOpen) {
  auto handle = remote();
  handle->setHostHome("/srv");
  PaneContent* p = pane(handle);
  // A relative mention with a line anchor: the part before "#" on the host.
  p->openLink(LinkTarget{LinkTarget::Kind::kHostFile, {}, QStringLiteral("notes/todo.txt#L3")});
  // It looks like text: the viewer reads it; the preview downloads it.
  ASSERT_EQ(sentOf(cv1::AppToCore::kReadFile).size(), 1u);
  // The relative path is sent as it was written, only without "#L3"; it is not joined with the
  // host's home.
  EXPECT_EQ(sentOf(cv1::AppToCore::kReadFile)[0].read_file().path(), "notes/todo.txt");
  ASSERT_NE(p->textView(), nullptr);
  p->textView()->close();
  // Asking for the preview directly skips the text viewer, even for a name that looks like text.
  p->previewHostFile("notes/todo.txt");
  // The same path twice, ending in a component that cannot serve as a file name: both get the name
  // "file", and separate folders keep one from overwriting the other.
  p->previewHostFile("/srv/logs/..");
  p->previewHostFile("/srv/logs/..");
  const auto downloads = sentOf(cv1::AppToCore::kDownload);
  ASSERT_EQ(downloads.size(), 3u);
  EXPECT_EQ(downloads[0].download().remote_path(), "notes/todo.txt");
  const QString first = QString::fromStdString(downloads[0].download().local_path());
  EXPECT_TRUE(first.startsWith(cache_.path() + "/Norvo-Downloads/"));
  EXPECT_TRUE(first.endsWith("/todo.txt"));
  // Each preview its own new folder; an awkward last component is "file".
  const QFileInfo second(QString::fromStdString(downloads[1].download().local_path()));
  const QFileInfo third(QString::fromStdString(downloads[2].download().local_path()));
  EXPECT_EQ(second.fileName(), QStringLiteral("file"));
  EXPECT_NE(second.dir().path(), third.dir().path());
  EXPECT_EQ(handle->transfers().size(), 3u);

  // The core ends the text file's download: the viewer shows it read-only.
  QFile text(first);
  // The test writes the file as the core would, and does so before reporting the transfer done,
  // because the pane reads it on that report.
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("buy milk\n");
  text.close();
  cv1::CoreToApp done;
  done.mutable_transfer()->set_transfer_id(downloads[0].download().transfer_id());
  done.mutable_transfer()->set_state(cv1::Transfer::STATE_DONE);
  play(done);
  ASSERT_NE(p->shownFile(), nullptr);
  EXPECT_EQ(p->shownFile()->kind(), HostFileWindow::Kind::kText);
  EXPECT_EQ(p->shownFile()->shownText(), QStringLiteral("buy milk\n"));

  // A failed preview shows nothing more; its transfer waits for Dismiss.
  cv1::CoreToApp failed;
  failed.mutable_transfer()->set_transfer_id(downloads[1].download().transfer_id());
  failed.mutable_transfer()->set_state(cv1::Transfer::STATE_FAILED);
  failed.mutable_transfer()->set_error("no such file");
  play(failed);
  EXPECT_EQ(p->shownFile()->kind(), HostFileWindow::Kind::kText);
  // Of three downloads the finished one has left the list; the failed one and the one still
  // running remain.
  EXPECT_EQ(handle->transfers().size(), 2u);
}

// For each stored size the file is opened and its text is played back, then the viewer's font is
// checked. The last viewer is used for Quick Look, which goes through a download to the file
// window.
TEST_F(PaneContentTest, AHostsTextFileOpensInTheTextViewerSizedByTheDefaultsWithQuickLook) {
  auto handle = remote();
  handle->setHostHome("/srv");
  PaneContent* p = pane(handle);
  // Ends the download the core was last asked for with `bytes` in its file.
  auto finishLast = [&](const QByteArray& bytes) {
    const auto downloads = sentOf(cv1::AppToCore::kDownload);
    EXPECT_FALSE(downloads.empty());
    // back() on an empty list would be undefined. The empty answer makes the caller's path
    // comparison fail instead.
    if (downloads.empty()) return std::string();
    const auto& last = downloads.back().download();
    QFile file(QString::fromStdString(last.local_path()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    cv1::CoreToApp done;
    done.mutable_transfer()->set_transfer_id(last.transfer_id());
    done.mutable_transfer()->set_state(cv1::Transfer::STATE_DONE);
    play(done);
    return last.remote_path();
  };
  struct Row {
    const char* name;
    std::optional<platform::Defaults::Value> stored;
    double size;
  };
  // Whole numbers and fractions both count as sizes. A missing value, a string or zero gives 13
  // points.
  const std::vector<Row> rows = {
      {"unset", std::nullopt, 13},
      {"a fraction", platform::Defaults::Value(15.5), 15.5},
      {"a whole number", platform::Defaults::Value(std::int64_t{18}), 18},
      {"not a number", platform::Defaults::Value(std::string("big")), 13},
      {"not a size", platform::Defaults::Value(0.0), 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.stored) {
      defaults_->set(PaneContent::kViewerTextSizeKey, *row.stored);
    } else {
      // Clears what an earlier row stored, since the defaults live through the whole loop.
      defaults_->remove(PaneContent::kViewerTextSizeKey);
    }
    p->openHostFile("/srv/notes.txt");
    ASSERT_NE(p->textView(), nullptr);
    // Requests pile up over the rows, so the newest is taken. Its id must go into the reply for
    // the text to reach the viewer that asked.
    const auto read = sentOf(cv1::AppToCore::kReadFile).back().read_file();
    EXPECT_EQ(read.path(), "/srv/notes.txt");
    cv1::CoreToApp text;
    text.mutable_file_text()->set_request_id(read.request_id());
    text.mutable_file_text()->set_data("milk\n");
    text.mutable_file_text()->set_size(5);
    text.mutable_file_text()->set_text(true);
    play(text);
    // The build runs on the pool and comes back through the session's queue.
    QTRY_VERIFY_WITH_TIMEOUT((queue_->runPending(), p->textView()->body()->toPlainText() == "milk\n"), 5000);
    EXPECT_EQ(p->textView()->textSize(), row.size);
    EXPECT_EQ(p->textView()->body()->font().pointSizeF(), row.size);
  }

  // "Quick Look" closes the viewer and fetches the file for the in-app preview.
  QPointer<app_textviewer::FileTextView> viewer = p->textView();
  QAction* quickLook = nullptr;
  // Announces the menu without popping it up, so that entries added at that moment are present for
  // the search below.
  emit viewer->moreMenu()->aboutToShow();
  for (QAction* action : viewer->moreMenu()->actions()) {
    if (action->text() == "Quick Look") quickLook = action;
    EXPECT_NE(action->text(), "Download to Downloads");
  }
  ASSERT_NE(quickLook, nullptr);
  // Taken before the trigger, so the check asks for exactly one new download whatever was sent
  // earlier.
  const auto before = sentOf(cv1::AppToCore::kDownload).size();
  quickLook->trigger();
  // The viewer may be hidden or already deleted, and perhaps only after the event loop has run.
  // The QPointer turns null on deletion, which keeps the second test from touching a dead widget.
  QTRY_VERIFY(viewer.isNull() || !viewer->isVisible());
  ASSERT_EQ(sentOf(cv1::AppToCore::kDownload).size(), before + 1);
  // Image bytes are delivered for a file named notes.txt. The window must report an image, so the
  // kind follows from the content and not from the name.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  EXPECT_EQ(finishLast(png), "/srv/notes.txt");
  ASSERT_NE(p->shownFile(), nullptr);
  EXPECT_EQ(p->shownFile()->kind(), HostFileWindow::Kind::kImage);
}

// Covers the three kinds. A zero byte marks a file as not text only when it lies in the first 8
// KiB, 8192 bytes; the one at 8500 goes unnoticed.
TEST_F(PaneContentTest, FileKindsAndTextGuesses) {
  QTemporaryDir dir;
  // The file is closed when the lambda returns, so its bytes are on disk before kindOf() reads
  // them.
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  EXPECT_EQ(HostFileWindow::kindOf(write("a.png", png)), HostFileWindow::Kind::kImage);
  EXPECT_EQ(HostFileWindow::kindOf(write("a.log", "hello\n")), HostFileWindow::Kind::kText);
  QByteArray late(9000, 'a');
  late[8500] = '\0';  // past the first 8 KiB: still read as text
  EXPECT_EQ(HostFileWindow::kindOf(write("late", late)), HostFileWindow::Kind::kText);
  // The length is given because the literal would otherwise end at its zero byte, leaving "ab",
  // which is plain text.
  EXPECT_EQ(HostFileWindow::kindOf(write("blob", QByteArray("ab\0cd", 5))), HostFileWindow::Kind::kOther);

}

// A drag of `data` entering the pane's terminal and let go there: whether
// the drop was taken.
bool dropOn(PaneContent& pane, const QMimeData& data) {
  QWidget* target = pane.terminalPane();
  const QPointF at = QRectF(target->rect()).center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // A refused drag never leads to a drop in real use, so no drop event is sent then.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Starts from refused, so that an accepted event afterwards can only mean the pane took the
  // drop.
  drop.ignore();
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// The same file drop goes to a local and a remote pane: the first pastes the paths as input, the
// second uploads the files.
TEST_F(PaneContentTest, DropsOnLocalAndRemotePanes) {
  QTemporaryDir dir;
  QFile a(dir.filePath("it's here.txt"));
  ASSERT_TRUE(a.open(QIODevice::WriteOnly));
  a.write("a");
  a.close();

  // Local: the files' escaped paths in one paste, in drop order; text alone
  // and an address of another computer are refused.
  PaneContent* local = pane(open(9), "");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(a.fileName()), QUrl::fromLocalFile("/tmp/plain")});
  EXPECT_TRUE(dropOn(*local, files));
  const auto inputs = sentOf(cv1::AppToCore::kInput);
  ASSERT_EQ(inputs.size(), 1u);
  // The quote and the space in the name each get a backslash. Each path is followed by a space,
  // the last one included, so further typing starts a new word.
  EXPECT_EQ(inputs[0].input().paste(), dir.filePath("it\\'s\\ here.txt").toStdString() + " /tmp/plain ");
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(dropOn(*local, text));
  QMimeData web;
  web.setUrls({QUrl("https://example.com/a.txt")});
  EXPECT_FALSE(dropOn(*local, web));
  // Still the one paste from before: the two refused drops sent nothing.
  EXPECT_EQ(sentOf(cv1::AppToCore::kInput).size(), 1u);

  // Remote: text alone refused; image data staged, files uploaded from
  // where they lie, all into the host's Downloads folder.
  auto handle = remote();
  // The shell's folder does not decide where uploads go: the upload checked below leaves its
  // directory empty although the shell is in "/srv".
  handle->setDirectory("/srv");
  PaneContent* far = pane(handle);
  EXPECT_FALSE(dropOn(*far, text));
  // An image from another program arrives as its bytes.
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  QMimeData picture;
  picture.setData("image/png", png);
  EXPECT_TRUE(dropOn(*far, picture));
  EXPECT_TRUE(dropOn(*far, files));
  QMimeData pdf;
  pdf.setData("application/pdf", "%PDF-1.4");
  EXPECT_TRUE(dropOn(*far, pdf));
  const auto uploads = sentOf(cv1::AppToCore::kUpload);
  // One picture, two files and one PDF, in the order dropped: index 0 is the picture, 1 and 2 are
  // the files, 3 is the PDF.
  ASSERT_EQ(uploads.size(), 4u);  // the missing /tmp/plain fails in the core
  // Data without a file has no name of its own, so the pane makes one from its type: "Image.png"
  // here, "Dropped.pdf" for the last.
  EXPECT_EQ(uploads[0].upload().name(), "Image.png");
  EXPECT_TRUE(QString::fromStdString(uploads[0].upload().local_path()).startsWith(cache_.path() + "/Norvo-Uploads/"));
  // The staged copy is complete and readable by the time the upload is asked for. A dropped file
  // is not staged; its own path is sent, as checked below.
  EXPECT_TRUE(QImage(QString::fromStdString(uploads[0].upload().local_path())).size() == QSize(2, 2));
  EXPECT_EQ(uploads[1].upload().name(), "it's here.txt");
  EXPECT_EQ(uploads[1].upload().local_path(), a.fileName().toStdString());
  EXPECT_EQ(uploads[1].upload().directory(), "");
  EXPECT_EQ(uploads[3].upload().name(), "Dropped.pdf");
  EXPECT_EQ(handle->transfers().size(), 4u);
}

}  // namespace
}  // namespace norvo::app_panes
