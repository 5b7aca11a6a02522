// Drags out of a pane, drops into it and on a folder's drop target, and the
// files menu: the tables the list and the grid share.
#include "app/files/file_drags.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>

#include <cstdlib>

#include "app/files/file_menu.h"
#include "app/files/host_item_drop_target.h"
#include "app/kit/colours.h"
#include "filebrowser/staging_folder.h"
#include "kit/palette.h"

namespace norvo::app_files {
namespace {

using filebrowser::FileItem;
using filebrowser::FileMenuEntry;
using filebrowser::HostItem;

// Fills in only what a drag reads: the path, the name after the last slash, and whether it is a
// folder.
FileItem dragsTestItem(const std::string& path, bool folder = false) {
  FileItem item;
  item.path = path;
  item.name = path.substr(path.rfind('/') + 1);
  item.folder = folder;
  return item;
}

// Uses the app's own encoder, so the tests follow the format if it changes.
QByteArray hostItemData(const std::vector<HostItem>& items) {
  return QByteArray::fromStdString(filebrowser::encodeHostItemLines(items));
}

QString hostItemFormat() { return QString::fromStdString(filebrowser::hostItemType()); }

// "ann@box" stands for a host some pane opened in this run.
class FileDragsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filebrowser::cv1::Destination box;
    box.set_user("ann");
    box.set_host("box");
    // The map is shared by the whole process and is not cleared afterwards. Tests that need an
    // unknown host use "eve@elsewhere", which must therefore not be added here.
    filebrowser::FilesModel::openedHosts()["ann@box"] = {box, "Box"};
  }
};

TEST_F(FileDragsTest, WhatADraggedItemCarries) {
  struct Case {
    const char* name;
    FileItem item;
    std::string host;
    QStringList formats;
    Qt::DropActions offered;
  };
  // Only the file of this computer gets a URL, and that alone narrows the offer to copy. The
  // folder on the same computer still offers a move, because it carries no URL.
  const Case cases[] = {
      {"a folder: only its host item", dragsTestItem("/srv/docs", true), "ann@box", {hostItemFormat()},
       Qt::CopyAction | Qt::MoveAction},
      {"a folder of this computer: no URL either", dragsTestItem("/home/me/docs", true), "@this-device",
       {hostItemFormat()}, Qt::CopyAction | Qt::MoveAction},
      {"a file of this computer: its file URL, copy only", dragsTestItem("/home/me/a b.txt"), "@this-device",
       {hostItemFormat(), "text/uri-list"}, Qt::CopyAction},
      {"a host's file: its path as text", dragsTestItem("/srv/a.txt"), "ann@box",
       {hostItemFormat(), "text/plain"}, Qt::CopyAction | Qt::MoveAction},
  };
  for (const Case& c : cases) {
    // dragData gives up ownership of what it returns, so the test has to hold it.
    std::unique_ptr<QMimeData> data(dragData({pasteboardWriter(c.item, c.host)}));
    // The order counts too: the host items are set first, so their format leads the list.
    EXPECT_EQ(data->formats(), c.formats) << c.name;
    EXPECT_EQ(dragActions(*data), c.offered) << c.name;
    EXPECT_EQ(filebrowser::decodeHostItemLines(data->data(hostItemFormat()).toStdString()),
              (std::vector<HostItem>{{c.host, c.item.path}}))
        << c.name;
  }
  std::unique_ptr<QMimeData> local(dragData({pasteboardWriter(dragsTestItem("/home/me/a b.txt"), "@this-device")}));
  EXPECT_EQ(local->urls(), QList<QUrl>{QUrl::fromLocalFile("/home/me/a b.txt")});
}

TEST_F(FileDragsTest, ADropGivesHostItemsThenFileURLsThenData) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> formats;
    bool fromThisProcess;
    std::vector<HostItem> hostItems;
    std::vector<std::string> files;
    std::size_t data;
  };
  // One item of the pane's own host and one of a host known from SetUp; both must come through, in
  // this order.
  const QByteArray ownAndKnown = hostItemData({{"@this-device", "/home/me/a"}, {"ann@box", "/srv/b"}});
  // Each row fills at most one of the three expected kinds, as readDrop stops at the first that
  // has content. In the row where URLs beat data, the web address is left out, "/tmp/x" remains,
  // and so the image is not read. In the row after it, image and caption together give one
  // provider.
  const Case cases[] = {
      {"host items win over the URLs of the same files",
       {{hostItemFormat(), ownAndKnown}, {"text/uri-list", "file:///home/me/a\r\n"}}, true,
       {{"@this-device", "/home/me/a"}, {"ann@box", "/srv/b"}}, {}, 0},
      {"another program's host items are ignored; its URLs are read",
       {{hostItemFormat(), ownAndKnown}, {"text/uri-list", "file:///tmp/x\r\n"}}, false, {}, {"/tmp/x"}, 0},
      {"a host no pane opened is set aside",
       {{hostItemFormat(), hostItemData({{"eve@elsewhere", "/etc/passwd"}})}}, true, {}, {}, 0},
      {"URLs beat data", {{"text/uri-list", "file:///tmp/x\r\nhttps://example.org/y\r\n"}, {"image/png", "PNG"}},
       false, {}, {"/tmp/x"}, 0},
      {"data only when neither", {{"image/png", "PNG"}, {"text/plain", "caption"}}, false, {}, {}, 1},
      {"text alone is no file", {{"text/plain", "/etc/hosts"}}, false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    QMimeData data;
    // Sets raw bytes rather than calling setUrls(), so the URI list is parsed as another program
    // would send it, line ends included.
    for (const auto& [format, bytes] : c.formats) data.setData(format, bytes);
    const DropContent content = readDrop(data, c.fromThisProcess, "@this-device");
    EXPECT_EQ(content.hostItems, c.hostItems) << c.name;
    EXPECT_EQ(content.fileURLs, c.files) << c.name;
    EXPECT_EQ(content.data.size(), c.data) << c.name;
  }
}

TEST_F(FileDragsTest, DeliveringADropCallsThePaneOncePerKind) {
  // Staging writes real files, so the cache home is pointed at a directory that is removed when
  // the test ends.
  QTemporaryDir caches;
  ASSERT_TRUE(caches.isValid());
  ::setenv("XDG_CACHE_HOME", caches.path().toLocal8Bit().constData(), 1);
  // Both closures write to this one list, which also records the order between them.
  std::vector<std::string> calls;
  filebrowser::FilesCollectionActions actions;
  actions.dropItems = [&](const std::vector<HostItem>& items, const std::string& folder, bool copy) {
    calls.push_back("items " + std::to_string(items.size()) + " into " + folder + (copy ? " copy" : " move"));
  };
  actions.dropFiles = [&](const std::vector<filebrowser::StagedFile>& files, const std::string& folder) {
    std::string call = "files into " + folder + ":";
    // A staged copy is marked, so the expected strings tell it from a file used where it lies.
    for (const auto& f : files) call += " " + f.name + (f.isCopy ? " (copy)" : "");
    calls.push_back(call);
  };
  QMimeData twoData;
  twoData.setData("image/png", "PNG");
  QMimeData moreData;
  moreData.setData("application/pdf", "%PDF");
  // Filled by hand with all three kinds at once, which readDrop would not return, to check that
  // deliverDrop treats each on its own.
  DropContent content;
  content.hostItems = {{"ann@box", "/srv/a"}, {"ann@box", "/srv/b"}};
  content.fileURLs = {"/tmp/x y", "/tmp/z"};
  content.data = readDrop(twoData, false, "ann@box").data;
  // Read from a second drag, so the content holds two separate providers.
  for (auto& provider : readDrop(moreData, false, "ann@box").data) content.data.push_back(provider);
  deliverDrop(content, "/srv/in", true, actions);
  // One call for both host items, one for both URLs and one for each of the two data makes four.
  // Asserted, as the lines below index into the list.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "items 2 into /srv/in copy");
  // Two files, "x y" and "z", in one call and with no copy mark.
  EXPECT_EQ(calls[1], "files into /srv/in: x y z");
  // The dropped bytes bring no file name, so the name is made from the type.
  EXPECT_EQ(calls[2], "files into /srv/in: Image.png (copy)");
  EXPECT_EQ(calls[3], "files into /srv/in: Dropped.pdf (copy)");
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(FileDragsTest, AFoldersDropTargetTakesOnlyHostItemsItCanReach) {
  struct Case {
    const char* name;
    std::vector<HostItem> items;
    bool fromThisProcess;
    bool alt;
    bool accepted;
    Qt::DropAction proposed;
  };
  // The proposed action is compared only in accepted rows; in the refused ones it is a filler. Alt
  // turns a move into a copy, and a foreign host gives a copy without it.
  const Case cases[] = {
      {"own host proposes a move", {{"ann@box", "/srv/a"}}, true, false, true, Qt::MoveAction},
      {"own host with Alt, a copy", {{"ann@box", "/srv/a"}}, true, true, true, Qt::CopyAction},
      {"another host a copy", {{"@this-device", "/home/me/a"}}, true, false, true, Qt::CopyAction},
      {"a host no pane opened is refused", {{"eve@elsewhere", "/srv/a"}}, true, false, false, Qt::IgnoreAction},
      {"another program's payload is refused", {{"ann@box", "/srv/a"}}, false, false, false, Qt::IgnoreAction},
      {"an empty drag is refused", {}, true, false, false, Qt::IgnoreAction},
  };
  for (const Case& c : cases) {
    QLabel place("docs");
    place.resize(120, 30);
    std::vector<std::vector<HostItem>> performed;
    // The last closure stands in for asking where the drag began, as an event made by hand has no
    // running drag behind it.
    auto* target = new HostItemDropTarget(
        &place, "ann@box", [&](const std::vector<HostItem>& items, bool) { performed.push_back(items); },
        [&](const QDropEvent*) { return c.fromThisProcess; });
    QMimeData data;
    // The empty row leaves the format out altogether, so that drag holds nothing but the text
    // below.
    if (!c.items.empty()) data.setData(hostItemFormat(), hostItemData(c.items));
    // Every row carries text, which must not make a refused drag acceptable.
    data.setText("words");
    const Qt::KeyboardModifiers mods = c.alt ? Qt::AltModifier : Qt::NoModifier;
    // Both actions are offered, so the proposed one is the target's choice and not the only one
    // left.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(&place, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted) << c.name;
    EXPECT_EQ(target->targeted(), c.accepted) << c.name;
    // The label is never shown, so isVisible() would be false in every row; isVisibleTo() asks
    // whether the frame would show along with it.
    EXPECT_EQ(target->frame()->isVisibleTo(&place), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(enter.dropAction(), c.proposed) << c.name;
    }
    // Sent in refused rows as well, where Qt itself would deliver no drop, to prove that the
    // closure does not run even then.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(&place, &drop);
    // A drop ends the highlight whether or not it was taken.
    EXPECT_FALSE(target->targeted()) << c.name;
    EXPECT_EQ(performed.size(), c.accepted ? 1u : 0u) << c.name;
  }
}

TEST(FileMenuTest, DividersNeverLeadDoubleOrTrailAndEntriesKeepTheirState) {
  int ran = 0;
  // Dividers stand at the start, doubled in the middle and at the end. Of the six entries three
  // remain: the action, one divider and the submenu. In an action the first flag marks it
  // destructive and the second enables it.
  std::vector<FileMenuEntry> entries = {
      FileMenuEntry::divider(),
      FileMenuEntry::action({"Move to Trash", "trash", true, false,
                             filebrowser::FilesKey{filebrowser::FilesKey::Name::kDelete, {}}, [&] { ++ran; }}),
      FileMenuEntry::divider(),
      FileMenuEntry::divider(),
      FileMenuEntry::submenu("More", "ellipsis", {}),
      FileMenuEntry::divider(),
  };
  FileMenu menu(entries);
  const auto actions = menu.actions();
  // Asserted, because the checks below index into the list.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Move to Trash");
  EXPECT_FALSE(actions[0]->isEnabled());
  // Being destructive belongs to the entry and holds while it is disabled.
  EXPECT_TRUE(FileMenu::destructive(actions[0]));
  EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::Key_Delete));
  EXPECT_TRUE(actions[1]->isSeparator());
  // The submenu stays although it has no entries.
  ASSERT_NE(actions[2]->menu(), nullptr);
  EXPECT_EQ(actions[2]->text(), "More");

  // Enabled, the same entry runs its closure and is drawn in the danger colour.
  std::get<FileMenuEntry::Action>(entries[1].entry).enabled = true;
  std::get<FileMenuEntry::Action>(entries[1].entry).keys =
      filebrowser::FilesKey::of(filebrowser::FileShortcut{filebrowser::FileShortcut::Key::kN, true, true, false, false});
  FileMenu enabled(entries);
  // The entries still begin with a divider; front() is the action only because the menu drops it.
  QAction* trash = enabled.actions().front();
  EXPECT_EQ(trash->shortcut(), QKeySequence("Ctrl+Alt+Shift+N"));
  trash->trigger();
  // Exactly one run: the disabled action of the first menu was never triggered.
  EXPECT_EQ(ran, 1);
  // QMenu keeps initStyleOption() protected, so a subclass is needed to read the text colour an
  // entry is painted with.
  struct Probe : FileMenu {
    using FileMenu::FileMenu;
    QColor textOf(QAction* action) const {
      QStyleOptionMenuItem option;
      initStyleOption(&option, action);
      return option.palette.color(QPalette::Text);
    }
  };
  // Pairs the enabled destructive entry with an ordinary one, so that colouring every entry would
  // fail the second check.
  Probe probe({entries[1], FileMenuEntry::action({"Copy", "doc.on.doc", false, true, std::nullopt, [] {}})});
  EXPECT_EQ(probe.textOf(probe.actions()[0]), app_kit::resolved(kit::palette().danger));
  EXPECT_NE(probe.textOf(probe.actions()[1]), app_kit::resolved(kit::palette().danger));
}

}  // namespace
}  // namespace norvo::app_files
