/*
 * Draws the sheet from a single stored answer. Asking clears that answer, redraws and sends the
 * request; the reply is stored and drawn the same way. Each redraw replaces the content widget
 * with one of four states: waiting, error, no shells, or a row per shell, while the title, note
 * and Done button are built once and stay. A clicked row hands its shell to the caller, and so
 * does every wish to close the sheet.
 */
#include "app/hosts/kept_shells_view.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/components.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"
#include "session/kept_shell_rows.h"

namespace norvo::app_hosts {
namespace {

constexpr const char* kNote = "Oldest first. Choosing one opens it here and takes it from the device that holds it.";

// A row's whole rectangle is the button; its parts only show.
class RowButton : public QPushButton {
 public:
  explicit RowButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
  }
  // QPushButton measures only its own text and icon, which are empty here, so the row takes its
  // size from the layout of its parts, once it has one.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
};

// Lets the mouse through a part of a row to the button beneath it. It returns the same pointer, so
// a part can be wrapped where it is created.
template <class W>
W* passive(W* widget) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  return widget;
}

}  // namespace

KeptShellsView::KeptShellsView(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
  setObjectName("hosts.keptShells");
  setWindowModality(Qt::WindowModal);
  setWindowTitle("Shells on " + shownHost());
  setMinimumWidth(460);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 18, 20, 18);
  outer->setSpacing(10);
  const auto& p = kit::palette();
  title_ = app_kit::plainLabel("Shells on " + shownHost(), 15, p.primaryText, this, QFont::Bold);
  outer->addWidget(title_);
  note_ = app_kit::plainLabel(kNote, 12, p.secondaryText, this);
  note_->setWordWrap(true);
  outer->addWidget(note_);
  column_ = new QVBoxLayout;
  column_->setSpacing(0);
  outer->addLayout(column_, 1);
  done_ = new QPushButton("Done", this);
  done_->setObjectName("keptShells.done");
  app_kit::NVButtonStyle::apply(done_, app_kit::NVButtonStyle::Kind::kPrimary, 30);
  connect(done_, &QPushButton::clicked, this, [this] {
    if (options_.done) options_.done();
  });
  outer->addWidget(done_, 0, Qt::AlignRight);
  // Draws the waiting state at once; the request itself goes out with the first show event.
  render();
}

QString KeptShellsView::shownHost() const {
  return q(options_.hostName.empty() ? options_.destination.host() : options_.hostName);
}

void KeptShellsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first showing asks. Hiding and showing the sheet again keeps the answer it has, and a
  // new request needs Try Again or a call to ask().
  if (!asked_) ask();
}

void KeptShellsView::reject() {
  // Escape and the window's close button are the sheet's cancel: the
  // caller closes it.
  if (options_.done) options_.done();
}

void KeptShellsView::ask() {
  asked_ = true;
  // Dropped before drawing, so an old error or old rows give way to the waiting state.
  answer_.reset();
  render();
  if (!options_.list) return;
  // The answer may come after the sheet is destroyed. The guarded pointer is null by then and the
  // answer is dropped.
  QPointer<KeptShellsView> self(this);
  options_.list(options_.destination, false, [self](const cv1::KeptOnHost& answer) {
    if (!self) return;
    self->answer_ = answer;
    self->render();
  });
}

void KeptShellsView::render() {
  if (content_) {
    content_->hide();
    // Deleted later, not at once: this can run from a click on Try Again, which lives inside the
    // old content and is still sending its signal. Hiding it keeps it from showing beside the new
    // content until then.
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  column_->addWidget(content_);
  // These pointed into the old content, so they are cleared before the new state fills in the ones
  // it has.
  state_ = nullptr;
  tryAgain_ = nullptr;
  rows_.clear();
  const auto& p = kit::palette();
  // An error wins over any shells that came with it.
  const bool failed = answer_ && !answer_->error().empty();
  note_->setText(failed ? QString() : QString(kNote));
  note_->setVisible(!failed);

  if (!answer_) {
    auto* row = new QHBoxLayout(content_);
    row->setSpacing(10);
    auto* spinner = new QProgressBar(content_);
    // An empty range makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    row->addWidget(spinner);
    state_ = app_kit::plainLabel("Asking " + shownHost() + " for its shells\u2026", 13.5, p.secondaryText, content_);
    row->addWidget(state_, 1);
    content_->setMinimumHeight(80);
    return;
  }
  if (failed) {
    auto* box = new QVBoxLayout(content_);
    box->setContentsMargins(14, 14, 14, 14);
    box->setSpacing(10);
    // Without this the widget would not paint the tinted Window colour set below.
    content_->setAutoFillBackground(true);
    QPalette tinted = content_->palette();
    QColor fill = app_kit::resolved(p.danger);
    fill.setAlphaF(0.1);
    tinted.setColor(QPalette::Window, fill);
    content_->setPalette(tinted);
    state_ = app_kit::plainLabel("Could not connect to " + shownHost() + ": " + q(answer_->error()), 13, p.danger, content_);
    state_->setWordWrap(true);
    box->addWidget(state_);
    tryAgain_ = new QPushButton("Try Again", content_);
    tryAgain_->setObjectName("keptShells.tryAgain");
    app_kit::NVButtonStyle::apply(tryAgain_, app_kit::NVButtonStyle::Kind::kSecondary, 28);
    connect(tryAgain_, &QPushButton::clicked, this, [this] { ask(); });
    box->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    return;
  }
  auto* list = new QVBoxLayout(content_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  if (answer_->kept().empty()) {
    list->setContentsMargins(14, 14, 14, 14);
    state_ = app_kit::plainLabel("No shell is kept running on " + shownHost() + ".", 13.5, p.secondaryText, content_);
    state_->setWordWrap(true);
    list->addWidget(state_);
    return;
  }
  // Rows keep the order of the answer. Nothing sorts them here, so the note's "oldest first" rests
  // on that order.
  for (const auto& kept : answer_->kept()) {
    auto* button = row(kept);
    list->addWidget(button);
    rows_.push_back(button);
  }
  list->addStretch(1);
}

QAbstractButton* KeptShellsView::row(const tv1::KeptTerminal& kept) {
  const auto& p = kit::palette();
  // A child of the content widget, so the next redraw removes it with the rest.
  auto* button = new RowButton(content_);
  button->setObjectName("keptShells.row");
  auto* line = new QHBoxLayout(button);
  line->setContentsMargins(14, 9, 14, 9);
  line->setSpacing(11);

  kit::TileLook look;
  // An ended shell gets a filled square on grey, a running one a "$" in the host's own colour.
  look.face = kit::TileFace::ofGlyph(kept.exited() ? "\u25a0" : "$");
  look.colour = kept.exited() ? hosts::TileColour::grayColour() : options_.tile.colour;
  line->addWidget(passive(new app_kit::HostTile(look, 30, 8, false, button)));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = passive(app_kit::plainLabel(q(session::keptShellName(kept)), 13.5, p.primaryText, button));
  name->setObjectName("keptShells.name");
  texts->addWidget(name);
  const std::string details =
      session::keptShellDetails(kept, answer_ ? answer_->host_home() : std::string(), options_.now());
  auto* detail = passive(app_kit::plainLabel(q(details), 11.5, p.secondaryText, button, QFont::Normal, true));
  detail->setObjectName("keptShells.details");
  // Cut in the middle, so that both the start of the folder and the text at the end stay readable
  // within 260 pixels.
  detail->setText(detail->fontMetrics().elidedText(q(details), Qt::ElideMiddle, 260));
  detail->setToolTip(q(details));
  texts->addWidget(detail);
  line->addLayout(texts, 1);

  const bool heldHere = options_.heldHere(kept);
  auto* holder = passive(app_kit::plainLabel(q(session::keptHolderText(kept, heldHere, options_.holderName(kept))), 12, heldHere ? p.accent : p.mutedText, button));
  holder->setObjectName("keptShells.holder");
  line->addWidget(holder);
  line->addWidget(passive(app_kit::plainLabel("\u203a", 15, p.mutedText, button, QFont::DemiBold)));

  // The shell is captured by copy, because the reference points into an answer that the next
  // request clears. The destination is copied too: the keeper flag goes on the copy, and a later
  // request still sends the one given in the options.
  connect(button, &QPushButton::clicked, this, [this, kept] {
    cv1::Destination destination = options_.destination;
    destination.set_keeper(true);
    if (options_.open) options_.open(destination, kept, answer_ ? answer_->host_boot() : std::string());
  });
  return button;
}

}  // namespace norvo::app_hosts

#include "moc_kept_shells_view.cpp"
