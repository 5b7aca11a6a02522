// SidebarMetrics: the text size and row height of the window sidebars, one
// shared set for every window. The user fixes a size or lets the sidebar
// follow the application font: `automatic` takes the font's point size as
// the text and round(text × 28 / 13) as the row, measured again whenever
// the application font changes. The choice is kept in the user default
// "app.sidebarSize".
//
// Main thread only. Observers of `size` hear only a real change of the
// choice; observers of the measurement only a real change of either number.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/observable.h"
#include "platform/defaults.h"

namespace norvo::app_kit {

enum class SidebarSize { kAutomatic, kSmall, kMedium, kLarge };

inline constexpr std::string_view kSidebarSizeKey = "app.sidebarSize";

// The stored text of a size, and the size a stored text names (none for
// any other text).
std::string_view sidebarSizeText(SidebarSize size);
std::optional<SidebarSize> sidebarSizeFromText(std::string_view text);

class SidebarMetrics : public QObject {
  Q_OBJECT

 public:
  // Reads the stored choice (an unknown text counts as automatic and is left
  // as it is) and measures.
  explicit SidebarMetrics(std::shared_ptr<platform::Defaults> defaults);
  ~SidebarMetrics() override;

  // The app's one set, made on first use over the defaults given to
  // useDefaults (in memory when none were).
  static SidebarMetrics& shared();
  static void useDefaults(std::shared_ptr<platform::Defaults> defaults);

  SidebarSize size() const { return size_; }
  // Stores the choice and measures again, also when it is the same.
  void setSize(SidebarSize size);
  double text() const { return text_; }
  double rowHeight() const { return rowHeight_; }

  base::Observable& sizeChanged() { return sizeChanged_; }
  base::Observable& measured() { return measured_; }

  // Measures with the size in force and keeps what changed.
  void refresh();
  // The text size and row height a size gives with the application font now.
  static std::pair<double, double> measure(SidebarSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<platform::Defaults> defaults_;
  SidebarSize size_ = SidebarSize::kAutomatic;
  double text_ = 13;
  double rowHeight_ = 28;
  bool refreshPosted_ = false;
  base::Observable sizeChanged_;
  base::Observable measured_;
};

}  // namespace norvo::app_kit
