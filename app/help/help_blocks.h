// The views of one help document's blocks: HelpBlockView draws any block
// (paragraphs, headings, pictures, quotes, lists, code, tables, HTML source
// and rules), HelpTable a table's grid and HelpPicture one picture. They hold
// no state of their own beyond the widgets they are made of; every piece of
// running text is a HelpText.
//
// `depth` counts the list items around a block; quotes add none. Bullets go
// "•", "◦", "▪" by depth and round again. Pictures are read from the help
// folder only, never from a path that leads out of it, and are never drawn
// larger than their pixels allow on the screen they are shown on.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "app/help/help_text.h"
#include "helpbook/markdown.h"

class QLabel;

namespace norvo::app_help {

// Point sizes of the help's text.
inline constexpr double kBodySize = 13.5;
inline constexpr double kCellSize = 13;
inline constexpr double kCodeSize = 12.5;
// The heading size of a level: 24, 18, 15, then the body size.
double headingSize(int level);
// The marker of an item without a box at `position` of `list`, shown at
// `depth`: "3." in an ordered list, a bullet in the others.
QString listMarker(const helpbook::MarkdownBlock::List& list, std::size_t position, int depth);

// A rectangle filled with one of the kit's colours, its corners rounded by
// `radius`: rules, the quote bar, the code background, the page's panes.
class HelpFill : public QWidget {
  Q_OBJECT

 public:
  HelpFill(const kit::AdaptiveColour& colour, double radius, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::AdaptiveColour colour_;
  double radius_;
};

class HelpBlockView : public QWidget {
  Q_OBJECT

 public:
  HelpBlockView(const helpbook::MarkdownBlock& block, int depth, std::optional<std::filesystem::path> base,
                const OpenURL& open, QWidget* parent = nullptr);

 private:
  void paragraph(const helpbook::MarkdownBlock::Paragraph& p, const OpenURL& open);
  void heading(const helpbook::MarkdownBlock::Heading& h, const OpenURL& open);
  void images(const helpbook::MarkdownBlock::Images& i);
  void quote(const helpbook::MarkdownBlock::Quote& q, const OpenURL& open);
  void list(const helpbook::MarkdownBlock::List& l, const OpenURL& open);
  void code(const helpbook::MarkdownBlock::Code& c);
  void table(const helpbook::MarkdownBlock::Table& t, const OpenURL& open);
  void html(const helpbook::MarkdownBlock::Html& h);
  void rule();

  int depth_;
  std::optional<std::filesystem::path> base_;
};

// A top-level block's place in a document, empty until the block is first
// needed (in view, or above a place scrolled to): until then it is as high
// as the block is guessed to be, so a long document shows at once and the
// page can still scroll to any block.
class HelpBlockSlot : public QWidget {
  Q_OBJECT

 public:
  HelpBlockSlot(const helpbook::MarkdownBlock& block, std::optional<std::filesystem::path> base, OpenURL open,
                QWidget* parent = nullptr);

  bool built() const { return view_ != nullptr; }
  // Makes the block's view; nothing when it is made already.
  void build();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const helpbook::MarkdownBlock& block_;  // the library's, which outlives the page
  std::optional<std::filesystem::path> base_;
  OpenURL open_;
  HelpBlockView* view_ = nullptr;
};

// A guess at a block's height at `width`, from its kind and the length of
// its text.
int estimatedHeight(const helpbook::MarkdownBlock& block, int width);

// A grid of cells without spacing: the header row (empty when the table has
// no header), then each body row filled up to the header's width with empty
// cells; a row longer than the header adds columns.
class HelpTable : public QWidget {
  Q_OBJECT

 public:
  HelpTable(const std::vector<helpbook::MarkdownAlignment>& alignments, const std::vector<helpbook::MarkdownRuns>& head,
            const std::vector<std::vector<helpbook::MarkdownRuns>>& rows, const OpenURL& open, QWidget* parent = nullptr);

  // The text of the cell at a grid row (0: the header) and column; null
  // where the grid has no cell.
  HelpText* cell(int row, int column) const;
  int columns() const { return columns_; }

 private:
  int columns_ = 0;
};

class HelpPicture : public QWidget {
  Q_OBJECT

 public:
  HelpPicture(const helpbook::MarkdownImage& image, const std::optional<std::filesystem::path>& base,
              QWidget* parent = nullptr);

  bool loaded() const { return !image_.isNull(); }
  // The text shown in the picture's place; null when it loaded.
  QLabel* standIn() const { return standIn_; }
  // The widest the picture is drawn, in points.
  double naturalWidth() const;

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QLabel* standIn_ = nullptr;
};

// The file `source` names inside `folder`; none when it is absolute, names
// a scheme or leads out of the folder, through ".." or a link.
std::optional<std::filesystem::path> pictureFile(const std::filesystem::path& folder, const std::string& source);

}  // namespace norvo::app_help
