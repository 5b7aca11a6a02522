/*
 * Drives FilesHostPicker over a ConnectModel that the fixture owns: a test puts hosts into the
 * book, builds the picker, then reads tiles, labels and column counts back or clicks the tiles.
 * Both callbacks append to one list, so a click is judged by the host title or the word "device"
 * found there. Most tests fill the book before building the picker; the last one changes it while
 * the picker is shown and expects the tiles to follow.
 */
#include "app/files/files_host_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/kit/tiles.h"

namespace norvo::app_files {
namespace {

// Each host gets a random id of its own, so hosts stay distinct even with equal labels. The fixed
// user makes every expected key begin with "ann@".
hosts::SavedHost pickerHost(std::string label, std::string address, std::int64_t port = 0) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = std::move(label);
  h.address = std::move(address);
  h.user = "ann";
  h.port = port;
  return h;
}

// The two lines of a tile, title first.
std::pair<QString, QString> tileLines(QWidget* tile) {
  // findChildren goes through the labels in child order, so the title label has to come before the
  // key label in the tile. With fewer than two labels the result is two empty strings, and the
  // comparison fails instead of an index running past the end.
  const auto labels = tile->findChildren<QLabel*>();
  if (labels.size() < 2) return {};
  return {labels[0]->text(), labels[1]->text()};
}

class FilesHostPickerTest : public ::testing::Test {
 protected:
  // A second call replaces the picker, so a reference from an earlier call must not be used after
  // it. The events are processed here because the layout has to settle before tiles and columns
  // are read.
  FilesHostPicker& picker(int width = 700) {
    picker_ = std::make_unique<FilesHostPicker>(
        connect_, true, [this](const hosts::SavedHost& h) { opened_.push_back(h.title()); },
        [this] { opened_.push_back("device"); });
    picker_->resize(width, 800);
    picker_->show();
    QApplication::processEvents();
    return *picker_;
  }
  // Only the hosts are swapped in a copy of the book; whatever else the book holds goes back
  // unchanged.
  void setHosts(std::vector<hosts::SavedHost> hosts) {
    hosts::HostBook book = connect_.book();
    book.hosts = std::move(hosts);
    connect_.replaceBook(std::move(book));
  }
  // isVisibleTo leaves out a label hidden inside the root, so a hidden hint does not count as
  // shown text.
  QString text(QWidget& root) const {
    QStringList out;
    for (auto* label : root.findChildren<QLabel*>())
      if (label->isVisibleTo(&root)) out << label->text();
    return out.join("|");
  }

  // Declared before picker_, so it is destroyed after the picker that was built on it.
  connect::ConnectModel connect_;
  std::unique_ptr<FilesHostPicker> picker_;
  std::vector<std::string> opened_;
};

TEST_F(FilesHostPickerTest, AnEmptyBookShowsThisComputerAndTheHint) {
  auto& p = picker();
  const QString shown = text(p);
  for (const char* want : {"Choose a place", "This computer", "Your computer's own files", "Hosts",
                           "Add a host in Hosts first."})
    EXPECT_TRUE(shown.contains(want)) << want << " in " << shown.toStdString();
  EXPECT_TRUE(p.hostTiles().empty());
  EXPECT_EQ(p.deviceTile()->objectName(), "files.device");
  QTest::mouseClick(p.deviceTile(), Qt::LeftButton);
  EXPECT_EQ(opened_, std::vector<std::string>{"device"});
}

TEST_F(FilesHostPickerTest, HostTilesShowTitleAndKeyAndOpenTheirHost) {
  struct Case {
    hosts::SavedHost host;
    QString id;
    QString key;
  };
  // Ports 0 and 22 leave the key without a port, while 2222 is appended to it. The blanks around
  // "Box" must be gone from both the title and the object name.
  std::vector<Case> cases{{pickerHost("Web", "web.example", 0), "files.host.Web", "ann@web.example"},
                          {pickerHost("  Box\t", "box.example", 22), "files.host.Box", "ann@box.example"},
                          {pickerHost("Alt", "alt.example", 2222), "files.host.Alt", "ann@alt.example:2222"},
                          {pickerHost("", "bare.example", 0), "", "ann@bare.example"}};
  // A host with no label gets its title from title(), so the expected name is built from that. The
  // check after it makes sure this is not just the "New Host" placeholder.
  cases.back().id = QString::fromStdString("files.host." + cases.back().host.title());
  ASSERT_NE(cases.back().host.title(), "New Host");
  std::vector<hosts::SavedHost> hosts;
  for (const auto& c : cases) hosts.push_back(c.host);
  setHosts(hosts);
  auto& p = picker();
  EXPECT_FALSE(p.emptyLine()->isVisible());
  ASSERT_EQ(p.hostTiles().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id.toStdString());
    QWidget* tile = p.hostTiles()[i];
    EXPECT_EQ(tile->objectName(), cases[i].id);
    EXPECT_EQ(tileLines(tile).first, QString::fromStdString(cases[i].host.title()));
    EXPECT_EQ(tileLines(tile).second, cases[i].key);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(opened_.back(), cases[i].host.title());
  }
}

TEST_F(FilesHostPickerTest, TheFaceIsTheChosenKindElseTheGuessedOneElseOther) {
  auto chosen = pickerHost("Chosen", "a");
  chosen.kind = hosts::HostKind::kNas;
  auto guessed = pickerHost("Guessed", "b");
  guessed.system = "Linux";
  auto plain = pickerHost("Plain", "c");
  setHosts({chosen, guessed, plain});
  auto& p = picker();
  struct Want {
    std::optional<hosts::HostKind> kind;
    bool chosen;
  };
  const std::vector<Want> wants{{hosts::HostKind::kNas, true},
                                {hosts::guessKind("Linux", ""), false},
                                {hosts::HostKind::kOther, false}};
  // Without a guess for "Linux" the second host would not test the middle choice between a chosen
  // kind and kOther.
  ASSERT_TRUE(wants[1].kind.has_value());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    auto* tile = p.hostTiles()[i]->findChild<app_kit::HostTile*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->look().face.kind(), wants[i].kind) << i;
    EXPECT_EQ(tile->look().chosen, wants[i].chosen) << i;
  }
}

TEST_F(FilesHostPickerTest, ColumnsFollowTheWidthUpToThree) {
  struct Case {
    int grid;
    int columns;
  };
  // The widths sit on both sides of each step: 449 gives one column and 450 two, 679 gives two and
  // 680 three.
  for (const Case c : {Case{0, 1}, Case{449, 1}, Case{450, 2}, Case{679, 2}, Case{680, 3}, Case{852, 3}})
    EXPECT_EQ(FilesHostPicker::columnsFor(c.grid), c.columns) << c.grid;
  setHosts({pickerHost("A", "a"), pickerHost("B", "b"), pickerHost("C", "c"), pickerHost("D", "d")});
  // The padding is added on both sides, so the grid itself is left with 449, one short of the
  // second column.
  EXPECT_EQ(picker(449 + 2 * FilesHostPicker::kPadding).hostColumns(), 1);
  EXPECT_EQ(picker(2400).hostColumns(), 3);  // the page stops at 900 wide
  picker_->resize(600, 800);
  QApplication::processEvents();
  EXPECT_EQ(picker_->hostColumns(), 2);
}

TEST_F(FilesHostPickerTest, AHostAddedWhileShownGetsItsTile) {
  auto& p = picker();
  ASSERT_TRUE(p.hostTiles().empty());
  setHosts({pickerHost("New", "new.example")});
  ASSERT_EQ(p.hostTiles().size(), 1u);
  EXPECT_EQ(p.hostTiles()[0]->objectName(), "files.host.New");
  EXPECT_FALSE(p.emptyLine()->isVisibleTo(&p));
}

}  // namespace
}  // namespace norvo::app_files
