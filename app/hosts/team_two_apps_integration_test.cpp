// Two people, each running norvo itself on an X server of their own with
// their own home and data folders, signed in to the real norvo-server (one
// for this binary), driven by xdotool's clicks and keys: A shares a group
// and invites B read-only; the link, opened with xdg-open on B's account
// through the desktop file's scheme handler, brings up B's question naming
// A and the group; B joins and sees A's team, view only; B's "Send My Key…"
// hands the e-mail program (a stub on PATH) the key with its subject and
// message; A lets B change the group and B's caption follows; with the
// service stopped, leaving fails and says so until "OK"; B leaves and the
// group leaves B's computer; B joins again, A stops sharing, B loses it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "hosts/host_book_store.h"
#include "platform/secret_store.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/service_account.h"
#include "sync/testing/shared_server.h"

namespace norvo::app_hosts {
namespace {

namespace fs = std::filesystem;

class TeamTwoAppsIntegration : public app_windows::testing::NorvoIntegration {
 protected:
  void SetUp() override {
    NorvoIntegration::SetUp();
    server_ = &sync::testing::sharedServer();
    ASSERT_TRUE(server_->running());
    a_ = root_.path() / "a";
    b_ = root_.path() / "b";
    xB_ = std::make_unique<platform::testing::Xvfb>("1280x800x24");
    ASSERT_FALSE(xB_->display().empty()) << "Xvfb did not start";
    const std::string ada = server::testing::uniqueAccountName("ada");
    const std::string ben = server::testing::uniqueAccountName("ben");
    adaMail_ = ada + "@example.org";
    benMail_ = ben + "@example.org";
    for (const auto& [person, code] : {std::pair{b_, server_->addUser(ben, benMail_, "Ben", "Ito")},
                                       std::pair{a_, server_->addUser(ada, adaMail_, "Ada", "Lovelace")}}) {
      usePerson(person);
      signIn(person, code);
    }
    // usePerson left A's folders as the fixture's own: start() and keys() are A's.
  }
  void TearDown() override {
    appB_.reset();
    xB_.reset();
    NorvoIntegration::TearDown();
  }

  // The person's norvo signs in with `code`, as its sync settings would:
  // the account in the file store of its data folder.
  void signIn(const fs::path& person, const std::string& code) {
    const fs::path data = person / "data" / "norvo";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(data / "secret-store") << "files\n";
    auto secrets = platform::makeFileSecretStore((data / "secrets").string());
    auto accounts = clouddb::ServiceAccountStore::open(*secrets);
    auto signedIn = accounts->signIn(clouddb::ServiceSignIn{server_->address, code, person.filename().string(),
                                                            clouddb::ServiceTrust{server_->fingerprint, ""}});
    ASSERT_TRUE(signedIn) << signedIn.error().text();
  }

  // B's environment: B's folders and X server, the build's norvo and an
  // e-mail program that records its arguments first on PATH.
  std::vector<std::string> envB() const {
    auto env = environmentOf(b_, xB_->display());
    for (auto& e : env)
      if (e.starts_with("PATH=")) e = "PATH=" + (b_ / "bin").string() + ":" NORVO_BINARY_DIR "/bin:" + e.substr(5);
    return env;
  }
  // B's machine account knows norvo as the handler of "norvo:" links, from
  // the desktop file that installs with it.
  void installDesktopFileForB() {
    fs::create_directories(b_ / "data" / "applications");
    fs::copy_file(NORVO_SOURCE_DIR "/dist/norvo.desktop", b_ / "data" / "applications" / "norvo.desktop");
    app_windows::testing::Child mime({"xdg-mime", "default", "norvo.desktop", "x-scheme-handler/norvo"}, envB());
    ASSERT_EQ(mime.wait(), 0);
    fs::create_directories(b_ / "bin");
    std::ofstream(b_ / "bin" / "xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                            << mailArgs().string() << ".tmp && mv " << mailArgs().string()
                                            << ".tmp " << mailArgs().string() << "\n";
    fs::permissions(b_ / "bin" / "xdg-email", fs::perms::owner_all);
  }
  fs::path mailArgs() const { return b_ / "mail-args"; }

  // A named widget of the person's window (a "team." or "group." name).
  static QJsonObject named(const fs::path& person, const std::string& name) {
    return stateOf(person)["named"].toObject()[QString::fromStdString(name)].toObject();
  }
  static std::string textOf(const fs::path& person, const std::string& name) {
    return named(person, name)["text"].toString().toStdString();
  }
  // The open alert or question with that title.
  static QJsonObject alert(const fs::path& person, const std::string& title) {
    for (const auto& a : stateOf(person)["alerts"].toArray())
      if (a.toObject()["title"].toString().toStdString() == title) return a.toObject();
    return {};
  }
  static std::string dumpOf(const fs::path& person) { return QJsonDocument(stateOf(person)).toJson().toStdString(); }

  // Clicks a point of the person's window once it stands still.
  void click(const fs::path& person, const std::function<QJsonObject()>& where, const std::string& what) {
    const QJsonObject at = whereStill(where);
    ASSERT_FALSE(at.isEmpty()) << what << "\n" << dumpOf(person);
    keysTo(person == b_ ? envB() : environment(),
           {"mousemove", "--sync", std::to_string(at["x"].toInt()), std::to_string(at["y"].toInt()), "click", "1"});
  }
  void clickNamed(const fs::path& person, const std::string& name) {
    click(person, [&] { return named(person, name); }, name);
  }
  void clickButton(const fs::path& person, const std::string& owner, const std::string& label) {
    click(person, [&] { return named(person, owner)["buttons"].toObject()[QString::fromStdString(label)].toObject(); },
          owner + " " + label);
  }
  void answer(const fs::path& person, const std::string& title, const std::string& label) {
    click(person, [&] { return alert(person, title)["buttons"].toObject()[QString::fromStdString(label)].toObject(); },
          title + " " + label);
  }

  // Waits until nothing of that name shows.
  static bool gone(const fs::path& person, const std::string& name) {
    return soon([&] { return named(person, name).isEmpty(); });
  }

  // A, on the group's page, opens its people and invites B with the
  // permission offered first ("can view"); then closes both. The link.
  std::string inviteBFromA() {
    clickNamed(a_, "group.share");
    clickNamed(a_, "team.invite");
    clickNamed(a_, "team.contact");
    keys({"type", "--delay", "20", benMail_});
    clickNamed(a_, "team.inviteOne");
    std::string link;
    EXPECT_TRUE(soon([&] {
      const std::string text = textOf(a_, "team.link");
      if (const auto at = text.find("norvo:"); at != std::string::npos) link = text.substr(at);
      return !link.empty();
    })) << dumpOf(a_) << errors();
    closePeopleOfA();
    return link;
  }
  void closePeopleOfA() {
    clickNamed(a_, "team.peopleDone");
    EXPECT_TRUE(gone(a_, "team.people"));
    clickButton(a_, "team.shareSheet", "Done");
    EXPECT_TRUE(gone(a_, "team.shareSheet"));
  }
  // The link opened on B's account as the desktop opens it: B's norvo asks.
  void openOnB(const std::string& link) {
    app_windows::testing::Child open({"xdg-open", link}, envB());
    ASSERT_EQ(open.wait(), 0);
    ASSERT_TRUE(soon([&] { return !alert(b_, "Join Lab?").isEmpty(); })) << dumpOf(b_);
  }
  // Waits until B's book holds no group, host or team.
  bool bLosesTheGroup() const {
    return soon([&] {
      const auto now = bookOfB();
      return now.groups.empty() && now.hosts.empty() && now.teams.empty();
    });
  }
  hosts::HostBook bookOfB() const { return hosts::HostBookStore((b_ / "data" / "norvo" / "hosts.json").string()).load(); }

  static bool soon(const std::function<bool()>& done) { return app_windows::testing::eventually(done); }

  server::testing::ServerProcess* server_ = nullptr;
  fs::path a_, b_;
  std::string adaMail_, benMail_;
  std::unique_ptr<platform::testing::Xvfb> xB_;
  std::unique_ptr<app_windows::testing::Child> appB_;
};

TEST_F(TeamTwoAppsIntegration, ShareInviteJoinSendAKeyGrantLeaveAndStop) {
  hosts::HostBook book;
  hosts::HostGroup lab{hosts::Uuid::random(), "Lab", {}, "", {}, {}};
  book.saveGroup(lab);
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "box";
  box.address = "box.example";
  box.groupID = lab.id;
  book.saveHost(box);
  ASSERT_TRUE(hosts::HostBookStore((a_ / "data" / "norvo" / "hosts.json").string()).save(book));
  installDesktopFileForB();
  start();
  appB_ = std::make_unique<app_windows::testing::Child>(std::vector<std::string>{NORVO_BINARY_DIR "/bin/norvo"}, envB());
  ASSERT_TRUE(appB_->running());

  // A opens the group, shares it and invites B, who may only view it.
  clickNamed(a_, "group.card");
  const std::string link = inviteBFromA();
  EXPECT_TRUE(link.starts_with("norvo:" + server_->address + "/invite/")) << link;

  // B opens the link as the desktop does; B's norvo asks, naming A and the group.
  openOnB(link);
  const std::string message = alert(b_, "Join Lab?")["message"].toString().toStdString();
  EXPECT_NE(message.find("Ada Lovelace (" + adaMail_ + ") invites you to \u201cLab\u201d, to view."), std::string::npos)
      << message;
  answer(b_, "Join Lab?", "Join");
  clickNamed(b_, "group.card");
  EXPECT_TRUE(soon([&] { return textOf(b_, "group.team") == "Ada Lovelace's team \u00B7 view only"; })) << dumpOf(b_);

  // B sends this device's key by e-mail.
  clickButton(b_, "group.teamActions", "Send My Key\u2026");
  click(b_, [&] { return named(b_, "team.sendKeyMenu")["items"].toObject()["Send by E-mail\u2026"].toObject(); },
        "Send by E-mail…");
  ASSERT_TRUE(soon([&] { return fs::exists(mailArgs()); })) << dumpOf(b_);
  std::ifstream in(mailArgs());
  const std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(args.starts_with("--utf8\n--subject\nMy key for Lab\n--body\nThis is my device's key for Lab in Norvo. "
                               "In Norvo, open a host's Who May Log In\u2026 and paste it there.\n\n"))
      << args;
  // Then the key itself, one authorized_keys line.
  EXPECT_NE(args.find(" and paste it there.\n\n"), std::string::npos) << args;
  EXPECT_GT(args.size(), args.find(" and paste it there.\n\n") + 40) << args;

  // A lets B change the group; B's caption loses " · view only".
  clickNamed(a_, "group.share");
  clickNamed(a_, "team.invite");
  clickNamed(a_, "team.personPermission");
  keys({"key", "Down", "Return"});
  EXPECT_TRUE(soon([&] { return textOf(b_, "group.team") == "Ada Lovelace's team"; })) << dumpOf(b_);
  closePeopleOfA();

  // With the service stopped, leaving fails and says so until "OK".
  const int port = server_->port;
  server_->stop();
  clickButton(b_, "group.teamActions", "Leave Team\u2026");
  answer(b_, "Leave Lab?", "Leave");
  const std::string failed = "The team could not be left";
  answer(b_, failed, "OK");
  ASSERT_TRUE(soon([&] { return alert(b_, failed).isEmpty(); })) << dumpOf(b_);
  EXPECT_EQ(textOf(b_, "group.team"), "Ada Lovelace's team") << "the group stays";
  ASSERT_TRUE(server_->start("127.0.0.1:" + std::to_string(port))) << server_->startOutput;

  // B leaves: the group and its host leave B's computer.
  clickButton(b_, "group.teamActions", "Leave Team\u2026");
  answer(b_, "Leave Lab?", "Leave");
  ASSERT_TRUE(bLosesTheGroup()) << dumpOf(b_);

  // B joins again; A stops sharing, and B loses the group at its next fetch.
  openOnB(inviteBFromA());
  answer(b_, "Join Lab?", "Join");
  ASSERT_TRUE(soon([&] { return bookOfB().hostsInGroup(lab.id).size() == 1; })) << dumpOf(b_);
  clickButton(a_, "group.teamActions", "Stop Sharing\u2026");
  answer(a_, "Stop sharing Lab?", "Stop Sharing");
  EXPECT_TRUE(bLosesTheGroup()) << dumpOf(b_);
}

}  // namespace
}  // namespace norvo::app_hosts
