/*
 * Shows one file pane or two side by side and keeps them in step with a shared FilesPanes object.
 * Changes to its models or its split lead to rebuild(), which replaces the views; changes to its
 * focus lead to focusChanged(), which updates the bars and moves the keyboard. In the other
 * direction, mouse presses and keyboard focus inside a pane are reported to FilesPanes, so the
 * active side is held there and not in the page. The page itself keeps the right pane's search
 * text, while the left or sole pane uses the search it was given.
 */
#include "app/files/files_page.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>

#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FileSide;

namespace {

// The 2-point bar over a pane of two: the accent on the focused pane, clear
// on the other. It lets every click through to the pane beneath.
class AccentBar : public QWidget {
 public:
  // The bar is a child of the pane, so it is deleted with it, and it watches the pane to keep to
  // its width.
  explicit AccentBar(QWidget* pane) : QWidget(pane) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    app_kit::tint(this, QPalette::Window, kit::palette().accent);
    pane->installEventFilter(this);
    place();
  }
  void setLit(bool lit) {
    lit_ = lit;
    setAutoFillBackground(lit);
    update();
  }
  bool lit() const { return lit_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    // False lets the pane handle its own resize as well.
    return false;
  }

 private:
  void place() {
    setGeometry(0, 0, parentWidget()->width(), FilesPage::kAccentBar);
    // Keeps the bar above the pane's other children, which might cover it.
    raise();
  }
  bool lit_ = false;
};

// Deletion is put off because a rebuild can start from a click inside this very pane, whose code
// is still running. Hiding takes it off the screen at once, and the null pointer keeps the page
// from using it meanwhile.
void discardPane(QPointer<FilesView>& pane) {
  if (!pane) return;
  pane->hide();
  pane->deleteLater();
  pane = nullptr;
}

}  // namespace

FilesPage::FilesPage(std::shared_ptr<filebrowser::FilesPanes> panes, FilesContext context, Search search,
                     bool canSplit, QWidget* parent)
    : QWidget(parent), panes_(std::move(panes)), context_(std::move(context)), search_(std::move(search)),
      canSplit_(canSplit) {
  setObjectName("files.page");
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  for (auto* field : {&panes_->left, &panes_->right})
    watches_.push_back(field->subscribe([this] { rebuild(); }));
  watches_.push_back(panes_->split.subscribe([this] { rebuild(); }));
  watches_.push_back(panes_->focusedRight.subscribe([this] { focusChanged(); }));
  if (search_.changed != nullptr)
    watches_.push_back(search_.changed->subscribe([this] {
      if (left_) left_->searchChanged();
    }));
  // The filter sits on the application because a press goes to the innermost widget, and a filter
  // on the pane alone would miss presses on its children.
  qApp->installEventFilter(this);
  // The keyboard moving into a pane of two makes it the active one.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keyboardMoved(now); });
  rebuild();
}

FilesPage::~FilesPage() { qApp->removeEventFilter(this); }

void FilesPage::setOtherSearch(std::string text) {
  if (text == otherSearch_) return;
  otherSearch_ = std::move(text);
  if (right_) right_->searchChanged();
}

// No side means a sole pane, which has no other pane to copy to and none to switch with or close.
FilesView* FilesPage::makePane(const std::shared_ptr<filebrowser::FilesModel>& model, std::optional<FileSide> side) {
  FilesView::Setup setup;
  setup.model = model;
  setup.side = side;
  if (side == FileSide::kRight) {
    setup.search = [this] { return otherSearch_; };
    setup.setSearch = [this](std::string text) { setOtherSearch(std::move(text)); };
  } else {
    setup.search = search_.get;
    setup.setSearch = search_.set;
  }
  if (side) {
    setup.other = *side == FileSide::kLeft ? panes_->right() : panes_->left();
    setup.panes = panes_.get();
    // For the left side with the focus on the left, both comparisons give false, and false ==
    // false makes it active.
    setup.active = panes_->focusedRight() == (*side == FileSide::kRight);
    const FileSide s = *side;
    setup.switchSide = [this, s] { switchSide(s); };
    setup.closePane = [this, s] { closePane(s); };
  } else {
    setup.panes = canSplit_ ? panes_.get() : nullptr;
  }
  auto* view = new FilesView(std::move(setup), context_, this);
  if (side) view->setObjectName(*side == FileSide::kLeft ? "files.pane.left" : "files.pane.right");
  return view;
}

void FilesPage::rebuild() {
  const bool split = panes_->split();
  // left_ is null on the first call, which therefore always builds. After that, a notification
  // that changes neither the split nor the left model leaves the views standing.
  if (left_ && split == shownSplit_ && panes_->left() == shownLeft_) return;
  shownSplit_ = split;
  shownLeft_ = panes_->left();
  discardPane(left_);
  discardPane(right_);
  // takeAt hands over the layout item but not its widget, so the two are freed separately. This
  // also removes the thin rule, to which no pointer is kept; a second deleteLater on a pane does
  // no harm.
  while (QLayoutItem* item = row_->takeAt(0)) {
    if (QWidget* w = item->widget(); w != nullptr) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (!split) {
    left_ = makePane(panes_->left(), std::nullopt);
    row_->addWidget(left_, 1);
    return;
  }
  left_ = makePane(panes_->left(), FileSide::kLeft);
  right_ = makePane(panes_->right(), FileSide::kRight);
  auto* rule = new QWidget(this);
  rule->setFixedWidth(1);
  rule->setAutoFillBackground(true);
  app_kit::tint(rule, QPalette::Window, kit::palette().separator);
  row_->addWidget(left_, 1);
  row_->addWidget(rule);
  row_->addWidget(right_, 1);
  leftBar_ = new AccentBar(left_);
  rightBar_ = new AccentBar(right_);
  // New bars start unlit, so the current focus has to be applied to them.
  focusChanged();
}

void FilesPage::focusChanged() {
  const bool right = panes_->focusedRight();
  // A sole pane is active whatever focusedRight says.
  if (left_) left_->setActive(!panes_->split() || !right);
  if (right_) right_->setActive(right);
  if (leftBar_) static_cast<AccentBar*>(leftBar_.data())->setLit(!right);
  if (rightBar_) static_cast<AccentBar*>(rightBar_.data())->setLit(right);
  // The keyboard goes where the look went: an F5 whose copies are selected
  // in the other pane makes that pane active, and Delete then acts there.
  // A text field keeps what the user is typing into it.
  QWidget* focus = QApplication::focusWidget();
  FilesView* active = right ? right_.data() : left_.data();
  // Focus outside this page is left alone. Focus already inside the active pane is left too, so a
  // click there keeps the widget it chose, and the path through keyboardMoved comes to rest.
  if (focus == nullptr || active == nullptr || !isAncestorOf(focus) || active->isAncestorOf(focus)) return;
  if (qobject_cast<QLineEdit*>(focus) != nullptr) return;
  active->takeKeyboard();
}

void FilesPage::keyboardMoved(QWidget* now) {
  // now is null when no widget has the keyboard, for instance when the user goes to another
  // program; the active pane then stays as it is.
  if (now == nullptr || !panes_->split()) return;
  if (left_ && left_->isAncestorOf(now)) panes_->clicked(FileSide::kLeft);
  else if (right_ && right_->isAncestorOf(now)) panes_->clicked(FileSide::kRight);
}

bool FilesPage::barLit(FileSide side) const {
  const QPointer<QWidget>& bar = side == FileSide::kLeft ? leftBar_ : rightBar_;
  return bar && static_cast<AccentBar*>(bar.data())->lit();
}

void FilesPage::switchSide(FileSide from) { panes_->switchSide(from); }

void FilesPage::closePane(FileSide side) {
  // The pane that remains is rebuilt as the sole one and reads search_, so the right pane's text
  // is handed over when the left one closes. This has to happen before the text is cleared and
  // before close() sets off the rebuild.
  if (side == FileSide::kLeft && search_.set) search_.set(otherSearch_);
  otherSearch_.clear();
  panes_->close(side);
}

// A press anywhere in a pane of two focuses it; the press goes on to
// whatever is under it.
bool FilesPage::eventFilter(QObject* watched, QEvent* event) {
  // An application-wide filter also sees objects that are not widgets, such as windows, for which
  // the cast below would be wrong.
  if (event->type() != QEvent::MouseButtonPress || !panes_->split() || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (left_ && (widget == left_ || left_->isAncestorOf(widget))) {
    panes_->clicked(FileSide::kLeft);
  } else if (right_ && (widget == right_ || right_->isAncestorOf(widget))) {
    panes_->clicked(FileSide::kRight);
  }
  return false;
}

}  // namespace norvo::app_files

#include "moc_files_page.cpp"
