/*
 * Turns the user's sidebar size into two numbers, text size and row height, and tells observers
 * when they move. The constructor reads the stored choice and measures; setSize() and a change of
 * the application font both lead to refresh(), which compares a new measurement with the kept one.
 * useDefaults() has to come before the first shared(), because the store is taken once, when that
 * set is built.
 */
#include "app/kit/sidebar_metrics.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <cmath>

namespace norvo::app_kit {

namespace {

struct SizeRow {
  SidebarSize size;
  std::string_view text;
  double textSize;  // 0 for automatic: follows the font
  double rowHeight;
};

// Indexed by the enum's value, so the rows must stand in the order of SidebarSize.
constexpr SizeRow kSizes[] = {
    {SidebarSize::kAutomatic, "automatic", 0, 0},
    {SidebarSize::kSmall, "small", 11, 24},
    {SidebarSize::kMedium, "medium", 13, 28},
    {SidebarSize::kLarge, "large", 15, 32},
};

// What a measurement falls back to when the font gives nothing usable.
constexpr double kFallbackText = 13;
constexpr double kFallbackRow = 32;

std::shared_ptr<platform::Defaults>& appDefaults() {
  static std::shared_ptr<platform::Defaults> defaults;
  return defaults;
}

}  // namespace

std::string_view sidebarSizeText(SidebarSize size) { return kSizes[static_cast<int>(size)].text; }

std::optional<SidebarSize> sidebarSizeFromText(std::string_view text) {
  for (const auto& row : kSizes)
    if (row.text == text) return row.size;
  return std::nullopt;
}

SidebarMetrics::SidebarMetrics(std::shared_ptr<platform::Defaults> defaults) : defaults_(std::move(defaults)) {
  if (!defaults_) defaults_ = std::make_shared<platform::MemoryDefaults>();
  if (auto stored = defaults_->getString(kSidebarSizeKey))
    size_ = sidebarSizeFromText(*stored).value_or(SidebarSize::kAutomatic);
  std::tie(text_, rowHeight_) = measure(size_);
  if (qApp != nullptr) qApp->installEventFilter(this);
}

SidebarMetrics::~SidebarMetrics() = default;

SidebarMetrics& SidebarMetrics::shared() {
  static SidebarMetrics* metrics = new SidebarMetrics(appDefaults());
  return *metrics;
}

void SidebarMetrics::useDefaults(std::shared_ptr<platform::Defaults> defaults) { appDefaults() = std::move(defaults); }

void SidebarMetrics::setSize(SidebarSize size) {
  // Written even when the size is unchanged: picking automatic over an unknown stored text then
  // replaces that text.
  defaults_->setString(kSidebarSizeKey, sidebarSizeText(size));
  const bool changed = size != size_;
  size_ = size;
  if (changed) sizeChanged_.notify();
  refresh();
}

void SidebarMetrics::refresh() {
  const auto [text, row] = measure(size_);
  bool changed = false;
  if (text != text_ || std::isnan(text_)) text_ = text, changed = true;
  if (row != rowHeight_) rowHeight_ = row, changed = true;
  if (changed) measured_.notify();
}

std::pair<double, double> SidebarMetrics::measure(SidebarSize size) {
  const SizeRow& row = kSizes[static_cast<int>(size)];
  if (row.textSize > 0) return {row.textSize, row.rowHeight};
  double text = qApp != nullptr ? QApplication::font().pointSizeF() : -1;
  // A font set in pixels reports -1 points, the same value used above when there is no
  // application.
  if (!(text > 0)) text = kFallbackText;
  // 13 points give 28 and 10 give 21.5, rounded to 22; a size below about 0.23 rounds to 0 and
  // takes the fallback row.
  const double height = std::round(text * 28 / 13);
  return {text, height > 0 ? height : kFallbackRow};
}

bool SidebarMetrics::eventFilter(QObject* watched, QEvent* event) {
  // Every widget hears of the font change too: one measurement, on the next
  // pass of the main queue, once the whole change has been made.
  if (event->type() == QEvent::ApplicationFontChange && !refreshPosted_) {
    refreshPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before refresh(), so a font change made by an observer posts a new
          // measurement.
          refreshPosted_ = false;
          refresh();
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace norvo::app_kit

#include "moc_sidebar_metrics.cpp"
