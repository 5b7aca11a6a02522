/*
 * Ties one FilesModel to the widgets of a pane and keeps them in step. The constructor builds the
 * picker and the layout, then subscribes to the model; from there changes flow one way, from the
 * model through fillList() or applyTable() into the status line, grid and table. User actions go
 * the other way, through callbacks given to the toolbar, picker and dialogs, which call the model
 * or set the pane's dialog. Callbacks that may run late hold a guarded pane pointer or a weak
 * model, and do nothing once it is gone. The pane's tasks exist only between being shown and being
 * hidden by the program.
 */
#include "app/files/files_view.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QStackedLayout>

#include "app/files/files_grid.h"
#include "app/files/files_host_picker.h"
#include "app/files/files_pane_layout.h"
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
#include "filebrowser/files_folder_menu.h"
#include "filebrowser/picked_uploads.h"
#include "kit/palette.h"
#include "session/start_message.h"

namespace norvo::app_files {

using filebrowser::FileItem;

namespace {

QString viewText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Sizes are written by byteCount(). For times the order of the date and the word "at" are fixed,
// while month names and the time of day follow the default locale; the time is shown in local
// time.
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

// The model must not be null, and neither must context.connect. The context is kept by reference,
// so it has to outlive the pane.
FilesView::FilesView(Setup setup, const FilesContext& context, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), context_(context) {
  // Without a setter the pane owns its text, and a `search` passed in is replaced. Everything
  // below reads setup_.search and need not know which case holds.
  if (!setup_.setSearch) setup_.search = [this] { return ownSearch_; };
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
  // Changes that can alter which items are shown go to fillList(), which also renews the count in
  // the status line. Selection, sort, direction and keyboard requests leave that count alone and
  // go straight to applyTable().
  watches_.push_back(m.destination.subscribe([this] { showContent(); }));
  for (auto* field : {&m.items, &m.found})
    watches_.push_back(field->subscribe([this] { fillList(); }));
  watches_.push_back(m.showsHidden.subscribe([this] { fillList(); }));
  // The folder shown takes the list's drops: a folder whose entries are
  // those of the one before (two empty folders) must still be declared.
  watches_.push_back(m.path.subscribe([this] { fillList(); }));
  watches_.push_back(m.selection.subscribe([this] {
    applyTable();
    if (grid_) grid_->selectionChanged();
  }));
  watches_.push_back(m.sort.subscribe([this] { applyTable(); }));
  watches_.push_back(m.ascending.subscribe([this] { applyTable(); }));
  watches_.push_back(m.searchScope.subscribe([this] { fillList(); }));
  watches_.push_back(m.keyboardRequest.subscribe([this] { applyTable(); }));
  watches_.push_back(m.nameTaken.subscribe([this] { nameTakenChanged(); }));
  // The delegate asks for a picture each time it paints, so a repaint is enough to show a new
  // thumbnail; the table's contents need no renewal.
  watches_.push_back(m.thumbnails().images.subscribe([this] { table_->viewport()->update(); }));
  // The model may already have an open host or a waiting question when the pane is made, so both
  // are read once here rather than left to the next change.
  showContent();
  nameTakenChanged();
}

// The viewer was opened over window(), not over this pane, so it is closed here explicitly. Both
// pointers are guarded and read null once their window has been deleted.
FilesView::~FilesView() {
  if (viewer_) viewer_->close();
  if (preview_) preview_->close();
}

// The pane's places are the window sidebar's (under its SFTP row); the
// toolbar's places menu offers them too.
QWidget* FilesView::makeLayout() {
  // The layout comes first because it is the table's parent, and the table fills the content slot
  // before fitGrid() adds the grid beside it.
  paneLayout_ = makePaneLayout(this);
  // List layout hook: in list mode the pane's content is the files table
  // (files_view_table.cpp), a widget of its own that any layout can hold.
  table_ = makeTable(paneLayout_);
  paneLayout_->setContent(table_);
  fitCollection();
  fitGrid();
  return paneLayout_;
}

// ---- Pane layout hook: the toolbar, the content slot and the status line
// of a pane with an open host (files_pane_layout.h).
FilesPaneLayout* FilesView::makePaneLayout(QWidget* parent) {
  FilesPaneLayout::Setup layout;
  // Reads the text at each call, so the layout follows the search without being handed a new
  // value.
  layout.search = [this] { return setup_.search ? setup_.search() : std::string(); };
  FilesPaneToolbar::Setup& bar = layout.toolbar;
  bar.model = setup_.model;
  bar.places = placesSetup();
  bar.inputs = [this] { return paneInputs(); };
  bar.setSearch = [this](std::string text) { searchEdited(std::move(text)); };
  // The menu callbacks capture this guarded pointer and test it when they run, since a menu entry
  // may be chosen after the pane is gone.
  QPointer<FilesView> self = this;
  bar.folderMenu = [self] {
    if (!self) return std::vector<filebrowser::FileMenuEntry>();
    filebrowser::FolderMenuSetup menu;
    menu.model = self->setup_.model;
    // Worked out when the menu is asked for, so it fits the model and search text of that moment.
    menu.mode = filebrowser::searchMode(*menu.model, self->setup_.search ? self->setup_.search() : std::string());
    menu.askNewFolder = [self] {
      if (self) self->dialog_.set(filebrowser::dialogs::askName(filebrowser::NameQuestion::newFolder(), self->setup_.model));
    };
    menu.askEmptyTrash = [self] {
      if (self) self->dialog_.set(filebrowser::dialogs::emptyTrash(self->setup_.model));
    };
    // Closing is offered only to a pane that has a side and a closer, the same rule as canClose in
    // paneInputs().
    if (self->setup_.side && self->setup_.closePane) menu.closePane = self->setup_.closePane;
    return filebrowser::folderMenu(menu);
  };
  bar.closePane = setup_.closePane;
  bar.showTwoPanes = [self] {
    if (self && self->setup_.panes != nullptr) self->setup_.panes->split.set(true);
  };
  bar.upload = [self] {
    if (self) self->pickFiles();
  };
  return new FilesPaneLayout(std::move(layout), parent);
}

filebrowser::FilesPaneInputs FilesView::paneInputs() const {
  filebrowser::FilesPaneInputs inputs;
  inputs.search = setup_.search ? setup_.search() : std::string();
  if (setup_.panes != nullptr) inputs.split = setup_.panes->split();
  inputs.canClose = setup_.side.has_value() && static_cast<bool>(setup_.closePane);
  return inputs;
}

// The owner of the search text tells the pane of the change; a pane that
// keeps its own text tells itself.
void FilesView::searchEdited(std::string text) {
  if (setup_.setSearch) return setup_.setSearch(std::move(text));
  ownSearch_ = std::move(text);
  searchChanged();
}

FilesPaneToolbar* FilesView::toolbar() const { return paneLayout_->toolbar(); }
FilesStatusLine* FilesView::statusLine() const { return paneLayout_->statusLine(); }

FilesPlacesSetup FilesView::placesSetup() {
  FilesPlacesSetup setup;
  setup.model = setup_.model;
  setup.connect = context_.connect;
  // The places hold the model weakly: they do not keep it alive, and a place chosen after it has
  // gone does nothing.
  setup.open = [weak = std::weak_ptr(setup_.model)](const std::string& path) {
    if (auto model = weak.lock()) model->go(path, true);
  };
  return setup;
}

// Fills the list even while the picker is in front, so the hidden layout is up to date when the
// stack turns to it.
void FilesView::showContent() {
  stack_->setCurrentWidget(setup_.model->destination() ? layout_ : picker_);
  fillList();
}

// Needs the pane layout, through which the status line is reached. The shown items are worked out
// once and serve the count, the grid and the table.
void FilesView::fillList() {
  const auto& m = *setup_.model;
  const std::string query = setup_.search ? setup_.search() : std::string();
  auto shown = m.shownItems(query);
  statusLine()->setCount(static_cast<std::int64_t>(shown.size()));
  statusLine()->setSearching(m.searchesSubfolders(query));
  // When the grid takes the items the table is not renewed here; otherwise they are moved into
  // applyTable(), which then need not work them out again.
  if (showGridOrList(shown)) return;
  applyTable(std::move(shown));
}

// The tasks hear of the new text before the toolbar and list are refreshed. They are absent while
// the pane is hidden, and the rest is still brought up to date.
void FilesView::searchChanged() {
  if (tasks_) tasks_->searchTextChanged();
  paneLayout_->refresh();
  fillList();
}

// The fill of selected rows depends on the active state, so the table is declared again though its
// items are the same.
void FilesView::setActive(bool active) {
  setup_.active = active;
  applyTable();
  if (grid_) grid_->actionsChanged();
}

void FilesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can come again while the tasks still run, as after the window was minimised, so
  // existing tasks are kept. Without a queue none are made.
  if (!tasks_ && context_.queue) tasks_ = std::make_unique<filebrowser::FilesPaneTasks>(setup_.model, context_.queue, setup_.search);
}

void FilesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, such as minimising, and leaves the tasks
  // running. A hide by the program ends them, and the next show event makes new ones.
  if (!event->spontaneous()) tasks_.reset();
}

// A new question replaces whatever dialog is shown; a question that goes
// away leaves the dialog as it is.
void FilesView::nameTakenChanged() {
  const auto& question = setup_.model->nameTaken();
  // The id keeps one question from being asked twice. Question 7 sets the dialog, and a second
  // notice of 7 does nothing, even if the dialog was closed meanwhile. Once the question goes away
  // the id is forgotten, so a later 7 would be asked again.
  if (!question || question->id == seenQuestion_) {
    if (question) return;
    seenQuestion_.reset();
    return;
  }
  seenQuestion_ = question->id;
  dialog_.set(filebrowser::dialogs::nameTaken(*question, setup_.model, context_.texts));
}

void FilesView::openItem(const FileItem& item) { looks().open({item}); }

// Built anew for each call. Its callbacks share a guarded pointer to the pane, so the result may
// be kept longer than the pane lives.
filebrowser::FilesItemLooks FilesView::looks() {
  filebrowser::FilesItemLooks::Setup setup;
  setup.model = setup_.model;
  setup.textKind = [](const FileItem& item) { return app_panes::textKind(item); };
  QPointer<FilesView> self = this;
  setup.view = [self](const FileItem& item) {
    if (self) self->view(item);
  };
  // The old viewer closes at once, but the new one exists only after the file has been read, so
  // viewer_ is set in the last callback. `notText` is passed on for a file that proves not to be
  // text.
  setup.viewIfText = [self](const FileItem& item, std::function<void()> notText) {
    if (!self || !self->setup_.model->destination()) return;
    if (self->viewer_) self->viewer_->close();
    app_textviewer::openFileTextWhenRead(self->textOpening(item), self->window(), std::move(notText),
                                         [self](app_textviewer::FileTextView* shown) {
                                           if (self) self->viewer_ = shown;
                                         });
  };
  setup.preview = [self](const std::string& local) {
    if (self) self->preview(viewText(local));
  };
  return filebrowser::FilesItemLooks(std::move(setup));
}

// A host must be open, as the destination is dereferenced; both callers check this first.
app_textviewer::FileTextOpening FilesView::textOpening(const FileItem& item) {
  const auto& m = *setup_.model;
  const auto slash = item.path.rfind('/');
  QPointer<FilesView> self = this;
  app_textviewer::FileTextOpening opening;
  opening.path = item.path;
  opening.destination = *m.destination();
  opening.session = m.session();
  // The location is the item's folder: "/etc/hosts" gives "/etc". A slash at index 0, as in
  // "/hosts", or no slash at all gives "/", where a plain cut would leave an empty path for the
  // first.
  opening.location = m.displayPath(slash == std::string::npos || slash == 0 ? std::string("/") : item.path.substr(0, slash));
  opening.preview = [self, item] {
    if (self) self->looks().fetchAndPreview(item);
  };
  // A host's file can be fetched from the viewer, as from its context menu.
  if (!m.destination()->this_device()) {
    opening.share = [self, item] {
      if (self) self->downloadToDownloads({item});
    };
  }
  if (context_.themes) opening.themes = *context_.themes;
  opening.font = context_.font;
  return opening;
}

// One pane has one viewer at a time, so the one before is closed before the pointer is
// overwritten.
void FilesView::view(const FileItem& item) {
  if (!setup_.model->destination()) return;
  if (viewer_) viewer_->close();
  viewer_ = app_textviewer::openFileText(textOpening(item), window());
}

void FilesView::preview(const QString& localPath) {
  if (preview_) preview_->close();
  const auto& m = *setup_.model;
  const std::string path = localPath.toStdString();
  const auto slash = path.rfind('/');
  auto* window = new app_panes::HostFileWindow(
      localPath, app_panes::HostFileWindow::kindOf(localPath),
      viewText(m.displayPath(slash == std::string::npos ? path : path.substr(0, slash))), 13, {}, this);
  // Closing deletes the window, and the guarded preview_ then becomes null by itself.
  window->setAttribute(Qt::WA_DeleteOnClose);
  preview_ = window;
  window->show();
}

void FilesView::openLocation() { toolbar()->showLocation(); }

// Asks for the host first, because the grid and table lie behind the picker while none is open.
void FilesView::takeKeyboard() {
  if (!setup_.model->destination()) return picker_->setFocus(Qt::OtherFocusReason);
  if (showsGrid()) return grid_->setFocus(Qt::OtherFocusReason);
  table_->setFocus(Qt::OtherFocusReason);
}

void FilesView::pickFiles() {
  // The upload holds the model weakly, as picking can take any length of time: files picked after
  // the model has gone are ignored.
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  auto upload = [weak](const std::vector<std::string>& paths) {
    if (auto model = weak.lock()) filebrowser::uploadPicked(*model, paths);
  };
  if (setup_.importFiles) return setup_.importFiles(std::move(upload));
  // Allows one importer at a time. The finished handler clears importer_ itself, because deletion
  // on close comes later and a quick second call would otherwise still find the old dialog.
  if (importer_) return;
  auto* dialog = new QFileDialog(window(), QStringLiteral("Upload"));
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  importer_ = dialog;
  connect(dialog, &QFileDialog::filesSelected, this, [upload](const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    upload(paths);
  });
  // The pane is picking only while the importer is up.
  connect(dialog, &QDialog::finished, this, [this] { importer_ = nullptr; });
  // Returns at once; the picked files arrive through filesSelected. That connection has the pane
  // as its context, so it ends with the pane even though the dialog belongs to the window.
  dialog->open();
}

}  // namespace norvo::app_files

#include "moc_files_view.cpp"
