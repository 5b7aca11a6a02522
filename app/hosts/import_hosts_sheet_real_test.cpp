// The SSH configuration import sheet over the real core: it opens on the
// entries read from ~/.ssh/config at start without asking again, reads a
// picked file through the core with the values `ssh -G` resolves, tells an
// unreadable file from one without named hosts, and imports the ticked new
// entries once each into the chosen group.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/hosts/import_hosts_sheet.h"
#include "app/kit/appearance.h"
#include "app/kit/testing/appearances.h"
#include "app/kit/testing/wait.h"
#include "app/testing/screenshot.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "connect/question_route.h"
#include "core/sshc/testing/sshd.h"
#include "corebridge/testing/local_core.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"

namespace norvo::app_hosts {
namespace {

namespace fs = std::filesystem;

// Holds what the app would own around the sheet: a main queue the test pumps by hand, in-memory
// defaults, a model whose book is stored in the temporary folder, and the session. A test fills
// the book first, then calls start(), open() and, for another file, pick(); each of these builds
// on what the one before left.
class ImportSheetScreenshot : public corebridge::testing::LocalCoreTest {
 protected:
  void TearDown() override {
    // The sheet goes first because it keeps a reference to the model and a share of the session.
    // The session is stopped before it is released, and the base class tears down last. A test
    // that never reached start() has no session to stop.
    sheet_.reset();
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }

  std::string home() const { return std::getenv("HOME"); }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of that
    // statement, before the path is handed to a reader.
    const std::string path = dir_.str() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // The session wired to the model as the app wires it, with ~/.ssh/config
  // read once at start.
  void start(const std::string& userConfig) {
    fs::create_directories(home() + "/.ssh");
    std::ofstream(home() + "/.ssh/config") << userConfig;
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    // Connected before the session starts, so that the entries it reads reach
    // model_.configHosts(), which the last wait of this method polls.
    connect::followConfigHosts(session_, model_);
    bool ready = false;
    // The callback writes to a local by reference, so it is taken off again before this method
    // returns.
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
    session_->onReady = nullptr;
    session_->rereadSSHConfig();
    // The wait ends on the first entry, so `userConfig` has to name at least one host.
    ASSERT_TRUE(runUntil([&] { return !model_.configHosts().empty(); })) << model_.configError();
  }

  ImportHostsSheet& open() {
    // The callback only counts. The sheet stays in sheet_ after it reports being done, so a test
    // can still look at it, and with no parent the pointer is its one owner.
    sheet_ = std::make_unique<ImportHostsSheet>(model_, session_, [this] { ++done_; }, nullptr);
    sheet_->show();
    QApplication::processEvents();
    return *sheet_;
  }

  void pick(const std::string& path) {
    // Stands in for the file dialog, so the click below runs the same path as a user's choice.
    sheet_->choosePath = [path](QWidget*) { return QString::fromStdString(path); };
    QTest::mouseClick(sheet_->chooseButton(), Qt::LeftButton);
    // The read is still pending right after the click: its answer comes only once the queue is
    // pumped, which the next line does.
    ASSERT_TRUE(sheet_->reading());
    ASSERT_TRUE(runUntil([&] { return !sheet_->reading(); }));
    QApplication::processEvents();
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& c : sheet_->candidates()) out.push_back(c.id);
    return out;
  }
  // The chosen ids come out of a std::set in alphabetical order, not in the file's order:
  // other-user and lab are read in that order but listed as lab, other-user.
  std::vector<std::string> chosenIDs() const { return {sheet_->chosen().begin(), sheet_->chosen().end()}; }
  // A hidden line reads as empty, so comparing with an empty string also proves that no leftover
  // text is on show.
  std::string status() const { return sheet_->statusLine()->isVisible() ? sheet_->statusLine()->text().toStdString() : ""; }

  bool runUntil(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<session::TerminalSession> session_;
  base::testing::TempDir dir_{"nv-import-real"};
  connect::ConnectModel model_{
      connect::ConnectModel::Options{std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json"), {}, {}, {},
                                     {}, {}}};
  // Declared after the model, so it is destroyed before it even without TearDown.
  std::unique_ptr<ImportHostsSheet> sheet_;
  int done_ = 0;
};

TEST_F(ImportSheetScreenshot, OpensOnTheStartEntriesThenReadsPickedFilesAsOpenSSHDoes) {
  // The book holds the studio under its address in other letters and
  // spaces, port 0 against the entry's 22, the same user.
  hosts::HostBook book;
  book.hosts.push_back(hosts::testing::host(1, "studio", " STUDIO.example ", "ann"));
  // In place before the sheet opens, since the entries are marked as held or new against this
  // book.
  model_.replaceBook(book);
  start("Host studio\n  HostName studio.EXAMPLE\n  User ann\n  Port 22\n"
        "Host other-user\n  HostName studio.example\n  User Ann\n"
        "Host lab\n  HostName 10.0.0.9\n  ProxyJump  jump@bastion \n");
  ImportHostsSheet& sheet = open();
  // What the app read at start, at once: no read went to the core.
  EXPECT_FALSE(sheet.reading());
  EXPECT_EQ(sheet.sourceLabel()->text(), "~/.ssh/config");
  EXPECT_EQ(ids(), (std::vector<std::string>{"studio", "other-user", "lab"}));
  EXPECT_EQ(chosenIDs(), (std::vector<std::string>{"lab", "other-user"})) << "every new entry starts ticked";
  ASSERT_EQ(sheet.rows().size(), 3u);
  EXPECT_FALSE(sheet.rows()[0]->isEnabled()) << "in the book";
  EXPECT_NE(sheet.rows()[0]->findChild<QLabel*>("import.added"), nullptr);
  EXPECT_TRUE(sheet.rows()[1]->isEnabled()) << "the user's letter case counts";
  // The entry was written with two spaces before the jump host and one after it; the row shows it
  // trimmed.
  EXPECT_EQ(sheet.rows()[2]->findChild<QLabel*>("import.subtitle")->text(), "10.0.0.9 \u00B7 via jump@bastion");
  EXPECT_EQ(sheet.confirmButton()->text(), "Import 2");
  EXPECT_FALSE(sheet.groupPicker()->isVisibleTo(&sheet)) << "the book has no groups";
  EXPECT_EQ(status(), "");
  sheet.toggle("lab");
  EXPECT_EQ(sheet.confirmButton()->text(), "Import 1");
  // Taken with one entry held, one ticked and one unticked, so the picture shows the three looks a
  // row can have.
  app_kit::testing::saveInBothAppearances(sheet, "import-hosts-sheet");
  sheet.toggle("lab");

  // A picked file, read by the core: what each entry gives agrees with
  // what OpenSSH resolves for its alias.
  write("jumps", "Host inc\n  HostName included.example\n  Port 2201\n");
  const std::string corpus =
      write("corpus", "Include " + dir_.str() + "/jumps\n"
                      "Host web\n  HostName web.example\n  User deploy\n  ProxyJump None\n"
                      "Host hop\n  HostName 10.1.1.1\n  ProxyJump   jumper   \n"
                      "Host plain\n"
                      "Host *.internal\n  User ops\n");
  pick(corpus);
  EXPECT_EQ(sheet.sourceLabel()->text(), "corpus");
  EXPECT_EQ(sheet.error(), "");
  ASSERT_EQ(ids(), (std::vector<std::string>{"inc", "web", "hop", "plain"})) << "the pattern names no host";
  for (const auto& c : sheet.candidates()) {
    // With -F, ssh reads the given file in place of the user's and the system's configuration, so
    // the machine's own settings cannot change the answer.
    auto ran = sshc::testing::run("ssh -G -F " + corpus + " " + c.id);
    ASSERT_EQ(ran.status, 0) << ran.output;
    auto value = [&](const std::string& key) {
      // The leading newline and trailing space make the key match a whole word at the start of a
      // line. The value begins key length plus 2 further on: 6 characters for "port". A key that
      // ssh does not print gives an empty string.
      auto at = ran.output.find("\n" + key + " ");
      if (at == std::string::npos) return std::string();
      at += key.size() + 2;
      return ran.output.substr(at, ran.output.find('\n', at) - at);
    };
    // The entry "plain" has no HostName, so ssh resolves it to the alias itself and the address
    // must be "plain" too.
    EXPECT_EQ(c.host.address, value("hostname")) << c.id;
    // Without a User line ssh prints the local login name, which the entry leaves empty, so only a
    // given user is compared.
    if (!c.host.user.empty()) {
      EXPECT_EQ(c.host.user, value("user")) << c.id;
    }
    // Port 0 means that the file gives none, which ssh reports as 22; "inc" is compared with its
    // own 2201.
    EXPECT_EQ(c.host.port == 0 ? 22 : c.host.port, std::stoll(value("port"))) << c.id;
    EXPECT_EQ(c.host.jump, value("proxyjump")) << c.id;
  }

  // A file the core cannot read: the reason in red, never the empty-file text.
  fs::create_directories(dir_.str() + "/folder");
  // A folder exists but cannot be read as a file. The four entries of the file before it must go
  // as well.
  pick(dir_.str() + "/folder");
  EXPECT_EQ(sheet.sourceLabel()->text(), "folder");
  EXPECT_TRUE(sheet.error().starts_with("The file could not be read: ")) << sheet.error();
  EXPECT_EQ(status(), sheet.error());
  EXPECT_TRUE(sheet.candidates().empty());
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());

  pick(write("patterns", "Host *\n  User x\nHost *.lan !a.lan\n  Port 2\n"));
  EXPECT_EQ(status(), "No hosts in this file: a Host line with a name, not a pattern, names one.");
  EXPECT_EQ(done_, 0);
}

TEST_F(ImportSheetScreenshot, ImportsTheTickedNewEntriesOnceIntoTheChosenGroup) {
  hosts::HostBook book;
  hosts::HostGroup group;
  group.id = hosts::testing::idOf(90, 2);
  group.name = "Lab";
  book.groups = {group};
  model_.replaceBook(book);
  // The twins differ only in the letters of the address and in the written default port, so they
  // name one host. Neither is in the book yet, hence both may be ticked.
  start("Host one\n  HostName twin.example\n  User u\nHost two\n  HostName TWIN.example\n  User u\n  Port 22\n"
        "Host three\n  HostName three.example\n");
  ImportHostsSheet& sheet = open();
  EXPECT_EQ(sheet.confirmButton()->text(), "Import 3") << "both twins start ticked";
  // Unticks all three. With nothing chosen the button loses its number and cannot be pressed.
  for (QPushButton* row : sheet.rows()) QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(sheet.confirmButton()->text(), "Import");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  QTest::mouseClick(sheet.rows()[0], Qt::LeftButton);
  QTest::mouseClick(sheet.rows()[1], Qt::LeftButton);
  EXPECT_EQ(sheet.confirmButton()->text(), "Import 2");

  ASSERT_TRUE(sheet.groupPicker()->isVisibleTo(&sheet));
  ASSERT_EQ(sheet.groupPicker()->count(), 2);
  EXPECT_EQ(sheet.groupPicker()->itemText(0), "None");
  sheet.groupPicker()->setCurrentIndex(1);
  // QComboBox sends activated only for a user's choice, not for setCurrentIndex, so the test sends
  // it itself.
  emit sheet.groupPicker()->activated(1);
  QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(done_, 1);
  ASSERT_EQ(model_.book().hosts.size(), 1u) << "of two entries naming one host only the first is added";
  EXPECT_EQ(model_.book().hosts[0].label, "one");
  EXPECT_EQ(model_.book().hosts[0].groupID, group.id);
  EXPECT_FALSE(model_.book().hosts[0].forwardAgent);
}

}  // namespace
}  // namespace norvo::app_hosts
