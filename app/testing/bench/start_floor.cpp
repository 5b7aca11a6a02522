// The floor under the app's start: a bare Qt Widgets program, on the same Qt
// libraries as norvo, that opens one window and draws one line of text, the
// start-up benchmark's prompt mark (a block of colour 201 of the 256-colour
// palette, then "nv$") in the fixed-pitch font. What it takes from exec to
// that drawing any Qt program pays; what norvo takes beyond it is its own.
// It tells the same stages as norvo where they are the same ("main", "qt"),
// and "painted" once its first frame is drawn.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "app/windows/start_times.h"

namespace {

class PromptLine : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(painter.font());
    const int cell = metrics.horizontalAdvance(QLatin1Char('M'));
    painter.fillRect(QRect(4, 4, 4 * cell, metrics.height()), QColor(0xFF, 0x00, 0xFF));
    painter.setPen(Qt::black);
    painter.drawText(QPoint(4 + 5 * cell, 4 + metrics.ascent()), QStringLiteral("nv$"));
    if (!painted_) norvo::app_windows::markStartStage("painted");
    painted_ = true;
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  norvo::app_windows::markStartStage("main");
  QApplication app(argc, argv);
  norvo::app_windows::markStartStage("qt");
  PromptLine window;
  window.setGeometry(40, 40, 660, 420);
  window.show();
  return QApplication::exec();
}
