// The text of the viewer: a QPlainTextEdit showing a FileTextModel's builds,
// with a line-number ruler beside it. A new generation replaces the text, a
// grown file only appends, and edits are recoloured on the build pool after
// a short pause. A change of theme recolours without a rebuild; a change of
// size only resets the font. Colours go on a block only as it is drawn, so a
// new text or a recolouring costs the main thread the lines on screen, not
// the whole text.
//
// A large new text is made into a document on the build pool and swapped in
// when it is ready: Qt takes hundreds of milliseconds to split megabytes
// into blocks, which would freeze the window; the old text stays until then.
//
// Document positions equal the model's UTF-16 offsets. Qt makes U+2029 and
// line feeds block ends and drops carriage returns, so a carriage return is
// shown as a stand-in character (one the text does not hold) and blocks that
// U+2029 ended are marked; text() gives the model's units back.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/main_queue.h"
#include "textviewer/build_pool.h"
#include "textviewer/file_text_model.h"

namespace norvo::app_textviewer {

class FileTextBody;

// The numbers beside the first visual line of each line of the text.
class FileRulerView : public QWidget {
 public:
  explicit FileRulerView(FileTextBody* body);

  std::vector<std::int64_t> lineStarts;
  std::optional<textviewer::FileTextStyle> style;

  QFont labelFont() const;
  int thickness() const { return thickness_; }
  void setThickness(int thickness);
  // The labels of the last drawing: line number and baseline in the body's viewport.
  const std::vector<std::pair<std::int64_t, int>>& drawn() const { return drawn_; }
  int draws() const { return draws_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FileTextBody* body_;
  int thickness_ = 40;
  std::vector<std::pair<std::int64_t, int>> drawn_;
  int draws_ = 0;
};

class FileTextBody : public QPlainTextEdit {
  Q_OBJECT

 public:
  struct Options {
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    textviewer::BuildRunner runBuild = textviewer::runOnBuildPool;
    // From this many units on, a new text is made into a document away from
    // the main thread (about a frame's work below it).
    std::size_t offThreadUnits = 256 * 1024;
  };
  static constexpr auto kRecolorPause = std::chrono::milliseconds(300);

  explicit FileTextBody(QWidget* parent = nullptr) : FileTextBody(Options{}, parent) {}
  FileTextBody(Options options, QWidget* parent);
  ~FileTextBody() override;

  // Brings the text in line with the model and the style in force; `zoom`
  // hears the size a pinch asks for.
  void update(const std::shared_ptr<textviewer::FileTextModel>& model, const textviewer::FileTextStyle& style,
              std::function<void(double)> zoom);
  // The shown text as the model's units.
  std::u16string text() const;
  // The model's units from `from` up to `to`.
  std::u16string units(int from, int to) const;
  FileRulerView* ruler() const { return ruler_; }
  // A pinch: `begins` at its start, then the total scale so far.
  void pinch(bool begins, double scale);
  // Recolourings painted so far.
  int paints() const { return paints_; }
  // The model generation whose text is shown.
  std::int64_t generation() const { return generation_; }
  // A new text is being made ready away from the main thread.
  bool replacing() const { return replacing_ != 0; }

  // The colour a span of `token` takes in `theme`.
  static QColor tokenColour(const terminalkit::TerminalTheme& theme, textviewer::FileToken token);
  static QFont fontOf(const textviewer::FileTextStyle& style);

 signals:
  // A text made away from the main thread is shown.
  void replaced();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class FileRulerView;
  class Colouring;
  void put(const std::u16string& text, bool replace);
  void append(const textviewer::FileTextBuild& piece);
  // The shown text as the model's units, in a QString.
  QString modelText() const;
  void replaceOffThread(const textviewer::FileTextModel& model);
  void land(QTextDocument* made, std::vector<textviewer::FileSpan> spans,
            const std::optional<textviewer::FileTextStyle>& style, const QFont& font, char16_t standIn);
  void applyLooks(const textviewer::FileTextStyle& style);
  void edited(int position, int removed, int added);
  void scheduleRecolor(std::chrono::milliseconds delay, const textviewer::FileTextStyle& style);
  void paint(const textviewer::FileTextStyle& style);
  void placeRuler();

  Options options_;
  FileRulerView* ruler_;
  std::unique_ptr<Colouring> colouring_;
  std::int64_t generation_ = -1;
  std::int64_t appendGeneration_ = -1;
  std::weak_ptr<textviewer::FileTextModel> model_;
  std::optional<textviewer::FileTextStyle> style_;
  std::optional<textviewer::FileTextStyle> applied_;
  std::function<void(double)> zoom_;
  double pinchStart_ = 0;
  double pinchScale_ = 1;
  char16_t standIn_ = 0xE000;
  bool putting_ = false;
  int seenRevision_ = 0;
  std::uint64_t edits_ = 0;
  // Counts every change of the text, put or typed: a colouring built from an
  // older text is dropped without reading the whole text again to compare.
  std::uint64_t textVersion_ = 0;
  // The text version the colouring's spans were made for: a restyle of an
  // unchanged text only changes the colours.
  std::uint64_t spansVersion_ = 0;
  int paints_ = 0;
  // The number of the text being made away from the main thread (0: none),
  // the generations it brings, and the pieces appended while it is made.
  std::uint64_t replacing_ = 0;
  std::uint64_t replacements_ = 0;
  std::int64_t replacingGeneration_ = -1;
  std::int64_t replacingAppend_ = -1;
  std::vector<std::shared_ptr<const textviewer::FileTextBuild>> held_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::app_textviewer
