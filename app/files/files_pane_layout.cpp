/*
 * Builds a pane's column of widgets and keeps its content in step with the model. Changes to the
 * observed model fields, the handing in of a list or grid and the pane's own `refresh` all end in
 * `showContent`, which works out afresh what to show from the model and the search text. Nothing
 * is carried over from the pass before, so the order in which changes arrive does not matter. The
 * problem view watches no model fields itself: `showContent` refreshes it, and its buttons act on
 * the model, whose changes come back the same way.
 */
#include "app/files/files_pane_layout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/files/files_status_line.h"
#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/panes/tab_marks_view.h"
#include "filebrowser/files_folder_menu.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FilesContent;

namespace {

constexpr double kProblemSymbol = 30;
constexpr double kProblemText = 14;
constexpr int kProblemSpacing = 10;
// Also the inset of the line over an empty list, so a change here moves both texts.
constexpr int kProblemInset = 30;
constexpr double kSpinnerSize = 24;
constexpr double kEmptyText = 13;

QPushButton* problemButton(const QString& title, const char* id, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(id);
  // Inside a dialog, an auto-default button could be pressed by Return; this rules it out.
  button->setAutoDefault(false);
  app_kit::NVButtonStyle::apply(button, app_kit::NVButtonStyle::Kind::kSecondary, 32);
  return button;
}

}  // namespace

FilesProblemView::FilesProblemView(std::shared_ptr<filebrowser::FilesModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("files.problem");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kProblemInset, kProblemInset, kProblemInset, kProblemInset);
  column->setSpacing(kProblemSpacing);
  column->addStretch(1);
  symbol_ = new QLabel(this);
  symbol_->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol_);
  text_ = new QLabel(this);
  text_->setObjectName("files.problem.text");
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  // Lets the user select the message with the mouse, for instance to copy it.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setFont(app_kit::kitFont(kProblemText));
  app_kit::tint(text_, QPalette::WindowText, kit::palette().secondaryText);
  column->addWidget(text_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  tryAgain_ = problemButton("Try Again", "files.problem.tryAgain", this);
  home_ = problemButton("Home", "files.problem.home", this);
  buttons->addWidget(tryAgain_);
  buttons->addWidget(home_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(tryAgain_, &QPushButton::clicked, this, [this] { model_->reload(); });
  connect(home_, &QPushButton::clicked, this, [this] { filebrowser::goHome(*model_); });
  // The symbol is a pixmap with its colour painted in, so it does not follow a change of
  // appearance by itself and has to be drawn again.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { paintSymbol(); });
  paintSymbol();
  refresh();
}

void FilesProblemView::paintSymbol() {
  const qreal dpr = devicePixelRatioF();
  // Sized in device pixels and drawn in logical ones: at a ratio of 2 the pixmap is 60 by 60,
  // while the symbol is still drawn in a 30 by 30 square. A fraction is cut off, so 1.25 gives 37
  // pixels.
  QPixmap pixmap(QSize(static_cast<int>(kProblemSymbol * dpr), static_cast<int>(kProblemSymbol * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap has undefined contents, so it is cleared before the symbol is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  app_kit::drawSymbol(painter, QRectF(0, 0, kProblemSymbol, kProblemSymbol), "exclamationmark.triangle",
                      app_kit::resolved(kit::palette().warning));
  // Painting ends before the label takes its copy, as a pixmap should not be copied while a
  // painter is active on it.
  painter.end();
  symbol_->setPixmap(pixmap);
}

// Runs on every pass of the layout, also while the view is hidden, so the text and the Home button
// are right before it comes up. Without a problem the text is empty.
void FilesProblemView::refresh() {
  text_->setText(QString::fromStdString(model_->problem().value_or(std::string())));
  home_->setVisible(filebrowser::problemOffersHome(*model_));
}

FilesPaneLayout::FilesPaneLayout(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup)) {
  const auto model = setup_.toolbar.model;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The toolbar gets a copy of its setup: `setup_` must keep the model, which `showContent` reads
  // from there on each pass.
  toolbar_ = new FilesPaneToolbar(setup_.toolbar, this);
  column->addWidget(toolbar_);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  // A plain QWidget does not fill itself with its palette's colour unless told to, and the rule
  // would stay invisible.
  rule->setAutoFillBackground(true);
  app_kit::tint(rule, QPalette::Window, kit::palette().separator);
  column->addWidget(rule);

  auto* contentBox = new QWidget(this);
  // Shows one of two pages at a time: the problem view, or the box that holds the list, the grid
  // and what lies over them.
  content_ = new QStackedLayout(contentBox);
  problem_ = new FilesProblemView(model, contentBox);
  content_->addWidget(problem_);
  collections_ = new QWidget(contentBox);
  collections_->setObjectName("files.content");
  auto* overlay = new QGridLayout(collections_);
  overlay->setContentsMargins(0, 0, 0, 0);
  spinner_ = new app_panes::BusySpinner(kSpinnerSize, collections_);
  spinner_->setObjectName("files.spinner");
  // The spinner lies over the list, so without this it would take the clicks meant for the rows
  // beneath it.
  spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  overlay->addWidget(spinner_, 0, 0, Qt::AlignCenter);
  // Clicks go through to the list below: its background menu stays at hand.
  empty_ = new QLabel(collections_);
  empty_->setObjectName("files.empty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setContentsMargins(kProblemInset, kProblemInset, kProblemInset, kProblemInset);
  empty_->setFont(app_kit::kitFont(kEmptyText));
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  app_kit::tint(empty_, QPalette::WindowText, kit::palette().tertiaryText);
  overlay->addWidget(empty_, 0, 0, Qt::AlignCenter);
  content_->addWidget(collections_);
  // The stretch gives all spare height to the content; the toolbar and the status line keep their
  // own.
  column->addWidget(contentBox, 1);

  status_ = new FilesStatusLine(model, false, this);
  column->addWidget(status_);

  // The fields are grouped by type, since the pointers in one such list must all have the same
  // one. The subscriptions capture `this` and are kept in a member, so they go with the layout.
  for (auto* field : {&model->items, &model->found})
    watches_.push_back(field->subscribe([this] { showContent(); }));
  watches_.push_back(model->problem.subscribe([this] { showContent(); }));
  for (auto* field : {&model->loading, &model->isTrash, &model->asIcons, &model->unreached})
    watches_.push_back(field->subscribe([this] { showContent(); }));
  watches_.push_back(model->searchScope.subscribe([this] { showContent(); }));
  watches_.push_back(model->path.subscribe([this] { showContent(); }));
  for (auto* field : {&model->searching, &model->showsHidden})
    watches_.push_back(field->subscribe([this] { showContent(); }));
  // Sets the first state before a list or grid has been handed in, which is why `showContent`
  // checks both for null.
  showContent();
}

FilesPaneLayout::~FilesPaneLayout() = default;

void FilesPaneLayout::setContent(QWidget* list) { place(list_, list); }

void FilesPaneLayout::setGrid(QWidget* grid) { place(grid_, grid); }

// The collections share one cell under the spinner; only the one shown is visible.
void FilesPaneLayout::place(QPointer<QWidget>& slot, QWidget* collection) {
  // Stored before `showContent` runs, which reads the slots to decide between list and grid.
  slot = collection;
  static_cast<QGridLayout*>(collections_->layout())->addWidget(collection, 0, 0);
  // Adding the collection to the grid layout makes it the newest child of the box, on top of its
  // siblings, so the spinner and the empty line are lifted above it again.
  spinner_->raise();
  empty_->raise();
  showContent();
}

void FilesPaneLayout::refresh() {
  showContent();
  toolbar_->refresh();
}

void FilesPaneLayout::showContent() {
  const auto& model = *setup_.toolbar.model;
  // A setup without a search function counts as an empty search text.
  const std::string search = setup_.search ? setup_.search() : std::string();
  shown_ = filebrowser::paneContent(model, search);
  problem_->refresh();
  content_->setCurrentWidget(shown_ == FilesContent::problem ? static_cast<QWidget*>(problem_) : collections_);
  // Until the pane has a grid, the list stands in for it.
  const bool grid = shown_ == FilesContent::grid && grid_;
  if (grid_) grid_->setVisible(grid);
  // While the problem view shows, `grid` is false and the list is marked visible, but it sits on
  // the page of the stack that is hidden.
  if (list_) list_->setVisible(!grid);
  spinner_->setVisible(filebrowser::showsSpinner(model));
  if (spinner_->isVisible()) spinner_->raise();
  const auto empty = filebrowser::emptyText(model, search);
  empty_->setText(QString::fromStdString(empty.value_or(std::string())));
  // The empty line is switched off along with the problem view, so that `emptyLine()` does not
  // count as showing behind it.
  empty_->setVisible(empty.has_value() && shown_ != FilesContent::problem);
  if (empty_->isVisible()) empty_->raise();
  // Passed on with every pass, as the answer depends on both the model and the search text, and
  // the status line is not given the text.
  status_->setSearching(model.searchesSubfolders(search));
}

}  // namespace norvo::app_files

#include "moc_files_pane_layout.cpp"
