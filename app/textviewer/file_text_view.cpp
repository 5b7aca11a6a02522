/*
 * Builds the viewer sheet's widgets and keeps them in step with the file model. The model and the
 * body hold the state; their changes, like those of the appearance and the text size, lead to
 * refresh(), which works out visibility, texts, colours and scrolling anew. Toolbar, menu and keys
 * share the same commands, most of which change the model or the stored text size. Saving runs
 * through write(), whose result either opens a dialog or runs the step that waited for the save.
 * Closing is left to setup_.done.
 */
#include "app/textviewer/file_text_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/textviewer/file_text_body.h"
#include "kit/palette.h"

namespace norvo::app_textviewer {

using textviewer::FileTextModel;

namespace {

QString viewQ(const std::string& text) { return QString::fromStdString(text); }

// A toolbar button's tooltip: its name and the first key that runs it.
QString keyedTip(const QString& name, const QAction* action) {
  // shortcut() gives the first key of the list passed to setShortcuts(), so the keys must be set
  // before the tip is made: Ctrl+W with Ctrl+Shift+W gives "Close (Ctrl+W)".
  if (action->shortcut().isEmpty()) return name;
  return name + QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) + QStringLiteral(")");
}

// Decimal units, as the file sizes of the viewer are written: 8,388,608 bytes is "8.4 MB".
// A whole number of units is written without its ".0", as in "20 MB".
std::string viewerBytes(std::int64_t bytes) {
  // The decimal point and the zero are taken from the locale that formats the text, so the ending
  // is found however that locale writes it: 1,004 bytes becomes "1.0 kB", then "1 kB".
  const QLocale locale;
  QString text = locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
  text.replace(locale.decimalPoint() + locale.zeroDigit() + QLatin1Char(' '), QStringLiteral(" "));
  return text.toStdString();
}

}  // namespace

// Rounds before it clamps: 40.2 becomes 40, then 36, and 8.7 becomes 9. Since both limits are
// whole numbers, the result is whole too.
double FileTextView::keptSize(double size) { return std::clamp(std::round(size), kSmallest, kLargest); }

// The start is asked about first, so a text cut at both ends gets the "last" banner, the one that
// warns about line numbers. The window named is the constant kWindowBytes, not the length of the
// text at hand. Empty means nothing was cut, and refresh() then hides the banner.
std::string FileTextView::bannerText(const FileTextModel& model) {
  const std::string window = viewerBytes(textviewer::kWindowBytes);
  if (model.cutStart()) {
    return "Showing the last " + window + " of " + viewerBytes(model.size()) + "; line numbers count from there.";
  }
  if (model.cutEnd()) return "Showing the first " + window + " of " + viewerBytes(model.size()) + ".";
  return {};
}

// model_ is read from setup_ after the parameter has been moved from, which relies on setup_ being
// declared before model_ in the class. The two seen counters start at the model's own values, so
// that refresh() has something to compare with on its first run.
FileTextView::FileTextView(Setup setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), model_(setup_.model), seenGeneration_(model_->generation()),
      seenAppend_(model_->appendGeneration()) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(viewQ(model_->item().name));
  setMinimumSize(760, 520);
  resize(960, 720);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolbar_ = new QToolBar(this);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* doneAction = toolbar_->addAction(QStringLiteral("Done"), this, &FileTextView::closeAsked);
  doneAction->setObjectName(QStringLiteral("viewer.done"));
  // Escape is the dialog's own; Ctrl+W closes as in every Linux editor.
  doneAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)});
  doneAction->setToolTip(keyedTip(QStringLiteral("Close"), doneAction));
  // Takes up the spare width, which keeps Done at one edge and pushes the other buttons to the
  // opposite one.
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);
  save_ = toolbar_->addAction(app_kit::symbolIcon("square.and.arrow.down"), QStringLiteral("Save"), this,
                              &FileTextView::save);
  save_->setObjectName(QStringLiteral("viewer.save"));
  // Ctrl+S saves, as in every Linux editor; the app's Ctrl+Shift+S still does.
  save_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
  save_->setToolTip(keyedTip(QStringLiteral("Save"), save_));
  // Changes only the model; refresh() then hides this action and shows Save in its place.
  edit_ = toolbar_->addAction(app_kit::symbolIcon("pencil"), QStringLiteral("Edit"), this,
                              [this] { model_->setEditing(true); });
  edit_->setObjectName(QStringLiteral("viewer.edit"));
  edit_->setToolTip(QStringLiteral("Change the file and save it back to the host"));
  follow_ = toolbar_->addAction(app_kit::symbolIcon("arrow.down.to.line"), QStringLiteral("Follow"));
  follow_->setObjectName(QStringLiteral("viewer.follow"));
  follow_->setCheckable(true);
  follow_->setToolTip(QStringLiteral("Show what the file grows by, as tail -f does"));
  // The model owns the state of following. refresh() copies it back to the button, so a change
  // that starts in the model shows here as well.
  connect(follow_, &QAction::toggled, this, [this](bool on) { model_->setFollowing(on); });
  auto* findAction = toolbar_->addAction(app_kit::symbolIcon("magnifyingglass"), QStringLiteral("Find"), this,
                                         &FileTextView::showFind);
  findAction->setObjectName(QStringLiteral("viewer.find"));
  findAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)});
  findAction->setToolTip(keyedTip(QStringLiteral("Find"), findAction));
  // F3 and Shift+F3 step through the matches, as do the app's Ctrl+Shift+G
  // and Ctrl+Alt+Shift+G; with nothing to look for they open the find bar.
  for (const bool backward : {false, true}) {
    // These two have no button; adding them to the sheet itself is what makes their keys work.
    auto* step = new QAction(backward ? QStringLiteral("Find Previous") : QStringLiteral("Find Next"), this);
    step->setShortcuts(backward ? QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_F3),
                                                      QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_G)}
                                : QList<QKeySequence>{QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)});
    connect(step, &QAction::triggered, this, [this, backward] { findStep(backward); });
    addAction(step);
    (backward ? findPrevious_ : findNext_) = step;
  }
  more_ = new QMenu(QStringLiteral("More"), this);
  auto* moreButton = new QToolButton(toolbar_);
  moreButton->setText(QStringLiteral("More"));
  moreButton->setIcon(app_kit::symbolIcon("ellipsis.circle"));
  moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  moreButton->setPopupMode(QToolButton::InstantPopup);
  moreButton->setMenu(more_);
  toolbar_->addWidget(moreButton);
  // The size commands keep their keys while the menu is closed: Ctrl with
  // plus, minus and 0 as Linux programs have them, and the app's Ctrl+Shift ones.
  const std::pair<QKeySequence, void (FileTextView::*)()> sizeKeys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), &FileTextView::bigger},
      {QKeySequence(Qt::CTRL | Qt::Key_Equal), &FileTextView::bigger},
      {QKeySequence(Qt::CTRL | Qt::Key_Minus), &FileTextView::smaller},
      {QKeySequence(Qt::CTRL | Qt::Key_0), &FileTextView::actualSize},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), &FileTextView::bigger},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal), &FileTextView::bigger},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Minus), &FileTextView::smaller},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Underscore), &FileTextView::smaller},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_0), &FileTextView::actualSize},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_ParenRight), &FileTextView::actualSize}};
  // Some entries are one physical key under two names: with Shift held, a US keyboard may report 0
  // as a right parenthesis and minus as an underscore. Both names are bound so that either report
  // runs the command.
  for (const auto& [keys, command] : sizeKeys) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, command);
    addAction(action);
  }
  layout->addWidget(toolbar_);

  banner_ = new QLabel(this);
  banner_->setWordWrap(true);
  banner_->setContentsMargins(16, 6, 16, 6);
  banner_->setAutoFillBackground(true);
  layout->addWidget(banner_);

  findBar_ = new QWidget(this);
  auto* findRow = new QHBoxLayout(findBar_);
  findRow->setContentsMargins(8, 4, 8, 4);
  findField_ = new QLineEdit(findBar_);
  findField_->setPlaceholderText(QStringLiteral("Find"));
  findField_->setClearButtonEnabled(true);
  auto* previous = new QPushButton(QStringLiteral("Previous"), findBar_);
  auto* next = new QPushButton(QStringLiteral("Next"), findBar_);
  auto* closeFind = new QPushButton(QStringLiteral("Done"), findBar_);
  // None is the sheet's default button: Return in the field, which finds
  // the next match, would then also press the default (Previous) and land
  // back on the match it left.
  for (QPushButton* button : {previous, next, closeFind}) button->setAutoDefault(false);
  previous->setToolTip(QStringLiteral("Previous (Shift+F3)"));
  next->setToolTip(QStringLiteral("Next (F3)"));
  findRow->addWidget(findField_, 1);
  findRow->addWidget(previous);
  findRow->addWidget(next);
  findRow->addWidget(closeFind);
  connect(findField_, &QLineEdit::textEdited, this, [this] {
    // Incremental: each change searches again from the start of the match.
    auto cursor = body_->textCursor();
    // Dropping the selection lets a longer word match where the shorter one did. In "one only",
    // typing "o" selects the first letter; after "n" the search starts at 0 again and finds "on"
    // there, while starting behind the selection would jump to "only".
    cursor.setPosition(cursor.selectionStart());
    body_->setTextCursor(cursor);
    find(false);
  });
  connect(findField_, &QLineEdit::returnPressed, this, [this] { find(false); });
  connect(next, &QPushButton::clicked, this, [this] { find(false); });
  connect(previous, &QPushButton::clicked, this, [this] { find(true); });
  // Focus goes back to the text, since the field that had it is hidden now.
  auto hideFind = [this] {
    findBar_->hide();
    body_->setFocus();
  };
  connect(closeFind, &QPushButton::clicked, this, hideFind);
  // Limited to the field itself: Escape typed there hides the find bar, while elsewhere it reaches
  // the dialog's reject(), which asks to close the viewer.
  auto* escape = new QAction(findField_);
  escape->setShortcut(QKeySequence(Qt::Key_Escape));
  escape->setShortcutContext(Qt::WidgetShortcut);
  connect(escape, &QAction::triggered, this, hideFind);
  findField_->addAction(escape);
  findBar_->hide();
  layout->addWidget(findBar_);

  auto* middle = new QWidget(this);
  auto* stack = new QStackedLayout(middle);
  // All pages lie over each other instead of one at a time, so the spinner can run above the text.
  // refresh() decides which of them show.
  stack->setStackingMode(QStackedLayout::StackAll);
  body_ = new FileTextBody(setup_.body, middle);
  problem_ = new QLabel(middle);
  problem_->setWordWrap(true);
  problem_->setAlignment(Qt::AlignCenter);
  problem_->setContentsMargins(30, 30, 30, 30);
  problem_->setAutoFillBackground(true);
  spinner_ = new QProgressBar(middle);
  // An empty range turns the bar into a moving busy sign, as no share of the work is known.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumSize(160, 8);
  auto* spinnerHolder = new QWidget(middle);
  auto* spinnerRow = new QVBoxLayout(spinnerHolder);
  spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
  // The holder covers the whole area on top of the body, so clicks and the wheel must pass through
  // it to the text.
  spinnerHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The first page added becomes the current one, and the current page is raised above the others;
  // adding the body first would put the text over the spinner.
  stack->addWidget(spinnerHolder);
  stack->addWidget(problem_);
  stack->addWidget(body_);
  layout->addWidget(middle, 1);

  sheet_ = new app_kit::DialogSheet(this, dialog_);
  // Kept in a member, so the task lives as long as the view does.
  following_ = model_->follow();
  // Must come after the widgets are built: refresh() uses the banner, the body, the spinner and
  // the toolbar actions without checking them for null.
  subscription_ = model_->subscribe([this] { refresh(); });
  // A large text reaches the body later than the model, so the spinner and the scrolling need
  // another pass when the body has it.
  connect(body_, &FileTextBody::replaced, this, &FileTextView::refresh);
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, &FileTextView::refresh);
  connect(more_, &QMenu::aboutToShow, this, &FileTextView::fillMore);
  refresh();
  // aboutToShow fills the menu again at each opening; this first filling gives it contents before
  // that.
  fillMore();
}

FileTextView::~FileTextView() = default;

// A missing or non-positive stored size counts as 13. Other stored values are returned as they
// are, even 12.5; rounding and limits apply when a size is set.
double FileTextView::textSize() const {
  const auto stored = setup_.defaults ? setup_.defaults->getDouble(kTextSizeKey) : std::nullopt;
  return stored && *stored > 0 ? *stored : kActualSize;
}

// The size lives in the defaults and not in the view: refresh() reads it back through style().
// Without defaults nothing is kept and the text stays at 13.
void FileTextView::setTextSize(double size) {
  if (setup_.defaults) setup_.defaults->setDouble(kTextSizeKey, keptSize(size));
  refresh();
}

// Worked out afresh at each call, so a changed appearance, theme choice or stored size is picked
// up without being tracked here.
textviewer::FileTextStyle FileTextView::style() const {
  const bool dark = setup_.dark ? setup_.dark() : app_kit::Appearance::instance().dark();
  return {dark ? setup_.themes.dark : setup_.themes.light, setup_.font, textSize()};
}

// Safe to repeat at any time after construction: it reads the current state and keeps only what it
// last sent and last saw. It first settles the style, then the widgets, and scrolls last, when the
// body has been updated.
void FileTextView::refresh() {
  const auto now = style();
  if (sent_ != now) {
    // Recorded before the model is told, so that a notification coming back from setStyle() into
    // refresh() finds the style unchanged and does not send it again.
    sent_ = now;
    model_->setStyle(now);
  }
  const auto& palette = kit::palette();
  const std::string banner = bannerText(*model_);
  banner_->setVisible(!banner.empty());
  banner_->setText(viewQ(banner));
  QFont small = banner_->font();
  small.setPointSizeF(12);
  banner_->setFont(small);
  QPalette bannerColours = banner_->palette();
  bannerColours.setColor(QPalette::Window, app_kit::resolved(palette.barBackground));
  bannerColours.setColor(QPalette::WindowText, app_kit::resolved(palette.secondaryText));
  banner_->setPalette(bannerColours);

  // The problem and the body exclude each other: a failed read shows its message on the theme's
  // background in place of the text.
  const bool failed = model_->problem().has_value();
  problem_->setVisible(failed);
  body_->setVisible(!failed);
  if (failed) {
    problem_->setText(viewQ(*model_->problem()));
    QPalette colours = problem_->palette();
    colours.setColor(QPalette::WindowText, app_kit::resolved(palette.danger));
    colours.setColor(QPalette::Window, QColor::fromRgb(0xFF000000U | now.theme.background()));
    problem_->setPalette(colours);
  }
  // A size chosen inside the body comes back through setTextSize(), so it is rounded, limited and
  // stored like one from the menu.
  body_->update(model_, now, [this](double size) { setTextSize(size); });
  // Busy covers two waits: the model reading the file, and the body still preparing a text the
  // model already has.
  spinner_->setVisible((model_->loading() || body_->replacing()) && !failed);

  save_->setVisible(model_->editing());
  save_->setEnabled(model_->dirty() && !model_->saving());
  save_->setText(model_->saving() ? QStringLiteral("Saving…") : QStringLiteral("Save"));
  edit_->setVisible(!model_->editing() && model_->editable());
  follow_->setVisible(!model_->editing());
  // Setting the button emits toggled, which hands the model the value it already holds; the
  // comparison keeps that to real changes.
  if (follow_->isChecked() != model_->following()) follow_->setChecked(model_->following());

  // What the body shows: a large text is shown a moment after the model has it.
  if (seenGeneration_ != body_->generation()) {
    // A replaced text also settles the append counter, so what was appended before it does not
    // count as a second change on the next pass. Logs go to their end here even when not
    // following; an append alone scrolls only while following.
    seenGeneration_ = body_->generation();
    seenAppend_ = model_->appendGeneration();
    if (model_->syntax() == textviewer::FileSyntax::log || model_->following()) scrollToEnd();
  } else if (seenAppend_ != model_->appendGeneration()) {
    seenAppend_ = model_->appendGeneration();
    if (model_->following()) scrollToEnd();
  }
}

void FileTextView::fillMore() {
  more_->clear();
  // Each shows the key that works in the viewer; the viewer's own actions take it.
  const std::tuple<const char*, void (FileTextView::*)(), QKeySequence> sizes[] = {
      {"Bigger", &FileTextView::bigger, QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {"Smaller", &FileTextView::smaller, QKeySequence(Qt::CTRL | Qt::Key_Minus)},
      {"Actual Size", &FileTextView::actualSize, QKeySequence(Qt::CTRL | Qt::Key_0)}};
  for (const auto& [title, command, keys] : sizes) {
    QAction* item = more_->addAction(QString::fromUtf8(title), this, command);
    // The key is there to be read: with the widget context it does not compete with the sheet's
    // own action for the same key, which would make the key ambiguous.
    item->setShortcut(keys);
    item->setShortcutContext(Qt::WidgetShortcut);
  }
  more_->addSeparator();
  more_->addAction(app_kit::symbolIcon("arrow.up.to.line"), QStringLiteral("Go to Top"), this,
                   [this] { body_->verticalScrollBar()->setValue(0); });
  more_->addAction(app_kit::symbolIcon("arrow.down.to.line"), QStringLiteral("Go to End"), this,
                   &FileTextView::scrollToEnd);
  if (model_->editing()) {
    // Offered only while editing, and greyed out until there are changes to drop.
    more_->addAction(QStringLiteral("Revert to Saved"), this, [this] { model_->reload(); })
        ->setEnabled(model_->dirty());
  }
  // Empty callbacks get no entry, since calling an empty std::function throws.
  if (setup_.share) more_->addAction(QStringLiteral("Download to Downloads"), this, setup_.share);
  if (setup_.quickLook) more_->addAction(app_kit::symbolIcon("eye"), QStringLiteral("Quick Look"), this, setup_.quickLook);
  more_->addSeparator();
  // The other reasons for not being editable are ruled out first, so the note about bytes does not
  // appear for a cut, failed or still loading file.
  if (!model_->editable() && !model_->cutStart() && !model_->cutEnd() && !model_->problem() && !model_->loading()) {
    more_->addAction(QStringLiteral("Not editable: its bytes are not plain UTF-8 text"))->setEnabled(false);
  }
  // Disabled because it only informs: the folder and the size of the whole file, as in "~/srv · 4
  // bytes".
  more_->addAction(viewQ(setup_.location + " · " + viewerBytes(model_->size())))->setEnabled(false);
}

void FileTextView::scrollToEnd() { body_->verticalScrollBar()->setValue(body_->verticalScrollBar()->maximum()); }

// Selecting the old search text lets the next typing replace it, while Return still repeats the
// old search.
void FileTextView::showFind() {
  findBar_->show();
  findField_->setFocus();
  findField_->selectAll();
}

void FileTextView::findStep(bool backward) {
  if (findField_->text().isEmpty()) return showFind();
  find(backward);
}

// Searches from the body's cursor. When nothing is found up to the end, or the start when going
// backward, it moves there to the opposite edge and tries once more; a text without any match
// therefore ends the search after two tries.
void FileTextView::find(bool backward) {
  const QString wanted = findField_->text();
  if (wanted.isEmpty()) return;
  const auto flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (!body_->find(wanted, flags)) {
    // Wraps around once.
    auto cursor = body_->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    body_->setTextCursor(cursor);
    body_->find(wanted, flags);
  }
}

// The one way out for Done, Ctrl+W and Escape, through reject(), so changed text is asked about
// first. Don't Save runs done at once, Cancel does nothing, and Save hands done to write(), which
// holds it back until the save succeeds.
void FileTextView::closeAsked() {
  if (!model_->dirty()) {
    if (setup_.done) setup_.done();
    return;
  }
  kit::DialogContent content(kit::DialogContent::Glyph{"?", kit::DialogContent::Tone::kNeutral},
                             "Save the changes to \u201C" + model_->item().name + "\u201D?");
  using Kind = kit::DialogContent::Action::Kind;
  content.actions = {
      {"Don't Save", Kind::kDestructiveText, [this](const std::string&) { if (setup_.done) setup_.done(); }},
      {"Cancel", Kind::kSecondary, [](const std::string&) {}},
      {"Save", Kind::kPrimary, [this](const std::string&) { write(false, setup_.done); }},
  };
  dialog_.set(std::move(content));
}

void FileTextView::save() {
  // Repeats the conditions of the button because this is a public command that can be called
  // without it.
  if (!model_->editing() || !model_->dirty() || model_->saving()) return;
  write(false, {});
}

// Sends the body's text and acts on the answer later. `then` runs only after a successful save; a
// failure or a reload drops it, so the viewer stays open. A forced write follows when the user
// picks Save Anyway over a file that changed on the host, and it carries the same `then` along.
void FileTextView::write(bool force, std::function<void()> then) {
  // The answer may arrive after the sheet has been deleted, so the callback must check this
  // pointer before using the view.
  QPointer<FileTextView> self = this;
  model_->write(body_->text(), force, [self, then](const FileTextModel::SaveResult& result) {
    if (!self) return;
    using Kind = FileTextModel::SaveResult::Kind;
    using Action = kit::DialogContent::Action;
    const std::string& name = self->model_->item().name;
    switch (result.kind) {
      case Kind::saved:
        // May close and delete the view, so nothing after it touches `self` or `name`.
        if (then) then();
        break;
      case Kind::changed: {
        kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kNeutral},
                                   "\u201C" + name + "\u201D changed on the host");
        content.kicker = self->setup_.location;
        content.actions = {
            {"Cancel", Action::Kind::kSecondary, [](const std::string&) {}},
            {"Reload", Action::Kind::kDestructiveText, [self](const std::string&) { if (self) self->model_->reload(); }},
            {"Save Anyway", Action::Kind::kPrimary,
             [self, then](const std::string&) { if (self) self->write(true, then); }},
        };
        self->dialog_.set(std::move(content));
        break;
      }
      case Kind::failed: {
        kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                                   "\u201C" + name + "\u201D could not be saved");
        content.paragraphs = {result.error};
        self->dialog_.set(std::move(content));
        break;
      }
    }
  });
}

}  // namespace norvo::app_textviewer

#include "moc_file_text_view.cpp"
