// The notices of the run on screen: `NoticesButton`, the bell with its unread
// badge that the tab strip shows while an attention tracker is present;
// `NoticesList`, the popover the bell opens; `NoticeRow`, one notice in it.
// They read the list through the tracker and change it only through the
// list's operations; a row's click goes to its notice through the tracker.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "attention/attention.h"
#include "base/observable.h"
#include "kit/colour.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvo::app_notices {

// The colour of a notice's kind: waiting (muted once passed), failed and
// connection bad, the rest good.
kit::AdaptiveColour kindColour(const attention::Notice& notice);
// The symbol of a notice's kind.
const char* kindSymbol(attention::Notice::Kind kind);
// The bell's badge: the count below 100, "99+" from 100 on.
QString badgeText(std::size_t unread);
// "Notifications", or "Notifications, 3 unread".
QString bellLabel(std::size_t unread);

class NoticeRow : public QWidget {
  Q_OBJECT

 public:
  explicit NoticeRow(const attention::Notice& notice, QWidget* parent = nullptr);
  QLabel* detail() const { return detail_; }
  double opacity() const { return notice_.passed ? 0.5 : 1.0; }

 private:
  attention::Notice notice_;
  QLabel* detail_ = nullptr;
};

class NoticesList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  static constexpr int kLeastRows = 72;
  static constexpr int kMostRows = 420;

  NoticesList(attention::Attention& attention, std::function<void()> close, QWidget* parent = nullptr);

  QPushButton* markAllRead() const { return markAll_; }
  QPushButton* clear() const { return clear_; }
  QScrollArea* rowsArea() const { return area_; }
  QWidget* emptyState() const { return empty_; }
  // The row buttons, in the list's order.
  std::vector<QAbstractButton*> rows() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void styleHeader();

  attention::Attention& attention_;
  std::function<void()> close_;
  QPushButton* markAll_;
  QPushButton* clear_;
  QScrollArea* area_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsColumn_;
  QWidget* empty_;
  base::Observable::Subscription watch_;
};

class NoticesButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Room around the bell's frame for the badge that lies over its corner.
  static constexpr double kBadgeRoomAbove = 9;
  static constexpr double kBadgeRoomAfter = 16;

  NoticesButton(attention::Attention& attention, double size, double textSize, QWidget* parent = nullptr);
  ~NoticesButton() override;

  bool open() const { return popover_ != nullptr && popover_->isVisible(); }
  void setOpen(bool open);
  // The popover's list while open.
  NoticesList* list() const;
  QWidget* popover() const { return popover_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Where the bell sits in the button: size + 4 wide and size high.
  QRectF frame() const;
  // The symbol's two colours and the badge's fill now.
  QColor firstColour() const;
  std::optional<QColor> badgeColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  attention::Attention& attention_;
  double size_;
  double textSize_;
  QPointer<QWidget> popover_;
  base::Observable::Subscription watch_;
};

}  // namespace norvo::app_notices
