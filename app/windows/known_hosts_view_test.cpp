// The Known Hosts page over a session whose core the test plays: the empty
// page, the ~/.ssh answer, trusted rows with search and forgetting, and the
// review of a refused key, whose forget dialog waits for the first to close.
#include "app/windows/known_hosts_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/windows/windows_fixture.h"
#include "appsync/testing/without_cloud.h"

namespace norvo::app_windows {
namespace {

// Two different keys, each written as the algorithm, a space and the key data, so a test can tell
// from the key sent which row it came from.
constexpr const char* kListedKey1 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILDzwFSEZhMHiiQm0VJjVEImPjB/NLmvQ9kwdXGU4+0j";
constexpr const char* kListedKey2 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEnie1y7GBjTGhmN8s9ucgcO3IoWMgqtyvbFE7RR5On6";

// Puts one page in a bare host widget, over the fixture's session, connect model and key records,
// with a real window's model holding the search text. Tests call make() first: answerFolder() and
// card() need the page it creates.
class KnownHosts : public testing::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    context_->followHostKeys();
    appSync_ = appsync::testing::withoutCloud(context_->connect, session_, folder_.str());
    model_ = &windows_->newWindow().model();
    host_ = std::make_unique<QWidget>();
    host_->resize(1000, 700);
  }
  void TearDown() override {
    // host_ owns the page as its Qt parent, so resetting host_ deletes it. The page is gone before
    // the base fixture takes down what it watches.
    view_ = nullptr;
    host_.reset();
    WindowsTest::TearDown();
  }
  KnownHostsView& make() {
    KnownHostsView::Sources sources;
    sources.session = session_;
    sources.connect = &context_->connect;
    sources.records = &context_->records;
    sources.names = {"Norvo", "/home/me", "box", {}};
    // The page reads and writes the window model's search text through these two functions, and
    // the model itself is the observable that tells it of a change.
    KnownHostsView::Search search{[this] { return model_->search(); },
                                  [this](std::string text) { model_->setSearch(std::move(text)); }, model_};
    view_ = new KnownHostsView(std::move(sources), std::move(search), host_.get());
    view_->resize(1000, 700);
    // Showing the host also shows the page inside it, so the show() that follows finds it visible
    // and raises no second show event. The count of one folder request in the first test rests on
    // this.
    host_->show();
    view_->show();
    return *view_;
  }
  // The core answers the page's one request for ~/.ssh.
  void answerFolder(const std::vector<std::pair<std::string, std::string>>& lines) {
    // Answers the latest request by its id. When none was sent, ASSERT leaves this helper but not
    // the calling test.
    const auto asked = sent_->of(cv1::AppToCore::kReadSshFolder);
    ASSERT_FALSE(asked.empty());
    cv1::CoreToApp m;
    auto* folder = m.mutable_ssh_folder();
    folder->set_request_id(asked.back().read_ssh_folder().request_id());
    for (const auto& [hosts, algorithm] : lines) {
      auto* e = folder->add_known_hosts();
      e->set_hosts(hosts);
      e->set_algorithm(algorithm);
      e->set_fingerprint("SHA256:" + algorithm);
    }
    play(m);
  }
  // Plays the core's whole list of trusted keys: a key left out of a later call loses its row.
  void trusted(const std::vector<std::pair<std::string, std::string>>& keys) {
    cv1::CoreToApp m;
    for (const auto& [host, key] : keys) {
      auto* k = m.mutable_trusted_host_keys()->add_keys();
      k->set_host(host);
      k->set_key(key);
    }
    // Touching the submessage marks it as set, so an empty list still arrives as a trusted-keys
    // message.
    m.mutable_trusted_host_keys();
    play(m);
  }
  // Gives the dialog card on screen, or null when there is none. Pending events run first, so a
  // dialog shown or hidden a moment ago is seen in its present state.
  app_kit::NVDialog* card() {
    QCoreApplication::processEvents();
    auto* c = view_->sheet()->card();
    return c != nullptr && c->isVisible() ? c : nullptr;
  }
  // Picks an action by its title, since the card's own choose() takes an index. A title that is
  // missing fails the test.
  static void choose(app_kit::NVDialog& card, const std::string& title) {
    for (std::size_t i = 0; i < card.content().actions.size(); ++i)
      if (card.content().actions[i].title == title) return card.choose(i);
    FAIL() << "no action " << title;
  }

  desks::WindowModel* model_ = nullptr;
  std::unique_ptr<QWidget> host_;
  KnownHostsView* view_ = nullptr;
  std::shared_ptr<appsync::AppSync> appSync_;  // hands the core's trusted keys to the model
};

TEST_F(KnownHosts, AnEmptyPageWaitsForTheFolderAnswer) {
  auto& view = make();
  EXPECT_EQ(view.subtitle()->text(), "Host keys Norvo trusts");
  EXPECT_EQ(view.trustedNote()->text(), "0");
  ASSERT_NE(view.trustedEmpty(), nullptr);
  EXPECT_EQ(view.trustedEmpty()->text(),
            "Norvo has not trusted a host key yet. The first connection to a host asks.");
  EXPECT_NE(view.progress(), nullptr);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kReadSshFolder).size(), 1u);
  answerFolder({});
  EXPECT_EQ(view.progress(), nullptr);
  ASSERT_NE(view.fileEmpty(), nullptr);
  EXPECT_EQ(view.fileEmpty()->text(), "Your known_hosts has no keys.");
  // A search of spaces lists everything, but says it matched nothing.
  model_->setSearch("   ");
  // The field follows the model too, so text set elsewhere appears in it unchanged, spaces
  // included.
  EXPECT_EQ(view.searchField()->text(), "   ");
  EXPECT_EQ(view.trustedEmpty()->text(), "No trusted host matches.");
  // Each time the page comes on screen it asks again.
  view.hide();
  view.show();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kReadSshFolder).size(), 2u);
}

TEST_F(KnownHosts, FileGroupsAndTrustedRowsFollowTheirModels) {
  auto& view = make();
  answerFolder({{"box", "ssh-ed25519"}, {"box", "ssh-rsa"}, {"|1|a=|b=", "ssh-rsa"}});
  // Three lines make two groups: both box lines share one, and the hashed host has its own.
  ASSERT_EQ(view.groupViews().size(), 2u);
  EXPECT_EQ(view.groupViews()[1]->findChild<QLabel*>("title")->text(), "a hashed host");
  trusted({{"beta", kListedKey1}, {"alpha", kListedKey2}});
  ASSERT_EQ(view.trustedRowViews().size(), 2u);
  // beta was played first, yet alpha leads: the rows are sorted by host.
  EXPECT_EQ(view.trustedRows()[0].key.host, "alpha");
  EXPECT_EQ(view.trustedNote()->text(), "2");
  // Typing goes through Search::set to the model, whose change narrows the rows. BET finds beta,
  // so case does not count.
  QTest::keyClicks(view.searchField()->field(), "BET");
  EXPECT_EQ(model_->search(), "BET");
  ASSERT_EQ(view.trustedRowViews().size(), 1u);
  EXPECT_EQ(view.trustedNote()->text(), "2") << "the note counts every key";
  EXPECT_EQ(view.trustedRowViews()[0]->findChild<QLabel*>("note")->text(), "on this device");
}

TEST_F(KnownHosts, ForgetKeyAsksThenSendsTheKeyAndTheRowGoesWithTheCoresAnswer) {
  auto& view = make();
  trusted({{"beta", kListedKey1}, {"alpha", kListedKey2}});
  QPushButton* forget = nullptr;
  for (auto* b : view.trustedRowViews()[1]->findChildren<QPushButton*>())
    if (b->text() == "Forget Key") forget = b;
  ASSERT_NE(forget, nullptr);
  QTest::mouseClick(forget, Qt::LeftButton);
  auto* shown = card();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->content().title, "Forget beta's key?");
  choose(*shown, "Forget Key");
  const auto sent = sent_->of(cv1::AppToCore::kForgetHostKey);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].forget_host_key().host(), "beta");
  EXPECT_EQ(sent[0].forget_host_key().key(), kListedKey1);
  EXPECT_EQ(view.trustedRowViews().size(), 2u) << "the row stays until the core answers";
  trusted({{"alpha", kListedKey2}});
  EXPECT_EQ(view.trustedRowViews().size(), 1u);
}

TEST_F(KnownHosts, ReviewShowsTheForgetDialogOnlyAfterTheChangedKeyDialogClosed) {
  auto& view = make();
  trusted({{"box", kListedKey1}, {"alpha", kListedKey2}});
  auto h = open(session_->takeTerminalID(), sshTo("box"));
  cv1::CoreToApp m;
  m.mutable_host_key_changed()->set_terminal_id(h->id());
  m.mutable_host_key_changed()->set_host("box");
  m.mutable_host_key_changed()->set_fingerprint("SHA256:new");
  m.mutable_host_key_changed()->set_trusted_fingerprint("SHA256:old");
  play(m);
  ASSERT_EQ(view.refusedCards().size(), 1u);
  EXPECT_EQ(view.trustedRows()[0].key.host, "box") << "changed keys first";
  EXPECT_EQ(view.trustedRows()[0].note, "key changed");
  QPushButton* review = view.refusedCards()[0]->findChild<QPushButton*>();
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->text(), "Review…");
  QTest::mouseClick(review, Qt::LeftButton);
  auto* first = card();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->content().title, "box's host key changed");
  choose(*first, "Forget Old Key…");
  ASSERT_TRUE(view.dialog().get().has_value() == false || view.dialog().get()->title != "Forget box's old key?")
      << "not while the first is closing";
  // The second dialog appears once the first has finished closing, which takes turns of the event
  // loop. qWaitFor runs them and looks again for up to five seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto* c = card();
    return c != nullptr && c->content().title == "Forget box's old key?";
  }, 5000));
  choose(*card(), "Forget Key");
  EXPECT_TRUE(view.refusedCards().empty()) << "the card goes at once";
  EXPECT_FALSE(view.trustedRows()[0].changed);
  const auto sent = sent_->of(cv1::AppToCore::kForgetHostKey);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].forget_host_key().host(), "box");
  // The report of the changed key brought fingerprints and no key, so the request names the host
  // and leaves the key empty; a trusted row's Forget Key button sends the key itself.
  EXPECT_EQ(sent[0].forget_host_key().key(), "");
}

}  // namespace
}  // namespace norvo::app_windows
