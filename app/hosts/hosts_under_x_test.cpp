// The hosts page on a real X server: the test runs itself again under Xvfb
// (with xcb), where the copied SSH command is read back by `xclip -o` from
// the clipboard this process owns and run by a real `ssh` into a loopback
// sshd, and `xdotool` drags a host card onto a group tile with the real
// pointer, which moves the host into that group in hosts.json.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/kit/testing/under_x.h"
#include "app/hosts/host_card.h"
#include "app/hosts/hosts_view.h"
#include "app/hosts/card_grid.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "platform/main_queue.h"
#include "session/testing/fixed_running_shells.h"

namespace norvo::app_hosts {
namespace {

constexpr char kUnderX[] = "NORVO_HOSTS_UNDER_X";

bool underX() { return std::getenv(kUnderX) != nullptr; }

// Runs the event loop until `done` holds or 20 seconds have passed.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// Runs this test program again under Xvfb for the suite below; it passes
// when every test there passes.
TEST(HostsUnderXvfb, ClipboardAndRealDrag) {
  if (underX()) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kUnderX, "1280x900x24", "HostsX.*");
}

using hosts::testing::idOf;

class HostsX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underX()) GTEST_SKIP() << "runs under Xvfb through HostsUnderXvfb";
  }
  HostsView& show(hosts::HostBook book) {
    model_.replaceBook(std::move(book));
    model_.saveBook();
    view_ = std::make_unique<HostsView>(model_, running_, actions_,
                                        SearchBinding{[this] { return search_; }, [this](std::string s) { search_ = s; }});
    view_->setGeometry(20, 40, 900, 640);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *view_;
  }
  std::vector<HostCard*> cards() const {
    std::vector<HostCard*> out;
    for (auto* w : view_->hostGrid()->madeCells()) {
      if (auto* card = qobject_cast<HostCard*>(w)) out.push_back(card);
    }
    return out;
  }
  // Runs `program` without blocking the event loop, which must answer the
  // X server for the clipboard this process owns; its output.
  static QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
  }
  std::optional<hosts::Uuid> storedGroupOf(unsigned n) const {
    const auto* h = hosts::HostBookStore(dir_.str() + "/hosts.json").load().host(idOf(n));
    return h ? h->groupID : std::nullopt;
  }

  base::testing::TempDir dir_{"nv-hostsx"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  static connect::ConnectModel::Options storedIn(const std::string& folder) {
    connect::ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(folder + "/hosts.json");
    return options;
  }
  connect::ConnectModel model_{storedIn(dir_.str())};
  std::shared_ptr<session::testing::FixedRunningShells> runningShells_ =
      session::testing::FixedRunningShells::make(queue_);
  session::testing::FixedRunningShells& running_ = *runningShells_;
  connect::HostsActions actions_;
  std::string search_;
  std::unique_ptr<HostsView> view_;
};

// The copied text is what another program pastes: xclip reads it from the
// X clipboard, and a shell runs it with the real ssh, which logs in to the
// loopback server with the test's key (ssh's own options come from a config
// the wrapper first on PATH names; the copied words pass through as they are).
TEST_F(HostsX, TheCopiedSSHCommandRunsWithTheRealSSH) {
  namespace ssh = sshc::testing;
  ssh::Sshd sshd("", "ed25519", true);
  ASSERT_TRUE(sshd.running()) << sshd.log();
  ::chown((sshd.dir() + "/home").c_str(), 4242, 4242);
  const std::string key = dir_.str() + "/id_ed25519";
  ASSERT_EQ(ssh::run("ssh-keygen -q -t ed25519 -N '' -f " + key).status, 0);
  ASSERT_EQ(ssh::run("cat " + key + ".pub >> " + sshd.authorizedKeys()).status, 0);
  dir_.write("ssh_config", "BatchMode yes\nIdentityFile " + key +
                               "\nIdentitiesOnly yes\nStrictHostKeyChecking no\nUserKnownHostsFile /dev/null\n"
                               "LogLevel ERROR\n");
  std::filesystem::create_directories(dir_.str() + "/bin");
  const std::string wrapper =
      dir_.write("bin/ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + dir_.str() + "/ssh_config' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);

  hosts::HostBook book;
  hosts::SavedHost host;
  host.id = idOf(1);
  host.label = "loopback";
  host.address = "127.0.0.1";
  host.user = ssh::kTestUser;
  host.port = sshd.port();
  book.hosts = {host};
  show(book);
  ASSERT_EQ(cards().size(), 1u);
  QMenu menu;
  cards().front()->fillMenu(menu);
  QAction* copy = nullptr;
  for (auto* a : menu.actions())
    if (a->text() == "Copy SSH Command") copy = a;
  ASSERT_NE(copy, nullptr);
  copy->trigger();

  const QString pasted = output("xclip", {"-o", "-selection", "clipboard"});
  EXPECT_EQ(pasted.toStdString(), "ssh -p " + std::to_string(sshd.port()) + " -- norvo@127.0.0.1");
  dir_.write("pasted.sh", pasted.toStdString() + " 'echo logged in as $(id -un)'\n");
  const ssh::Ran ran = ssh::run("PATH='" + dir_.str() + "/bin':\"$PATH\" sh " + dir_.str() + "/pasted.sh");
  EXPECT_EQ(ran.status, 0) << ran.output << sshd.log();
  EXPECT_EQ(ran.output, "logged in as norvo\n") << sshd.log();
}

// A real press, moves and release: the card's drag reaches the tile, which
// takes the host into its group.
TEST_F(HostsX, ARealDragMovesAHostIntoAGroup) {
  hosts::HostBook book;
  hosts::SavedHost host;
  host.id = idOf(1);
  host.label = "web";
  host.address = "10.0.0.5";
  book.hosts = {host};
  for (auto [n, name] : {std::pair{101u, "Ops"}, std::pair{102u, "Dev"}}) {
    hosts::HostGroup g;
    g.id = idOf(n);
    g.name = name;
    g.colour = hosts::TileColour::ofHue(200);
    book.groups.push_back(g);
  }
  auto& view = show(book);
  ASSERT_EQ(cards().size(), 1u);
  ASSERT_EQ(view.groupTiles().size(), 2u);
  HostCard* card = cards().front();
  QWidget* tile = view.groupTiles().at(1);
  const QPoint from = card->mapToGlobal(card->rect().center());
  const QPoint to = tile->mapToGlobal(tile->rect().center());

  QStringList args = {"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2",
                      "mousedown", "1", "sleep", "0.2"};
  // In steps, so that the drag starts and the tile sees the pointer arrive.
  for (int step = 1; step <= 4; ++step) {
    const QPoint at = from + (to - from) * step / 4;
    args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep" << "0.2";
  }
  args << "mousemove" << QString::number(to.x() + 1) << QString::number(to.y()) << "sleep" << "0.3"
       << "mouseup" << "1";
  QProcess xdotool;
  xdotool.start("xdotool", args);
  ASSERT_TRUE(waitFor([&] { return storedGroupOf(1) == idOf(102); })) << "the host stayed out of Dev";
  ASSERT_TRUE(waitFor([&] { return xdotool.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xdotool.exitCode(), 0);
  EXPECT_EQ(storedGroupOf(1), idOf(102));
}

}  // namespace
}  // namespace norvo::app_hosts
