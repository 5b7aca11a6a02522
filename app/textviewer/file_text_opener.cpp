#include "app/textviewer/file_text_opener.h"

namespace norvo::app_textviewer {

FileTextView* openFileText(FileTextOpening opening, QWidget* window) {
  const auto slash = opening.path.rfind('/');
  const std::string name = slash == std::string::npos ? opening.path : opening.path.substr(slash + 1);
  textviewer::FileTextModel::Options where;
  where.queue = opening.session->queue();
  auto model = textviewer::FileTextModel::make({opening.path, name}, opening.session, opening.destination, where);
  auto view = std::make_shared<QPointer<FileTextView>>();
  const auto close = [view] {
    if (*view) (*view)->close();
  };
  model->load([close, preview = opening.preview](bool text) {
    if (text) return;
    close();
    if (preview) preview();
  });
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

}  // namespace norvo::app_textviewer
