#include "app/textviewer/file_text_opener.h"

namespace norvo::app_textviewer {

namespace {

std::shared_ptr<textviewer::FileTextModel> modelFor(const FileTextOpening& opening) {
  const auto slash = opening.path.rfind('/');
  const std::string name = slash == std::string::npos ? opening.path : opening.path.substr(slash + 1);
  textviewer::FileTextModel::Options where;
  where.queue = opening.session->queue();
  return textviewer::FileTextModel::make({opening.path, name}, opening.session, opening.destination, where);
}

// The viewer over `model`; `view` learns it so that the model's first read
// and the viewer's Quick Look button can close it.
FileTextView* showViewer(std::shared_ptr<textviewer::FileTextModel> model, FileTextOpening opening, QWidget* window,
                         const std::shared_ptr<QPointer<FileTextView>>& view) {
  // Not QWidget::close: a dialog's close asks reject, which asks `done`
  // again, and the nested close is dropped, so the viewer stayed up.
  const auto close = [view] {
    if (!*view) return;
    (*view)->hide();
    (*view)->deleteLater();
  };
  FileTextView::Setup setup;
  setup.model = std::move(model);
  setup.location = std::move(opening.location);
  setup.share = std::move(opening.share);
  if (opening.preview)
    setup.quickLook = [close, preview = opening.preview] {
      close();
      preview();
    };
  setup.done = close;
  setup.themes = std::move(opening.themes);
  setup.font = std::move(opening.font);
  setup.defaults = opening.session->defaults();
  setup.body.queue = opening.session->queue();
  auto* shown = new FileTextView(std::move(setup), window);
  shown->setAttribute(Qt::WA_DeleteOnClose);
  *view = shown;
  shown->show();
  return shown;
}

}  // namespace

FileTextView* openFileText(FileTextOpening opening, QWidget* window) {
  auto model = modelFor(opening);
  auto view = std::make_shared<QPointer<FileTextView>>();
  model->load([view, preview = opening.preview](bool text) {
    if (text) return;
    if (*view) (*view)->close();
    if (preview) preview();
  });
  return showViewer(std::move(model), std::move(opening), window, view);
}

void openFileTextWhenRead(FileTextOpening opening, QWidget* window, std::function<void()> notText,
                          std::function<void(FileTextView*)> shown) {
  auto model = modelFor(opening);
  QPointer<QWidget> parent = window;
  // The session holds the read's completion, and the completion the model,
  // until the first answer; the model keeps nothing of it.
  textviewer::FileTextModel& reading = *model;
  reading.load([model = std::move(model), opening = std::move(opening), parent, notText = std::move(notText),
                shown = std::move(shown)](bool text) mutable {
    if (!text) {
      if (notText) notText();
      return;
    }
    if (!parent) return;
    FileTextView* view = showViewer(model, std::move(opening), parent, std::make_shared<QPointer<FileTextView>>());
    if (shown) shown(view);
  });
}

}  // namespace norvo::app_textviewer
