// What the pane's context menus open and start: the folder chooser, the Get
// Info sheet, Download to Downloads, Copy Path and Add to Favourites. The
// menus' tables are filebrowser/file_pane_menus.h; this file hands them the
// pane's state and what only a view can do.
#include <QClipboard>
#include <filesystem>
#include <QGuiApplication>

#include "app/files/file_info_sheet_view.h"
#include "app/files/file_reveal.h"
#include "app/files/files_view.h"
#include "app/files/folder_chooser_sheet.h"
#include "filebrowser/downloads_placing.h"
#include "platform/downloads_folder.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"

namespace norvo::app_files {

using filebrowser::FileItem;

namespace {

// Ends a sheet of the pane once, whichever way it closes.
void closePaneSheet(QDialog* sheet) {
  if (sheet == nullptr) return;
  if (sheet->isVisible()) sheet->accept();
  sheet->deleteLater();
}

}  // namespace

std::vector<filebrowser::FileMenuEntry> FilesView::menuFor(const std::vector<FileItem>& items) {
  const auto& m = *setup_.model;
  filebrowser::FilePaneMenuSetup menu;
  menu.model = setup_.model;
  menu.other = setup_.other;
  menu.side = setup_.side;
  menu.search = setup_.search ? setup_.search() : std::string();
  if (context_.connect != nullptr && m.hostID()) menu.favourites = context_.connect->book().favouritesOf(*m.hostID());
  QPointer<FilesView> self = this;
  menu.quickLook = [self](const FileItem& item) {
    if (self) self->view(item);
  };
  menu.getInfo = [self](const FileItem& item) {
    if (self) self->getInfo(item);
  };
  menu.showDialog = [self](kit::DialogContent content) {
    if (self) self->dialog_.set(std::move(content));
  };
  menu.choose = [self](filebrowser::PlaceQuestion question) {
    if (self) self->choose(std::move(question));
  };
  menu.pickFiles = [self] {
    if (self) self->pickFiles();
  };
  menu.downloadToDownloads = [self](const std::vector<FileItem>& chosen) {
    if (self) self->downloadToDownloads(chosen);
  };
  menu.copyText = [](const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
  };
  menu.addFavourite = [connect = context_.connect](hosts::SavedFavourite favourite) {
    if (connect != nullptr) connect->addFavourite(std::move(favourite));
  };
  return filebrowser::filePaneMenu(menu, items);
}

FolderChooserSheet* FilesView::chooserSheet() const { return chooser_; }

FileInfoSheetView* FilesView::infoSheet() const { return info_; }

void FilesView::choose(filebrowser::PlaceQuestion question) {
  closePaneSheet(chooser_);
  QPointer<FilesView> self = this;
  auto chooser = filebrowser::FolderChooser::make(setup_.model, std::move(question), [self] {
    if (self) closePaneSheet(std::exchange(self->chooser_, nullptr));
  });
  chooser_ = new FolderChooserSheet(chooser, window());
  chooser_->show();
  chooser->start();
}

void FilesView::getInfo(const FileItem& item) {
  closePaneSheet(info_);
  const auto& m = *setup_.model;
  if (!m.destination()) return;
  auto info = filebrowser::FileInfoModel::make(item, m.session(), m.destination());
  info_ = new FileInfoSheetView(filebrowser::FileInfoSheet(setup_.model, std::move(info)), context_.texts, window());
  QPointer<FilesView> self = this;
  connect(info_, &QDialog::finished, this, [self] {
    if (self) closePaneSheet(std::exchange(self->info_, nullptr));
  });
  info_->show();
}

// Each item is fetched into the staging folder as its own transfer; a copy
// that cannot be put in Downloads stays there and the pane says why.
void FilesView::downloadToDownloads(const std::vector<FileItem>& items) {
  const std::string downloads = context_.downloads ? context_.downloads() : platform::downloadsFolder();
  auto reveal = context_.reveal ? context_.reveal : [](const std::string& path) { revealInFileManager(path); };
  std::weak_ptr<filebrowser::FilesModel> weak = setup_.model;
  for (const FileItem& item : items) {
    setup_.model->download(item, [weak, downloads, reveal, name = item.name](std::optional<std::string> local) {
      if (!local) return;
      auto placed = filebrowser::putInDownloads(*local, downloads, name);
      if (!placed) {
        platform::systemLog(platform::SystemLogLevel::error, session::kLogSubsystem, "files",
                            "Norvo: a download could not be put in Downloads: " + placed.error().message());
        if (auto model = weak.lock()) {
          model->reportStep.set(std::nullopt);
          model->report.set("\u201C" + name + "\u201D could not be put in Downloads: " + placed.error().message() + ".");
          model->reportIsError.set(true);
        }
        return;
      }
      // The fetched copy's own staging folder is empty now.
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(*local).parent_path(), ignored);
      reveal(*placed);
    });
  }
}

}  // namespace norvo::app_files
