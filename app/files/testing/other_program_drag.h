// Tests only: a drag from another program onto a pane, under a real X
// server with the real mouse (xdotool). The other program is the test
// binary run again as `kDragSourceTest`: a small window at the screen's
// corner that drags its payload when pressed, like a file manager would.
//
// Waits make the drag hold on a loaded machine: the mouse presses only once
// the window is shown (the program says "source ready"), and each later
// step of the mouse waits for the pane's answer to the one before (see
// `dropOnto`). The program keeps running until the test ends, as a real one
// does: the pane fetches the dropped data from it after the drop.
#pragma once

#include <QCoreApplication>
#include <QDropEvent>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace norvo::app_files::testing {

inline constexpr char kDragSourceKind[] = "NORVO_FILES_DRAG_SOURCE";  // "file:<path>" or "host-item:<json>"
inline constexpr char kDragSourceTest[] = "FilesDropsOnX11.DragSource";
// Where the other program's window lies on the screen: a press here drags.
inline constexpr int kDragSourceSide = 120;

// Runs both event loops until the condition holds; false after its limit.
using DragWait = std::function<bool(const std::function<bool()>&)>;

// Notes the points at which `target` was offered the drag.
class DragPointsSeen : public QObject {
 public:
  explicit DragPointsSeen(QWidget* target) : target_(target) { target_->installEventFilter(this); }
  ~DragPointsSeen() override {
    if (target_ != nullptr) target_->removeEventFilter(this);
  }
  bool seen(QPoint at) const { return points_.contains(at); }
  bool any() const { return !points_.isEmpty(); }
  QString text() const {
    QStringList out;
    for (QPoint p : points_) out << QString("(%1, %2)").arg(p.x()).arg(p.y());
    return out.join(' ');
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
      points_ << static_cast<QDropEvent*>(event)->position().toPoint();
    return false;
  }

 private:
  QPointer<QWidget> target_;
  QList<QPoint> points_;
};

class OtherProgramDrag {
 public:
  struct Drop {
    bool answered = false;  // the target was offered the drag (taken: at the last point) before the button went up
    QString said;           // what the program said, "drag ended: <action>" among it
  };

  // `childMarker` is the variable that makes this binary run the X tests;
  // the other program runs without it.
  explicit OtherProgramDrag(const char* childMarker) : childMarker_(childMarker) {}
  ~OtherProgramDrag() {
    process_.kill();
    process_.waitForFinished();
  }
  OtherProgramDrag(const OtherProgramDrag&) = delete;
  OtherProgramDrag& operator=(const OtherProgramDrag&) = delete;

  // Starts the program that drags `payload`; true once its window is shown.
  bool start(const QString& payload, const DragWait& wait) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(childMarker_);
    env.insert(kDragSourceKind, payload);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QCoreApplication::applicationFilePath(), {QString("--gtest_filter=") + kDragSourceTest});
    return wait([&] { return hears("source ready") || process_.state() == QProcess::NotRunning; }) &&
           hears("source ready");
  }

  // The mouse presses the program's window, drags to `at` in `target`, on
  // by a few points, and lets go. Each step waits for the target's answer
  // to the one before: the program sends no new point while it awaits an
  // answer, and drops only where the last answer said yes. A target that
  // `takes` the drag is offered every point; one that refuses it only the first.
  Drop dropOnto(QWidget* target, QPoint at, bool takes, const DragWait& wait) {
    const QPoint last = at + QPoint(0, 5);
    auto xy = [&](QPoint p) {
      const QPoint global = target->mapToGlobal(p);
      return QString::number(global.x()) + " " + QString::number(global.y());
    };
    const QString inside = QString::number(kDragSourceSide / 2) + " " + QString::number(kDragSourceSide / 2);
    const QString nearby = QString::number(kDragSourceSide / 2 + 30) + " " + QString::number(kDragSourceSide / 2 + 30);
    DragPointsSeen points(target);
    bool answered = mouse("mousemove " + inside + " mousedown 1 sleep 0.3 mousemove " + nearby +
                              " sleep 0.2 mousemove " + xy(at),
                          [&] { return points.any(); }, wait);
    if (answered) answered = mouse("mousemove " + xy(last), [&] { return !takes || points.seen(last); }, wait);
    mouse("mouseup 1", [&] { return hears("drag ended"); }, wait);
    return {answered, QString::fromUtf8(said_) + QString("\nthe target was offered the drag at %1; the last point was (%2, %3)")
                                                     .arg(points.text())
                                                     .arg(last.x())
                                                     .arg(last.y())};
  }

  QString said() {
    hears("");
    return QString::fromUtf8(said_);
  }

 private:
  // Runs xdotool's `steps`; true once they are done and `then` holds, and
  // the answers given meanwhile have been sent.
  bool mouse(const QString& steps, const std::function<bool()>& then, const DragWait& wait) {
    QProcess xdotool;
    xdotool.start("sh", {"-c", "xdotool " + steps});
    const bool done = wait([&] {
      hears("");
      return xdotool.state() == QProcess::NotRunning && then();
    });
    QCoreApplication::processEvents();
    return done;
  }
  bool hears(const char* words) {
    said_ += process_.readAll();
    return said_.contains(words);
  }

  const char* childMarker_;
  QProcess process_;
  QByteArray said_;
};

}  // namespace norvo::app_files::testing
