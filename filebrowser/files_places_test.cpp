// The places lists of a pane, the favourites the menu adds and removes, and
// the picked-folders store.
#include "filebrowser/files_places.h"

#include <gtest/gtest.h>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using PlaceSource = FilesPlace::Source;

// The kind is a plain int so that a case can pass a number such as 42, which stands for a kind the
// app does not know.
cv1::Place corePlaceOf(int kind, const std::string& name, const std::string& path) {
  cv1::Place p;
  p.set_kind(static_cast<cv1::Place::Kind>(kind));
  p.set_name(name);
  p.set_path(path);
  return p;
}

hosts::SavedFavourite favouriteOf(const hosts::Uuid& host, const std::string& path) {
  return newFavourite(host, path);
}

// Joins identity, name and symbol into one text per entry, so a single comparison checks all three
// and the order, as in "place|/home/u Home house".
std::vector<std::string> identities(const std::vector<FilesPlace>& places) {
  std::vector<std::string> out;
  for (const auto& p : places) out.push_back(p.identity() + " " + p.name + " " + p.symbol);
  return out;
}

// Gives the model eight places and three disks, but no destination, Trash folder or saved host.
// Each test sets those it needs, as they decide which further entries appear.
class FilesPlacesTest : public testing::FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    // A disk and the unknown kind 42 stand among the places, and the root comes last. The expected
    // list keeps this order, so sorting by kind, name or path would fail the test.
    model_->places.set({corePlaceOf(cv1::Place::KIND_HOME, "Home", "/home/u"),
                        corePlaceOf(cv1::Place::KIND_DESKTOP, "Desktop", "/home/u/Desktop"),
                        corePlaceOf(cv1::Place::KIND_DOCUMENTS, "Documents", "/home/u/Documents"),
                        corePlaceOf(cv1::Place::KIND_DOWNLOADS, "Downloads", "/home/u/Downloads"),
                        corePlaceOf(cv1::Place::KIND_COMFYUI, "ComfyUI", "/home/u/ComfyUI"),
                        corePlaceOf(cv1::Place::KIND_DISK, "odd", "/odd"),
                        corePlaceOf(42, "future", "/future"),
                        corePlaceOf(cv1::Place::KIND_COMPUTER, "Computer", "/")});
    // An unspecified kind must still give a row, drawn with the drive symbol like an unknown one.
    model_->disks.set({corePlaceOf(cv1::Place::KIND_DISK, "USB", "/media/USB"),
                       corePlaceOf(cv1::Place::KIND_NETWORK, "share", "/mnt/share"),
                       corePlaceOf(cv1::Place::KIND_UNSPECIFIED, "what", "/what")});
    // Set through the field, because `add` leaves the list as it is.
    picked_.folders.set({{pickedID_, "/srv/picked"}});
  }
  hosts::Uuid host_ = hosts::Uuid::random();
  hosts::Uuid pickedID_ = hosts::Uuid::random();
  PickedFolders picked_;
};

TEST_F(FilesPlacesTest, ListsInTheirOrderWithTheirSymbols) {
  // Picked folders are listed for this computer alone, so without this destination the last row
  // expected under the disks would be missing.
  model_->destination.set(thisComputer());
  model_->trashFolder.set("/home/u/.local/share/Trash/files");
  // The paths cover how a favourite gets its name: "/srv/data/" drops its trailing slash and
  // becomes "data", while "/" and an empty path are both named "/". The repeated path shows that
  // duplicates are kept.
  const std::vector<hosts::SavedFavourite> favourites{favouriteOf(host_, "/"), favouriteOf(host_, "/srv/data/"),
                                                      favouriteOf(host_, ""), favouriteOf(host_, "/srv/data/")};
  const auto lists = FilesPlace::lists(*model_, favourites, picked_);
  EXPECT_EQ(identities(lists.places),
            (std::vector<std::string>{"place|/home/u Home house", "place|/home/u/Desktop Desktop menubar.dock.rectangle",
                                      "place|/home/u/Documents Documents doc",
                                      "place|/home/u/Downloads Downloads arrow.down.circle",
                                      "place|/home/u/ComfyUI ComfyUI sparkles", "place|/odd odd externaldrive",
                                      "place|/future future externaldrive", "place|/ Computer desktopcomputer",
                                      "trash|/home/u/.local/share/Trash/files Trash trash"}));
  std::vector<std::string> favouriteNames;
  for (const auto& f : lists.favourites) {
    favouriteNames.push_back(f.name);
    EXPECT_EQ(f.kind.source, PlaceSource::kFavourite);
    EXPECT_EQ(f.symbol, "folder");
  }
  EXPECT_EQ(favouriteNames, (std::vector<std::string>{"/", "data", "/", "data"})) << "both of one path are listed";
  // The identity keeps the path as stored, with the trailing slash that the name drops. The id in
  // it tells two favourites of one path apart.
  EXPECT_EQ(lists.favourites[1].identity(), "favourite(" + favourites[1].id.text() + ")|/srv/data/");
  EXPECT_EQ(identities(lists.disks),
            (std::vector<std::string>{"disk|/media/USB USB externaldrive", "disk|/mnt/share share network",
                                      "disk|/what what externaldrive",
                                      "picked(" + pickedID_.text() + ")|/srv/picked picked folder"}));
}

TEST_F(FilesPlacesTest, NoTrashEntryAndNoPickedFoldersAwayFromThisComputer) {
  // A remote host and no host at all must give the same result: the eight places and three disks
  // set above, without the folder in `picked_`, whose path means something on this computer only.
  for (const auto& destination : std::vector<std::optional<cv1::Destination>>{sshHost("far"), std::nullopt}) {
    model_->destination.set(destination);
    const auto lists = FilesPlace::lists(*model_, {}, picked_);
    EXPECT_EQ(lists.places.size(), 8u) << "an empty Trash folder gives no entry";
    EXPECT_EQ(lists.disks.size(), 3u);
    EXPECT_TRUE(lists.favourites.empty());
  }
}

TEST_F(FilesPlacesTest, FavouritesOfTheSavedHostAndTheFirstAtAPath) {
  hosts::HostBook book;
  const auto first = favouriteOf(host_, "/srv/data");
  const auto other = favouriteOf(hosts::Uuid::random(), "/srv/data");
  const auto second = favouriteOf(host_, "/srv/data");
  // All three share one path, and the other host's favourite stands between the two of `host_`.
  // The result thus has to be filtered by host, not by path.
  book.favourites = {first, other, second};
  EXPECT_TRUE(paneFavourites(*model_, book).empty()) << "a pane without a saved host has none";
  model_->hostID.set(host_);
  const auto mine = paneFavourites(*model_, book);
  ASSERT_EQ(mine.size(), 2u);
  // Two favourites match here. The id shows that the earlier one in the book's order is returned.
  EXPECT_EQ(favouriteAt(mine, "/srv/data")->id, first.id);
  EXPECT_EQ(favouriteAt(mine, "/srv/data/"), std::nullopt) << "paths compare as texts";
  const auto made = newFavourite(host_, "/x");
  EXPECT_EQ(made.hostID, host_);
  EXPECT_EQ(made.path, "/x");
  EXPECT_EQ(made.created, made.modified);
  // Equal host and path still give different ids, which lets one of two duplicates be addressed on
  // its own.
  EXPECT_NE(made.id, newFavourite(host_, "/x").id);
}

TEST(PickedFoldersStore, RemoveWritesTheRestOnlyForAKnownId) {
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  PickedFolders store(defaults);
  const hosts::Uuid a = hosts::Uuid::random(), b = hosts::Uuid::random();
  store.folders.set({{a, "/one"}, {b, "/two"}});
  // Counts change notices. It has to stay 0 through both the add and the removal of an unknown id,
  // then reach 1 with the first real removal.
  int heard = 0;
  auto watch = store.folders.subscribe([&] { ++heard; });
  store.add("/three");
  store.remove(hosts::Uuid::random());
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(defaults->get(kPickedFoldersKey), std::nullopt) << "an unknown id writes nothing";
  store.remove(a);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(store.folders(), (std::vector<PickedFolder>{{b, "/two"}}));
  // The length is given because a string built from the literal alone would end at the NUL byte:
  // "/two" is 4 bytes, and its terminator makes 5.
  EXPECT_EQ(defaults->getData(kPickedFoldersKey), (platform::Defaults::Data{std::string("/two\0", 5)}));
  store.remove(b);
  EXPECT_EQ(defaults->getData(kPickedFoldersKey), platform::Defaults::Data{}) << "the last one leaves an empty list";
}

}  // namespace
}  // namespace norvo::filebrowser
