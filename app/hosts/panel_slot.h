// The editor panel's place at the page's right edge. While a panel comes or
// goes the place's width follows the page's spring and the panel keeps its
// own width, so it moves in from the edge instead of being squeezed; a panel
// that replaces another moves in over it. Off screen everything happens at
// once.
#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace norvo::app_hosts {

class PanelSlot : public QWidget {
  Q_OBJECT

 public:
  PanelSlot(int panelWidth, QWidget* parent = nullptr);

  // Shows `panel` (made with this place as its parent); one shown already
  // is replaced and deleted once the new one is in.
  void present(QWidget* panel);
  // Moves the shown panel out and deletes it.
  void dismiss();
  QWidget* panel() const { return panel_; }
  // A move is under way.
  bool moving() const;
  // How long a move lasts, in milliseconds.
  static int duration();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void finishLeaving();

  const int panelWidth_;
  QPointer<QWidget> panel_;
  QPointer<QWidget> leaving_;
  int offset_ = 0;  // the shown panel's left edge while it moves in over another
  QVariantAnimation* width_;
  QVariantAnimation* slide_;
};

}  // namespace norvo::app_hosts
