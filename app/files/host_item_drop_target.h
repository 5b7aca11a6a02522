// HostItemDropTarget: makes any widget that stands for one folder (a place,
// a part of a path bar) take host items dragged from files panes.
//
// It is an event filter, like the pane targets of the windows: it turns on
// the widget's drops and follows a drag over it. Only host items of a drag
// started in this process count, and only those of the target's host or of
// a host some pane opened in this run; a drag with none is refused and
// draws nothing. Items all of the target's host propose a move, with Alt a
// copy; any others a copy. While a drag it takes is over the widget, an
// accent frame is drawn over it. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "filebrowser/files_clipboard.h"

class QDropEvent;

namespace norvo::app_files {

class HostItemDropTarget : public QObject {
  Q_OBJECT

 public:
  using Perform = std::function<void(const std::vector<filebrowser::HostItem>& items, bool alt)>;
  // Whether a drop event comes from a drag of this process.
  using Origin = std::function<bool(const QDropEvent*)>;

  HostItemDropTarget(QWidget* widget, std::string host, Perform perform, Origin origin = {});
  bool targeted() const { return targeted_; }
  // The target's host changes with the folder it stands for.
  void setHost(std::string host) { host_ = std::move(host); }
  // The frame drawn while targeted.
  QWidget* frame() const { return frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<filebrowser::HostItem> kept(const QDropEvent* event) const;
  void setTargeted(bool targeted);

  QWidget* widget_;
  std::string host_;
  Perform perform_;
  Origin origin_;
  bool targeted_ = false;
  QWidget* frame_;
};

}  // namespace norvo::app_files
