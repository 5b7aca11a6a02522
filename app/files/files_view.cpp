#include "app/files/files_view.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "app/files/files_grid.h"
#include "app/files/files_host_picker.h"
#include "app/files/files_status_line.h"
#include "app/files/files_table_view.h"
#include "app/files/files_places_views.h"
#include "app/kit/colours.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/panes/file_text_kind.h"
#include "app/panes/host_file_window.h"
#include "app/panes/pane_lines.h"
#include "app/textviewer/file_text_opener.h"
#include "filebrowser/picked_uploads.h"
#include "kit/palette.h"
#include "session/start_message.h"

namespace norvo::app_files {

using filebrowser::FileItem;

namespace {

QString viewText(const std::string& text) { return QString::fromStdString(text); }

QPushButton* barButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // Return belongs to the pane's dialogs, never to these buttons.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

filebrowser::FileTexts filesTexts() {
  return filebrowser::FileTexts{
      [](std::int64_t bytes) { return app_panes::byteCount(bytes); },
      [](filebrowser::Seconds time) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count());
        const QLocale locale;
        return (locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
                locale.toString(at.time(), QLocale::ShortFormat))
            .toStdString();
      }};
}

FilesView::FilesView(Setup setup, const FilesContext& context, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), context_(context) {
  setAutoFillBackground(true);
  app_kit::tint(this, QPalette::Window, kit::palette().pageBackground);
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  picker_ = new FilesHostPicker(
      *context_.connect, true,
      [this](const hosts::SavedHost& host) {
        setup_.model->open(context_.connect->destination(host), host.title(), host.id, "~");
      },
      [this] {
        setup_.model->open(filebrowser::thisComputer(), std::string(filebrowser::kThisComputerName), std::nullopt,
                           "~");
      },
      this);
  stack_->addWidget(picker_);
  layout_ = makeLayout();
  stack_->addWidget(layout_);
  sheet_ = new app_kit::DialogSheet(this, dialog_);

  auto& m = *setup_.model;
  watches_.push_back(m.destination.subscribe([this] { showContent(); }));
  for (auto* field : {&m.items, &m.found})
    watches_.push_back(field->subscribe([this] { fillList(); }));
  watches_.push_back(m.problem.subscribe([this] { fillList(); }));
  watches_.push_back(m.hostName.subscribe([this] { fillList(); }));
  watches_.push_back(m.showsHidden.subscribe([this] { fillList(); }));
  watches_.push_back(m.selection.subscribe([this] {
    applyTable();
    if (grid_) grid_->selectionChanged();
  }));
  watches_.push_back(m.sort.subscribe([this] { applyTable(); }));
  watches_.push_back(m.ascending.subscribe([this] { applyTable(); }));
  watches_.push_back(m.isTrash.subscribe([this] { applyTable(); }));
  watches_.push_back(m.searchScope.subscribe([this] { fillList(); }));
  watches_.push_back(m.keyboardRequest.subscribe([this] { applyTable(); }));
  watches_.push_back(m.nameTaken.subscribe([this] { nameTakenChanged(); }));
  watches_.push_back(m.thumbnails().images.subscribe([this] { table_->viewport()->update(); }));
  showContent();
  nameTakenChanged();
}

FilesView::~FilesView() {
  if (viewer_) viewer_->close();
  if (preview_) preview_->close();
}

QWidget* FilesView::makeLayout() {
  // The places beside the pane's column, which ends with its status line.
  auto* outer = new QWidget(this);
  auto* sides = new QHBoxLayout(outer);
  sides->setContentsMargins(0, 0, 0, 0);
  sides->setSpacing(0);
  sides->addWidget(makePlaces(outer));
  auto* box = new QWidget(outer);
  sides->addWidget(box, 1);
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);
  stack->addLayout(column, 1);
  status_ = new FilesStatusLine(setup_.model, false, box);
  stack->addWidget(status_);
  auto* bar = new QHBoxLayout();
  host_ = new QLabel(box);
  host_->setFont(app_kit::kitFont(15, QFont::DemiBold));
  app_kit::tint(host_, QPalette::WindowText, kit::palette().primaryText);
  bar->addWidget(host_, 1);
  auto* places = new QToolButton(box);
  places->setObjectName("files.placesButton");
  places->setText("Places");
  places->setPopupMode(QToolButton::InstantPopup);
  places->setMenu(new FilesPlacesMenu(placesSetup(), nullptr, places));
  bar->addWidget(places);
  auto* upload = barButton("Upload\u2026", box);
  upload->setObjectName("files.upload");
  connect(upload, &QPushButton::clicked, this, [this] { pickFiles(); });
  bar->addWidget(upload);
  if (setup_.side && setup_.closePane) {
    auto* close = barButton("Close Pane", box);
    close->setObjectName("files.closePane");
    connect(close, &QPushButton::clicked, this, [this] { setup_.closePane(); });
    bar->addWidget(close);
  } else if (setup_.panes != nullptr) {
    twoPanes_ = barButton("Show Two Panes", box);
    twoPanes_->setObjectName("files.split");
    connect(twoPanes_, &QPushButton::clicked, this, [this] { setup_.panes->split.set(true); });
    bar->addWidget(twoPanes_);
  }
  column->addLayout(bar);
  problem_ = new QLabel(box);
  problem_->setWordWrap(true);
  app_kit::tint(problem_, QPalette::WindowText, kit::palette().danger);
  column->addWidget(problem_);
  // List layout hook: in list mode the pane's content is the files table
  // (files_view_table.cpp), a widget of its own that any layout can hold.
  table_ = makeTable(box);
  column->addWidget(table_, 1);
  fitCollection();
  fitGrid(box, column, bar);
  return outer;
}

FilesPlacesSetup FilesView::placesSetup() {
  FilesPlacesSetup setup;
  setup.model = setup_.model;
  setup.connect = context_.connect;
  setup.open = [weak = std::weak_ptr(setup_.model)](const std::string& path) {
    if (auto model = weak.lock()) model->go(path, true);
  };
  return setup;
}

// Until the window's sidebar shows each pane's places under its Files row,
// the pane shows them beside its folder, set in as the sidebar would.
QWidget* FilesView::makePlaces(QWidget* parent) {
  auto* side = new QWidget(parent);
  side->setFixedWidth(kPlacesWidth);
  side->setAutoFillBackground(true);
  app_kit::tint(side, QPalette::Window, kit::palette().sidebarBackground);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(18, 8, 8, 6);
  places_ = new FilesPlacesSection(placesSetup(), kPlacesRowText, kPlacesRowHeight, side);
  column->addWidget(places_);
  column->addStretch(1);
  return side;
}

void FilesView::showContent() {
  stack_->setCurrentWidget(setup_.model->destination() ? layout_ : picker_);
  fillList();
}

void FilesView::fillList() {
  const auto& m = *setup_.model;
  host_->setText(viewText(m.hostName()));
  problem_->setText(m.problem() ? viewText(*m.problem()) : QString());
  problem_->setVisible(m.problem().has_value());
  const std::string query = setup_.search ? setup_.search() : std::string();
  auto shown = m.shownItems(query);
  status_->setCount(static_cast<std::int64_t>(shown.size()));
  status_->setSearching(m.searchesSubfolders(query));
  if (showGridOrList(shown)) return;
  applyTable(std::move(shown));
}

void FilesView::searchChanged() {
  if (tasks_) tasks_->searchTextChanged();
  fillList();
}

void FilesView::setActive(bool active) {
  setup_.active = active;
  applyTable();
  if (grid_) grid_->actionsChanged();
}

void FilesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!tasks_ && context_.queue) tasks_ = std::make_unique<filebrowser::FilesPaneTasks>(setup_.model, context_.queue, setup_.search);
}

void FilesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) tasks_.reset();
}

// A new question replaces whatever dialog is shown; a question that goes
// away leaves the dialog as it is.
void FilesView::nameTakenChanged() {
  const auto& question = setup_.model->nameTaken();
  if (!question || question->id == seenQuestion_) {
    if (question) return;
    seenQuestion_.reset();
    return;
  }
  seenQuestion_ = question->id;
  dialog_.set(filebrowser::dialogs::nameTaken(*question, setup_.model, context_.texts));
}

void FilesView::openItem(const FileItem& item) {
  if (item.folder) return setup_.model->go(item.path, true);
  // Text and files that may be text go to the viewer, which reads them
  // first and hands what is not text to the preview.
  if (app_panes::textKind(item) == app_panes::FileTextKind::notText) return fetchForPreview(item);
  view(item);
}

void FilesView::view(const FileItem& item) {
  const auto& m = *setup_.model;
  if (!m.destination()) return;
  if (viewer_) viewer_->close();
  const auto slash = item.path.rfind('/');
  QPointer<FilesView> self = this;
  app_textviewer::FileTextOpening opening;
  opening.path = item.path;
  opening.destination = *m.destination();
  opening.session = m.session();
  opening.location = m.displayPath(slash == std::string::npos || slash == 0 ? std::string("/") : item.path.substr(0, slash));
  opening.preview = [self, item] {
    if (self) self->fetchForPreview(item);
  };
  if (context_.themes) opening.themes = *context_.themes;
  opening.font = context_.font;
  viewer_ = app_textviewer::openFileText(std::move(opening), window());
}

// This computer's files are shown where they lie; a host's are fetched
// into a fresh folder of the cache first.
void FilesView::fetchForPreview(const FileItem& item) {
  const auto& m = *setup_.model;
  if (!m.destination()) return;
  if (m.destination()->this_device()) return preview(viewText(item.path));
  const QString base = context_.cacheFolder.empty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                                    : viewText(context_.cacheFolder);
  const QString folder =
      QDir(base).filePath(QStringLiteral("Downloads/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (!QDir().mkpath(folder)) return;
  const QString local = QDir(folder).filePath(viewText(item.name));
  QPointer<FilesView> self = this;
  m.session()->download(item.path, *m.destination(), local.toStdString(), [self, local](session::FileTransfer& t) {
    if (self && std::holds_alternative<session::FileTransfer::Done>(t.state())) self->preview(local);
  });
}

void FilesView::preview(const QString& localPath) {
  if (preview_) preview_->close();
  const auto& m = *setup_.model;
  const std::string path = localPath.toStdString();
  const auto slash = path.rfind('/');
  auto* window = new app_panes::HostFileWindow(
      localPath, app_panes::HostFileWindow::kindOf(localPath),
      viewText(m.displayPath(slash == std::string::npos ? path : path.substr(0, slash))), 13, {}, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  preview_ = window;
  window->show();
}

void FilesView::pickFiles() {
  if (importer_) return;
  auto* dialog = new QFileDialog(window(), QStringLiteral("Upload"));
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  importer_ = dialog;
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  connect(dialog, &QFileDialog::filesSelected, this, [weak](const QStringList& files) {
    auto model = weak.lock();
    if (!model) return;
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    filebrowser::uploadPicked(*model, paths);
  });
  // The pane is picking only while the importer is up.
  connect(dialog, &QDialog::finished, this, [this] { importer_ = nullptr; });
  dialog->open();
}

}  // namespace norvo::app_files
