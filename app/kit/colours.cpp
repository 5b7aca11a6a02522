/*
 * Turns the kit's colours and font sizes into Qt ones and keeps widgets in step with the
 * appearance. The two functions that follow it do their work once at the call, then run the same
 * closure on each change. The widget is the connection's context, so the connection ends with it.
 */
#include "app/kit/colours.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QWidget>

#include "app/kit/appearance.h"
#include "terminalkit/font_choice.h"

namespace norvo::app_kit {

QColor qColour(const kit::ColourSpec& colour) {
  const auto rgb = kit::srgbComponents(colour);
  return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]),
                          static_cast<float>(colour.opacity));
}

QColor resolved(const kit::AdaptiveColour& colour) { return qColour(colour.resolve(Appearance::instance().current())); }

QString cssColour(const kit::AdaptiveColour& colour) { return resolved(colour).name(QColor::HexArgb); }

void tint(QWidget* widget, QPalette::ColorRole role, const kit::AdaptiveColour& colour) {
  const auto apply = [widget, role, colour] {
    QPalette palette = widget->palette();
    palette.setColor(role, resolved(colour));
    widget->setPalette(palette);
  };
  apply();
  QObject::connect(&Appearance::instance(), &Appearance::changed, widget, apply);
}

void followingStyle(QWidget* widget, std::function<QString()> sheet) {
  // The closure is kept as long as the widget lives, so whatever `sheet` captures by reference
  // must live that long too.
  const auto apply = [widget, sheet = std::move(sheet)] { widget->setStyleSheet(sheet()); };
  apply();
  QObject::connect(&Appearance::instance(), &Appearance::changed, widget, apply);
}

QString monospacedFamily() {
  // Looked up at the first call and kept for the life of the process.
  static const QString family = [] {
    using terminalkit::TerminalFontChoice;
    constexpr double kAnySize = 12;  // the size only scales the faces
    const auto faces = TerminalFontChoice(TerminalFontChoice::Kind::sfMono).faces(kAnySize);
    return faces.empty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                         : QString::fromStdString(faces.front().family());
  }();
  return family;
}

// A size of 12 becomes 9 Qt points, which is 12 pixels at 96 dots per inch.
QFont kitFont(double size, QFont::Weight weight, bool mono) {
  QFont font = QGuiApplication::font();
  if (mono) {
    font = QFont(monospacedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  }
  // Qt's points are 1/72 inch at the screen's 96 dots per inch.
  font.setPointSizeF(size * 72.0 / 96.0);
  font.setWeight(weight);
  return font;
}

}  // namespace norvo::app_kit
