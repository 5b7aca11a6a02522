/*
 * Turns a page's questions into Qt dialogs that don't block the caller. Each factory returns a
 * hook holding a guarded pointer to the view, so the place of a dialog is decided when the
 * question is asked, not when the hook is made. A hook builds its dialog on the heap, places it,
 * connects the finished signal to the answer and only then shows it. From there the dialog owns
 * itself, and the answer arrives later from the event loop.
 */
#include "app/pages/engine/page_dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace norvo::app_pages {

namespace {

constexpr QSize kPromptFieldSize(260, 24);

// A sheet on the shown view's window, else a dialog over the whole app.
void placeDialog(QWidget* dialog, const QPointer<QWidget>& view) {
  // The guarded pointer reads as null once the view is destroyed, so a hook may outlive its view.
  if (view && view->isVisible()) {
    // Changing the parent resets the window flags unless they are passed along, and it hides the
    // widget, so this comes before showing.
    dialog->setParent(view->window(), dialog->windowFlags() | Qt::Sheet);
    dialog->setWindowModality(Qt::WindowModal);
  } else {
    dialog->setWindowModality(Qt::ApplicationModal);
  }
  // Deletion waits for the event loop, so the finished handlers can still read the dialog.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
}

// open() would make any dialog window-modal, which without a window is no
// modality at all.
void present(QDialog* dialog) {
  if (dialog->windowModality() == Qt::WindowModal) dialog->open();
  else dialog->show();
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

desks::WebPage::AskInAlert askInAlertOver(QPointer<QWidget> view) {
  return [view](const std::string& message, std::vector<std::string> buttons, std::function<void(int)> answer) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), qt(message), QMessageBox::NoButton);
    placeDialog(box, view);
    std::vector<QPushButton*> made;
    for (const auto& title : buttons) {
      QPushButton* button = box->addButton(qt(title), QMessageBox::ActionRole);
      // Return answers with the first button only.
      button->setAutoDefault(false);
      made.push_back(button);
    }
    if (!made.empty()) {
      box->setDefaultButton(made.front());
      box->setEscapeButton(made.back());
    }
    // The answer is an index into the titles. With three titles, a click on the second gives 1,
    // and a close that matches no button gives 2; with no titles it is -1.
    QObject::connect(box, &QMessageBox::finished, box, [box, made, answer] {
      const auto it = std::find(made.begin(), made.end(), box->clickedButton());
      answer(it == made.end() ? static_cast<int>(made.size()) - 1 : static_cast<int>(it - made.begin()));
    });
    present(box);
  };
}

desks::WebPage::AskForText askForTextOver(QPointer<QWidget> view) {
  return [view](const std::string& prompt, const std::string& text,
                std::function<void(std::optional<std::string>)> answer) {
    auto* dialog = new QInputDialog();
    placeDialog(dialog, view);
    dialog->setLabelText(qt(prompt));
    dialog->setTextValue(qt(text));
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    // QInputDialog has no accessor for its field, so it is looked up among the children.
    if (auto* field = dialog->findChild<QLineEdit*>()) {
      field->setMinimumSize(kPromptFieldSize);
      field->setFocus();
    }
    // Accepting an empty field answers with an empty string, which differs from the nullopt of a
    // cancel.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
      if (result == QDialog::Accepted) answer(dialog->textValue().toStdString());
      else answer(std::nullopt);
    });
    present(dialog);
  };
}

desks::WebPage::PickFiles pickFilesOver(QPointer<QWidget> view) {
  return [view](desks::WebPage::FilePicking picking,
                std::function<void(std::optional<std::vector<std::string>>)> answer) {
    auto* dialog = new QFileDialog();
    placeDialog(dialog, view);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Folders win over multiple: with both set, one directory is picked.
    dialog->setFileMode(picking.folders    ? QFileDialog::Directory
                        : picking.multiple ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
      if (result != QDialog::Accepted) return answer(std::nullopt);
      std::vector<std::string> chosen;
      for (const QString& file : dialog->selectedFiles()) chosen.push_back(file.toStdString());
      answer(std::move(chosen));
    });
    present(dialog);
  };
}

}  // namespace norvo::app_pages
