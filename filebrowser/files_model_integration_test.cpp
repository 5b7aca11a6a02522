// The files model through a session and the real core, on this computer and
// on a loopback sshd that serves SFTP: opening hosts, navigation, failed and
// quiet listings, a file made in the second of a listing, search and the
// folder chooser. The main queue and its clock are the test's.
#include "filebrowser/file_pane_menus.h"
#include "filebrowser/files_pane_look.h"
#include "filebrowser/testing/integration_fixture.h"

namespace norvo::filebrowser {
namespace {

using namespace std::chrono_literals;
using testing::FilesIntegration;
namespace fs = std::filesystem;

// Gathers the titles of the entries that hold an Action and skips every other kind of entry. The
// result is a set, so order and repeats are lost: callers can check that a title is offered, not
// where it stands.
std::set<std::string> menuTitles(const std::vector<FileMenuEntry>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries)
    if (const auto* a = std::get_if<FileMenuEntry::Action>(&e.entry)) out.insert(a->title);
  return out;
}

TEST_F(FilesIntegration, OpeningHostsAndMovingThroughTheirFolders) {
  model_->open(thisComputer(), std::string(kThisComputerName), std::nullopt, "~");
  ASSERT_TRUE(listed());
  // The core reports the folder "~" stands for with links resolved, so the expected value is made
  // canonical too; a HOME that runs through a symlink would not match otherwise.
  EXPECT_EQ(model_->path(), fs::canonical(std::getenv("HOME")).string()) << model_->problem().value_or("");
  EXPECT_EQ(model_->home(), model_->path());
  EXPECT_EQ(sentOf(cv1::AppToCore::kListPlaces), 1u);

  fs::create_directories(onHost("docs/sub"));
  std::ofstream(onHost("docs/a.txt")) << "a";
  const auto id = hosts::Uuid::random();
  model_->open(box(), "Box", id, "~");
  // The count is a running total: one request for this computer, one for this host. It and the two
  // checks after it come before the wait, so open() itself must have dropped the old host's
  // history and places, not the answer.
  EXPECT_EQ(sentOf(cv1::AppToCore::kListPlaces), 2u);
  EXPECT_TRUE(model_->backStack().empty()) << "another host starts a fresh history";
  EXPECT_TRUE(model_->places().empty());
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), host_->home()) << model_->problem().value_or("");
  EXPECT_EQ(model_->hostID(), id);
  EXPECT_EQ(names(model_->items()), (std::vector<std::string>{"docs"}));

  // The answer for docs has not come when docs/sub is asked for, so path() is still the home
  // folder and that is what go() remembers. list() leaves the stacks alone and its newer token
  // makes the docs answer void, so docs never enters the history.
  model_->go(onHost("docs"), true);
  model_->list(onHost("docs/sub"), true);  // the newest listing wins
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), onHost("docs/sub"));
  EXPECT_EQ(model_->backStack(), (std::vector<std::string>{host_->home()})) ;
  model_->go(onHost("docs/sub"), true);
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->backStack().size(), 1u) << "the folder shown again leaves the stacks alone";
  model_->goBack();
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), host_->home());
  // Going forward undoes the step back on both stacks, so the back stack is the home folder alone
  // again. The open() that follows relies on this when it expects home and then docs/sub.
  model_->goForward();
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), onHost("docs/sub"));

  // The same host again: no places asked, the folder left remembered.
  model_->open(box(), "Box", id, onHost("docs"));
  ASSERT_TRUE(listed());
  EXPECT_EQ(sentOf(cv1::AppToCore::kListPlaces), 2u);
  EXPECT_EQ(model_->backStack(), (std::vector<std::string>{host_->home(), onHost("docs/sub")}));
  // items() keeps the core's order, so the file a.txt stands before the folder sub. The order the
  // pane shows, with folders first, is made later by shownItems().
  EXPECT_EQ(names(model_->items()), (std::vector<std::string>{"a.txt", "sub"}));

  // A fresh listing that fails still moves the pane: the path becomes the one asked for and the
  // old entries go. A quiet refresh that fails keeps the entries.
  model_->go("/no/such/folder", true);
  ASSERT_TRUE(listed());
  EXPECT_EQ(model_->path(), "/no/such/folder");
  EXPECT_TRUE(model_->items().empty());
  EXPECT_TRUE(model_->problem().has_value());
}

TEST_F(FilesIntegration, QuietRefreshesShowAFileMadeInTheSecondOfTheListingAndOutliveFailures) {
  fs::create_directories(onHost("w"));
  std::ofstream(onHost("w/a")) << "a";
  model_->open(box(), "Box", std::nullopt, onHost("w"));
  // The loop must be held in a variable, because dropping it ends the refreshes.
  auto loop = model_->watch();
  ASSERT_TRUE(listed());
  // The new file may fall within the same stamp as the first listing. A stamp is sent only after
  // two full answers carried it, so the first refresh goes without one and the core has to read
  // the folder again instead of answering unchanged.
  std::ofstream(onHost("w/b")) << "b";
  for (int round = 0; round < 2 && names(model_->items()).size() < 2; ++round) refresh();
  EXPECT_EQ(names(model_->items()), (std::vector<std::string>{"a", "b"}));
  // These rounds leave the folder alone, so full answers repeat one stamp and the model starts to
  // send it. A value of 0 in the request would mean that no stamp was sent.
  for (int round = 0; round < 3; ++round) refresh();
  EXPECT_NE(sent_->of(cv1::AppToCore::kListFolder).back().list_folder().unless_modified(), 0)
      << "a stamp seen twice is sent";

  // Only the folder goes missing while its host still answers, so the refreshes go on and the
  // rename back is noticed without any action by the user.
  fs::rename(onHost("w"), onHost("w.away"));
  refresh();
  EXPECT_TRUE(model_->problem().has_value());
  EXPECT_EQ(model_->items().size(), 2u) << "a failed refresh keeps the entries";
  EXPECT_EQ(model_->path(), onHost("w"));
  fs::rename(onHost("w.away"), onHost("w"));
  refresh();
  EXPECT_EQ(model_->problem(), std::nullopt);
  loop.reset();
  // Counted after the loop is dropped. The 10 seconds that follow span five refresh periods, so a
  // loop still alive would raise the count.
  const std::size_t sent = sentOf(cv1::AppToCore::kListFolder);
  queue_->advance(10s);
  EXPECT_EQ(sentOf(cv1::AppToCore::kListFolder), sent) << "a cancelled loop asks nothing";
}

// A quiet refresh of an unchanged Trash reads nothing of it: the pane stays
// the Trash, with its columns and its menu, through every refresh.
TEST_F(FilesIntegration, ATrashPaneStaysTheTrashThroughQuietRefreshes) {
  put(".local/share/Trash/files/old.txt", "old");
  // The record is paired with the trashed file by name: info/old.txt.trashinfo belongs to
  // files/old.txt.
  put(".local/share/Trash/info/old.txt.trashinfo",
      "[Trash Info]\nPath=" + onHost("old.txt") + "\nDeletionDate=2024-01-02T03:04:05\n");
  model_->open(box(), "Box", std::nullopt, "~/.local/share/Trash/files");
  auto loop = model_->watch();
  ASSERT_TRUE(listed());
  FilePaneMenuSetup menu;
  menu.model = model_;
  // Round 0 looks at the first, full listing; rounds 1 to 3 each follow a refresh. The later ones
  // send a stamp and bring no entries back, so what marks the pane as the Trash has to survive
  // from an earlier answer.
  for (int round = 0; round <= 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) refresh();
    EXPECT_TRUE(model_->isTrash());
    EXPECT_EQ(searchMode(*model_, ""), FilesColumns::trash);
    ASSERT_EQ(model_->items().size(), 1u);
    const auto entries = menuTitles(filePaneMenu(menu, model_->items()));
    EXPECT_TRUE(entries.contains("Put Back")) << "round " << round;
    EXPECT_TRUE(entries.contains("Delete Immediately\u2026"));
  }
  EXPECT_NE(sent_->of(cv1::AppToCore::kListFolder).back().list_folder().unless_modified(), 0)
      << "the last refreshes were answered unchanged";
}

// A pane on a host that takes only a password, whose login the user
// cancels: the pane stops refreshing and says why, and nothing asks for the
// password again until the user tries again.
TEST_F(FilesIntegration, ACancelledLoginAsksNothingUntilTheUserTriesAgain) {
  sshc::testing::TestHost passwordOnly(
      "Subsystem sftp /usr/lib/openssh/sftp-server\nPasswordAuthentication yes\nPubkeyAuthentication no\n");
  ASSERT_TRUE(passwordOnly.running()) << passwordOnly.sshd().log();
  int asked = 0;
  bool give = false;
  // The handler reads `give` at each question, so flipping it later changes the outcome. Only
  // secrets are counted; the host key is accepted without counting, since refusing it would end
  // the login before the password is asked for.
  session_->onQuestion = [&](const cv1::Question& q, session::TerminalHandle*) {
    if (q.has_secret()) ++asked;
    session_->answer(q.id(), [&](cv1::Answer& a) {
      if (q.has_host_key()) a.set_yes(true);
      else if (q.has_secret() && give) a.set_text(sshc::testing::kTestPassword);
      else a.set_cancel(true);
    });
  };
  cv1::Destination where = box();
  where.set_port(static_cast<std::uint32_t>(passwordOnly.sshd().port()));
  model_->open(where, "Locked", std::nullopt, "~");
  auto loop = model_->watch();
  ASSERT_TRUE(listed());
  // open() may ask for the places as well as the folder, and that request can need a login too.
  // Waiting for it to end makes `asked` final before it is stored as the baseline.
  ASSERT_TRUE(until([&] { return session_->placeRequests.size() == 0; }));
  EXPECT_EQ(model_->problem(), "the login was cancelled");
  EXPECT_TRUE(model_->unreached());
  EXPECT_EQ(paneContent(*model_, ""), FilesContent::problem);
  const int first = asked;
  EXPECT_GE(first, 1);

  const std::size_t listings = sentOf(cv1::AppToCore::kListFolder);
  // Ten periods pass on the test's clock with the loop still alive, so it is `unreached` that
  // holds the refreshes back.
  for (int tick = 0; tick < 10; ++tick) queue_->advance(kQuietRefreshEvery);
  EXPECT_EQ(sentOf(cv1::AppToCore::kListFolder), listings) << "no refresh after a cancelled login";
  EXPECT_EQ(asked, first);

  // Try Again asks once more; with the password the pane lists and refreshes again.
  give = true;
  model_->reload();
  ASSERT_TRUE(listed());
  EXPECT_EQ(asked, first + 1);
  EXPECT_EQ(model_->problem(), std::nullopt);
  EXPECT_FALSE(model_->unreached());
  EXPECT_EQ(model_->path(), passwordOnly.home());
  ASSERT_TRUE(until([&] { return !model_->places().empty(); })) << "the places come once the host is reached";
  // The places arrived without another password question, so the one login made for the listing
  // served them as well.
  EXPECT_EQ(asked, first + 1);
  queue_->advance(kQuietRefreshEvery);
  // One listing came from reload() and one from this tick of the loop, which was never restarted:
  // it resumed once `unreached` was cleared.
  EXPECT_EQ(sentOf(cv1::AppToCore::kListFolder), listings + 2);
  ASSERT_TRUE(listed());
  loop.reset();
  // The handler holds `asked` and `give` by reference, so it must be removed before these locals
  // go out of scope.
  session_->onQuestion = nullptr;
  // The pooled connection would linger on, and the server with it.
  passwordOnly.sshd().killConnections();
}

TEST_F(FilesIntegration, SearchesBelowTheFolderAndTheChoosersFolders) {
  fs::create_directories(onHost("logs/deep"));
  std::ofstream(onHost("logs/a.log")) << "a";
  std::ofstream(onHost("logs/deep/b.log")) << "b";
  // This name matches the query too, but showsHidden is still false, so the results below leave it
  // out.
  std::ofstream(onHost("logs/.c.log")) << "c";
  model_->open(box(), "Box", std::nullopt, onHost("logs"));
  ASSERT_TRUE(listed());

  // The scope has to be set first: under kFolder, search() sends nothing to the core.
  model_->searchScope.set(FileSearchScope::kSubfolders);
  model_->search("  log\t");
  EXPECT_TRUE(model_->searching());
  ASSERT_TRUE(until([&] { return !model_->searching(); }));
  EXPECT_EQ(sent_->of(cv1::AppToCore::kSearchFiles).back().search_files().query(), "log");
  EXPECT_EQ(names(model_->found()), (std::vector<std::string>{"a.log", "b.log"})) << model_->report();
  // With this scope and a query, the entries shown come from `found` and not from `items`, which
  // holds nothing from inside deep.
  EXPECT_EQ(names(model_->shownItems("log")), names(model_->found()));
  // At least logs and logs/deep have to be walked to reach both files.
  EXPECT_GE(model_->searchedFolders(), 2);
  EXPECT_FALSE(model_->reportIsError());

  model_->search("log");
  // The ID is read while the search is still running, so that the cancel request can be matched to
  // it afterwards.
  const std::uint64_t stopped = *model_->searchID();
  model_->stopSearch();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kCancelFileOp).back().cancel_file_op().request_id(), stopped);
  EXPECT_FALSE(model_->searching());
  // Waits until the session has let go of the search, so any late part has had its chance to
  // arrive before `found` is checked.
  ASSERT_TRUE(until([&] { return session_->searches.size() == 0; }));
  EXPECT_TRUE(model_->found().empty()) << "the stopped search's parts are ignored";

  // Two searches that must send nothing follow: a real query under the folder scope, then a query
  // under the subfolder scope that is empty once trimmed.
  const std::size_t searches = sentOf(cv1::AppToCore::kSearchFiles);
  model_->searchScope.set(FileSearchScope::kFolder);
  model_->search("log");
  model_->searchScope.set(FileSearchScope::kSubfolders);
  model_->search("   ");
  EXPECT_EQ(sentOf(cv1::AppToCore::kSearchFiles), searches);

  // The chooser: folders and links to them, no dot names, numbers by value.
  for (const char* folder : {"c/file10", "c/file9", "c/File2", "c/.dot"}) fs::create_directories(onHost(folder));
  std::ofstream(onHost("c/plain")) << "p";
  // The link target is relative and resolves inside c, so tofolder leads to a folder and tofile to
  // a plain file.
  fs::create_directory_symlink("file10", onHost("c/tofolder"));
  fs::create_symlink("plain", onHost("c/tofile"));
  std::optional<std::tuple<std::string, std::vector<std::string>, std::optional<std::string>>> chosen;
  model_->listForChooser(onHost("c"), [&](const std::string& path, const std::vector<FileItem>& items,
                                          std::optional<std::string> error) {
    std::vector<std::string> shown;
    for (const auto& i : items) shown.push_back(i.name);
    chosen = {path, shown, error};
  });
  ASSERT_TRUE(until([&] { return chosen.has_value(); }));
  EXPECT_EQ(std::get<0>(*chosen), onHost("c"));
  // Case is ignored and digits compare as numbers, so 2, 9 and 10 come in that order. plain and
  // tofile are missing because neither leads to a folder, and .dot because of its leading dot.
  EXPECT_EQ(std::get<1>(*chosen), (std::vector<std::string>{"File2", "file9", "file10", "tofolder"}));
  EXPECT_EQ(std::get<2>(*chosen), std::nullopt);

  // This model was never given a host. It shares the session, so anything it sent would show in
  // the same message count.
  auto idle = FilesModel::make(session_, queue_);
  const std::size_t sent = sent_->messages().size();
  chosen.reset();
  idle->listForChooser("/srv", [&](const std::string& path, const std::vector<FileItem>& items,
                                   std::optional<std::string> error) { chosen = {path, {}, error}; if (!items.empty()) ADD_FAILURE(); });
  // There is no wait before this check: with no host the completion runs inside the call, with the
  // path as it was given, no entries and the error text.
  ASSERT_TRUE(chosen.has_value()) << "answered at once";
  EXPECT_EQ(std::get<0>(*chosen), "/srv");
  EXPECT_EQ(std::get<2>(*chosen), "No host is open.");
  EXPECT_EQ(sent_->messages().size(), sent);
}

}  // namespace
}  // namespace norvo::filebrowser
