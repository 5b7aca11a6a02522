// The files model against a core the test plays: which answers count, what
// they change and whom they tell, the quiet refresh and its stamps, places,
// host keys, the search's parts and the stored icon choice.
#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using namespace std::chrono_literals;
using testing::Entry;
using testing::FilesModelTest;

// Two listings are in flight at once and answers are matched by request id. The one for /a arrives
// while /b is awaited, so it must leave loading, path and items alone.
TEST_F(FilesModelTest, OnlyTheNewestListingCountsItsLoadingChangeIncluded) {
  model_->open(sshHost("far"), "far", std::nullopt, "/a");
  const std::uint64_t first = lastListing();
  model_->go("/b", true);
  const std::uint64_t second = lastListing();
  answerListing(first, "/a", {{"old"}});
  EXPECT_TRUE(model_->loading()) << "an older answer changes nothing";
  EXPECT_TRUE(model_->path().empty());
  EXPECT_TRUE(model_->items().empty());
  answerListing(second, "/b", {{"new"}});
  EXPECT_FALSE(model_->loading());
  EXPECT_EQ(model_->path(), "/b");
  EXPECT_EQ(paths(model_->items()), (std::vector<std::string>{"/b/new"}));
  EXPECT_TRUE(model_->backStack().empty()) << "nothing is recorded before the first answer";
}

TEST_F(FilesModelTest, UnchangedAnswersTellNoOneAndChangedOnesKeepTheSelectionThatStillExists) {
  model_->open(sshHost("far"), "far", std::nullopt, "/d");
  answerListing(lastListing(), "/d", {{"a"}, {"b"}, {"c"}});
  model_->selection.set({"/d/a", "/d/b"});
  // Both counters subscribe after the first listing and the selection, so they count only what the
  // two refreshes below cause.
  int itemsHeard = 0, selectionHeard = 0;
  auto s1 = model_->items.subscribe([&] { ++itemsHeard; });
  auto s2 = model_->selection.subscribe([&] { ++selectionHeard; });
  // With false the listing is a quiet refresh of the folder already shown, where go with true asks
  // for a fresh one.
  model_->list("/d", false);
  answerUnchanged(lastListing(), "/d");
  EXPECT_EQ(itemsHeard + selectionHeard, 0);
  model_->list("/d", false);
  // Against {a, b, c} this drops a and adds d. The items tell their subscribers once for the whole
  // answer, and the selection {a, b} shrinks to {b}.
  answerListing(lastListing(), "/d", {{"b"}, {"c"}, {"d"}}, 101);
  EXPECT_EQ(itemsHeard, 1);
  EXPECT_EQ(model_->selection(), (std::set<std::string>{"/d/b"}));
}

TEST_F(FilesModelTest, FailedListingsFreshOrQuiet) {
  model_->open(sshHost("far"), "far", std::nullopt, "/d");
  answerListing(lastListing(), "/d", {{"a"}});
  model_->go("/nope", true);
  // The failure carries an empty path, so /nope can only come from the model's own request.
  failListing(lastListing(), "", "\"/nope\": no such file or directory");
  EXPECT_EQ(model_->path(), "/nope") << "named by the path asked for";
  EXPECT_TRUE(model_->items().empty());
  EXPECT_EQ(model_->problem(), "\"/nope\": no such file or directory");
  model_->goBack();
  answerListing(lastListing(), "/d", {{"a"}});
  EXPECT_EQ(model_->problem(), std::nullopt);
  model_->list("/d", false);
  failListing(lastListing(), "/d", "connection lost");
  EXPECT_EQ(model_->problem(), "connection lost");
  EXPECT_EQ(model_->items().size(), 1u) << "a quiet refresh keeps what was shown";
  // A quiet success is enough to clear the problem, even when it lists just what was already
  // shown.
  model_->list("/d", false);
  answerListing(lastListing(), "/d", {{"a"}});
  EXPECT_EQ(model_->problem(), std::nullopt);
}

TEST_F(FilesModelTest, QuietRefreshesWaitForFreshListingsAndSendOnlyConfirmedStamps) {
  model_->open(sshHost("far"), "far", std::nullopt, "/d");
  // The loop takes its time from the test's queue: each advance of 2 s below lets one quiet
  // refresh go out, provided the listing before it has been answered.
  auto loop = model_->watch();
  answerListing(lastListing(), "/d", {{"a"}}, 500);
  queue_->advance(2s);
  answerListing(lastListing(), "/d", {{"a"}}, 500);
  queue_->advance(2s);
  answerUnchanged(lastListing(), "/d", 500);
  // The fresh listing and the first refresh both send 0. That refresh's answer repeats the stamp
  // 500, which confirms it, so the second refresh sends 500.
  std::vector<std::int64_t> stamps;
  for (const auto& l : listings()) stamps.push_back(l.unless_modified());
  // One stamp alone may hide a change made in its own second.
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{0, 0, 500}));

  model_->go("/e", true);
  // Counted after go has sent its own listing. No later step in this test may send another, so the
  // same number serves as the baseline to the end.
  const std::size_t sent = listings().size();
  queue_->advance(2s);
  EXPECT_EQ(listings().size(), sent) << "no refresh while the fresh listing is out";
  answerListing(lastListing(), "/e", {{"x"}}, 600);
  EXPECT_EQ(model_->path(), "/e");
  model_->running.set(std::pair<std::uint64_t, std::string>{9, "Copy"});
  queue_->advance(2s);
  EXPECT_EQ(listings().size(), sent) << "nor while a file operation runs";
  // Cleared before the cancel, so that a running operation cannot be what keeps the last 10 s
  // quiet.
  model_->running.set(std::nullopt);
  loop->cancel();
  queue_->advance(10s);
  EXPECT_EQ(listings().size(), sent);
}

TEST_F(FilesModelTest, AnswersForAClosedPaneOrAnotherHostsPlacesAreDropped) {
  model_->open(sshHost("far"), "far", std::nullopt, "~");
  ASSERT_EQ(sent_->of(cv1::AppToCore::kListPlaces).size(), 1u);
  // The first host's request id is kept so that its places can be answered after the pane has
  // moved on to the second host.
  const std::uint64_t placesID = sent_->of(cv1::AppToCore::kListPlaces)[0].list_places().request_id();
  model_->open(sshHost("near"), "near", std::nullopt, "~");
  cv1::CoreToApp m;
  m.mutable_places()->set_request_id(placesID);
  m.mutable_places()->set_trash("/home/me/.local/share/Trash/files");
  play(m);
  EXPECT_TRUE(model_->trashFolder().empty()) << "places of the host left";
  // The same message is played again under the second host's id. The Trash path set above, dropped
  // the first time, is now taken along with the fields added here.
  m.mutable_places()->set_request_id(sent_->of(cv1::AppToCore::kListPlaces)[1].list_places().request_id());
  m.mutable_places()->set_home("/home/near");
  m.mutable_places()->set_trash_records(true);
  m.mutable_places()->add_places()->set_name("Home");
  play(m);
  EXPECT_EQ(model_->trashFolder(), "/home/me/.local/share/Trash/files");
  EXPECT_TRUE(model_->trashRecords());
  EXPECT_EQ(model_->home(), "/home/near");
  EXPECT_EQ(model_->places().size(), 1u);

  const std::uint64_t listing = lastListing();
  // The fixture lets go of the model while its listing is still out, so the answer below has to
  // cope with a receiver that is gone.
  model_.reset();
  answerListing(listing, "/home/near", {{"a"}});  // nothing to apply it to
}

// The lookups are static and work from what open has recorded, so they need no model that still
// shows the host.
TEST_F(FilesModelTest, HostKeysTurnBackIntoDestinationsAndNames) {
  const cv1::Destination direct = sshHost("keys.example");
  const cv1::Destination jumped = sshHost("keys.example", "bastion");
  model_->open(direct, "Direct", std::nullopt, "~");
  model_->open(jumped, "Jumped", std::nullopt, "~");
  EXPECT_EQ(sent_->of(cv1::AppToCore::kListPlaces).size(), 2u) << "another jump route is another host";
  // The key holds user and host but not the jump route. Both opens therefore write to one entry,
  // although they count as different hosts when places are asked for.
  EXPECT_EQ(FilesModel::hostNameForHostKey("me@keys.example"), "Jumped") << "one key, the later wins";
  EXPECT_EQ(FilesModel::destinationForHostKey("me@keys.example")->jump(), "bastion");
  EXPECT_EQ(FilesModel::hostNameForHostKey("@this-device"), "This computer");
  EXPECT_TRUE(FilesModel::destinationForHostKey("@this-device")->this_device());
  // A key that was never opened has no destination to give back, and its name falls back to the
  // key itself.
  EXPECT_EQ(FilesModel::hostNameForHostKey("ann@unknown:2222"), "ann@unknown:2222");
  EXPECT_EQ(FilesModel::destinationForHostKey("ann@unknown:2222"), std::nullopt);
}

TEST_F(FilesModelTest, SearchPartsGatherUntilTheLastAndEarlierSearchesAreIgnored) {
  model_->open(sshHost("far"), "far", std::nullopt, "/d");
  answerListing(lastListing(), "/d", {{"a"}});
  model_->searchScope.set(FileSearchScope::kSubfolders);
  // Spaces and tabs at both ends are cut before the query is sent, so the core sees "log".
  model_->search("  log\t");
  ASSERT_EQ(sent_->of(cv1::AppToCore::kSearchFiles).size(), 1u);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kSearchFiles)[0].search_files().query(), "log");
  const std::uint64_t first = *model_->searchID();
  // Starting a search while one is running cancels the running one by its id, and only parts with
  // the new id count from then on.
  model_->search("syslog");
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).at(0).cancel_file_op().request_id(), first);
  const std::uint64_t second = *model_->searchID();
  // Plays one part holding a single entry from /d/sub. The limited flag is set together with done,
  // so the checks can tell the last part from those before it.
  const auto part = [&](std::uint64_t id, const std::string& name, bool done, const std::string& error = "") {
    cv1::CoreToApp m;
    auto* f = m.mutable_found();
    f->set_request_id(id);
    *f->add_entries() = testing::entryMessage({name, false, 0, 0, "/d/sub"});
    f->set_searched(3);
    f->set_done(done);
    f->set_limited(done);
    f->set_error(error);
    play(m);
  };
  // A part of the cancelled search can still arrive, and nothing of it may mix with the results of
  // the new one.
  part(first, "late.log", false);
  EXPECT_TRUE(model_->found().empty());
  part(second, "syslog", false);
  part(second, "syslog.1", false);
  EXPECT_TRUE(model_->searching());
  EXPECT_FALSE(model_->searchLimited());
  // An error in the last part does not discard what was found: all three paths stay, and the error
  // becomes the report with a full stop added.
  part(second, "syslog.2", true, "\"/d/sub/x\": permission denied");
  EXPECT_EQ(paths(model_->found()), (std::vector<std::string>{"/d/sub/syslog", "/d/sub/syslog.1", "/d/sub/syslog.2"}));
  EXPECT_FALSE(model_->searching());
  EXPECT_TRUE(model_->searchLimited());
  EXPECT_EQ(model_->searchedFolders(), 3);
  EXPECT_EQ(model_->report(), "\"/d/sub/x\": permission denied.");
  EXPECT_TRUE(model_->reportIsError());

  // An answer that changes the folder ends the search and its results.
  model_->search("again");
  model_->selection.set({"/d/a"});
  model_->go("/e", true);
  answerListing(lastListing(), "/e", {{"x"}});
  EXPECT_TRUE(model_->found().empty());
  EXPECT_TRUE(model_->selection().empty());
  EXPECT_FALSE(model_->searching());
  // Two cancels for three searches: "log" was cut off by "syslog" and "again" by the change of
  // folder, while "syslog" had already ended with its last part.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).size(), 2u);
}

TEST_F(FilesModelTest, TheIconChoiceIsReadOnceAndStoredOnEveryChange) {
  EXPECT_FALSE(model_->asIcons());
  model_->asIcons.set(true);
  EXPECT_EQ(defaults_->getBool("files.asIcons"), true);
  // Written past the model: if asIcons were read from the store on each call, the next check would
  // see false.
  defaults_->setBool("files.asIcons", false);
  EXPECT_TRUE(model_->asIcons()) << "read once, when made";
  defaults_->setBool("files.asIcons", true);
  // A second model over the same session and queue starts from the stored value, so the choice
  // carries over from one model to the next.
  EXPECT_TRUE(FilesModel::make(session_, queue_)->asIcons());
  model_->asIcons.set(false);
  EXPECT_EQ(defaults_->getBool("files.asIcons"), false);
}

TEST_F(FilesModelTest, LeavingTheHostKeepsNameHomeAndHistory) {
  model_->open(sshHost("far"), "far", std::nullopt, "/a");
  answerListing(lastListing(), "/a", {{"x"}});
  FileItem photo;
  photo.path = "/a/p.png";
  photo.name = "p.png";
  // Asking for a thumbnail that is not there yet returns null and queues the item, which gives the
  // next fresh listing something to drop.
  EXPECT_EQ(model_->thumbnails().image(photo), nullptr);
  EXPECT_EQ(model_->thumbnails().waiting().size(), 1u);
  model_->go("/b", true);
  answerListing(lastListing(), "/b", {{"y"}});
  model_->selection.set({"/b/y"});
  EXPECT_EQ(model_->thumbnails().destination()->host(), "far");
  EXPECT_TRUE(model_->thumbnails().waiting().empty()) << "each fresh listing drops the waiting thumbnails";
  model_->leaveHost();
  EXPECT_EQ(model_->thumbnails().destination(), std::nullopt);
  EXPECT_EQ(model_->destination(), std::nullopt);
  EXPECT_TRUE(model_->items().empty() && model_->path().empty() && model_->selection().empty());
  EXPECT_EQ(model_->hostName(), "far");
  EXPECT_EQ(model_->home(), "/home/me");
  // Going to /b recorded /a. Leaving the host neither adds /b nor clears the stack.
  EXPECT_EQ(model_->backStack(), (std::vector<std::string>{"/a"}));
  const std::size_t sent = sent_->messages().size();
  model_->reload();
  model_->list("/a", true);
  EXPECT_EQ(sent_->messages().size(), sent) << "no host, no listing";
}

}  // namespace
}  // namespace norvo::filebrowser
