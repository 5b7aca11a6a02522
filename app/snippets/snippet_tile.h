// The badge that stands for a snippet: "{ }" on a rounded square.
#pragma once

#include <QWidget>

namespace norvo::app_snippets {

class SnippetTile : public QWidget {
 public:
  explicit SnippetTile(double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

}  // namespace norvo::app_snippets
