/*
 * Binds check boxes and combo boxes to getter and setter pairs of one TerminalSettingsStore, then
 * stacks them in titled sections. A user's change goes straight to the store through the setter; a
 * change made elsewhere comes back through store.changes() and is shown with the control's signals
 * blocked, so it is not written a second time. Controls hold the store by reference, so it must
 * outlive the panes. Each control's subscription is cancelled when that control is destroyed.
 */
#include "app/settings/simple_panes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "app/settings/form.h"
#include "kit/palette.h"

namespace norvo::app_settings {
namespace {

using settings::SearchEngine;
using settings::TerminalSettingsStore;
using terminalkit::TerminalBell;
using terminalkit::TerminalScrollBarSetting;

// A toggle that shows `get` and writes through `set`, kept in step with the store.
QCheckBox* toggle(QWidget* pane, TerminalSettingsStore& store, const QString& title, bool (TerminalSettingsStore::*get)() const,
                  void (TerminalSettingsStore::*set)(bool)) {
  auto* box = new QCheckBox(title);
  // Set before the signal is connected, so showing the stored value does not write it back.
  box->setChecked((store.*get)());
  // With `pane` as context, the connection ends when either the box or the pane is destroyed.
  QObject::connect(box, &QCheckBox::toggled, pane, [&store, set](bool on) { (store.*set)(on); });
  // The callback holds a raw pointer to the box, so it must not run once the box is gone. The
  // shared pointer lets the destroyed handler below keep the subscription and cancel it then.
  auto subscription = std::make_shared<base::Observable::Subscription>(store.changes().subscribe([box, &store, get] {
    // Without the blocker, setChecked() would emit toggled and call the setter from inside the
    // store's own change notice.
    const QSignalBlocker block(box);
    box->setChecked((store.*get)());
  }));
  QObject::connect(box, &QObject::destroyed, [subscription] { subscription->cancel(); });
  return box;
}

// A picker of fixed option texts, each standing for one value.
template <class T>
QComboBox* picker(QWidget* pane, TerminalSettingsStore& store, std::vector<std::pair<QString, T>> options,
                  T (TerminalSettingsStore::*get)() const, void (TerminalSettingsStore::*set)(T)) {
  auto* box = new QComboBox;
  for (const auto& option : options) box->addItem(option.first);
  // Captures its own copy of the options, because it runs again on every store change, long after
  // picker() has returned. With Sound, Flash and Off as options and flash stored, the match is at
  // i = 1, so row 1 is selected. A stored value that matches no option leaves the current row as
  // it was.
  auto show = [box, options, &store, get] {
    const QSignalBlocker block(box);
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i].second == (store.*get)()) box->setCurrentIndex(static_cast<int>(i));
    }
  };
  show();
  // `activated` comes from the user's choice and not from setCurrentIndex(). Rows were added in
  // option order, so the row index is also the option index: choosing row 2 of Sound, Flash, Off
  // stores off.
  QObject::connect(box, &QComboBox::activated, pane,
                   [&store, set, options](int index) { (store.*set)(options[static_cast<std::size_t>(index)].second); });
  auto subscription = std::make_shared<base::Observable::Subscription>(store.changes().subscribe(show));
  QObject::connect(box, &QObject::destroyed, [subscription] { subscription->cancel(); });
  return box;
}

// The layout makes each section a child of the pane, so deleting the pane deletes them too. The
// pane itself has no parent yet; the caller has to place or delete it.
QWidget* column(std::initializer_list<QWidget*> sections) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  for (QWidget* section : sections) layout->addWidget(section);
  return pane;
}

}  // namespace

QWidget* makeKeyboardPane(TerminalSettingsStore& store) {
  auto* section = new FormSection("Keyboard");
  section->addRow(toggle(section, store, "Use Alt as Meta", &TerminalSettingsStore::optionAsMeta,
                         &TerminalSettingsStore::setOptionAsMeta));
  return column({section});
}

// Each picker pairs its text with its value, so options can be reordered or reworded without
// changing what is stored. The section is passed as the pane of its own controls, which ties their
// write connections to that section's life.
QWidget* makeShellPane(TerminalSettingsStore& store) {
  auto* bell = new FormSection("Bell and Scrolling");
  bell->addLabelledRow("Bell", picker<TerminalBell>(bell, store,
                                                    {{"Sound", TerminalBell::sound}, {"Flash", TerminalBell::flash}, {"Off", TerminalBell::off}},
                                                    &TerminalSettingsStore::bell, &TerminalSettingsStore::setBell));
  bell->addLabelledRow("Scroll Bar", picker<TerminalScrollBarSetting>(bell, store,
                                                                      {{"While Scrolling", TerminalScrollBarSetting::whileScrolling},
                                                                       {"Always", TerminalScrollBarSetting::shown},
                                                                       {"Off", TerminalScrollBarSetting::off}},
                                                                      &TerminalSettingsStore::scrollBar, &TerminalSettingsStore::setScrollBar));
  auto* shell = new FormSection("Shell");
  shell->addRow(toggle(shell, store, "Shell Integration", &TerminalSettingsStore::shellIntegration,
                       &TerminalSettingsStore::setShellIntegration));
  shell->addRow(toggle(shell, store, "Open Web Links Beside the Shell", &TerminalSettingsStore::webLinksBeside,
                       &TerminalSettingsStore::setWebLinksBeside));
  shell->addLabelledRow("Search With", picker<SearchEngine>(shell, store,
                                                            {{"Google", SearchEngine::google}, {"DuckDuckGo", SearchEngine::duckDuckGo},
                                                             {"Bing", SearchEngine::bing}, {"Ecosia", SearchEngine::ecosia}},
                                                            &TerminalSettingsStore::searchEngine, &TerminalSettingsStore::setSearchEngine));
  shell->addRow(toggle(shell, store, "Ask Before Quitting", &TerminalSettingsStore::askBeforeQuitting,
                       &TerminalSettingsStore::setAskBeforeQuitting));
  shell->addRow(toggle(shell, store, "Ask Before Ending Programs", &TerminalSettingsStore::askBeforeEnding,
                       &TerminalSettingsStore::setAskBeforeEnding));
  // This text describes several rows above by their titles, so renaming or removing one of those
  // rows means changing it as well.
  shell->footer()->addWidget(colouredLine(
      "Marks prompts and commands and reports the folder. It is injected when a shell starts; your shell files are not "
      "changed. Search With is what a page's address bar searches when what you type is not an address. Ask Before "
      "Quitting asks when you quit Tovrel; your shells keep running in their keepers either way. Ask Before Ending "
      "Programs asks when closing a tab or desk would end a program running in its shell, such as an editor.",
      kit::palette().secondaryText));
  return column({bell, shell});
}

}  // namespace norvo::app_settings
