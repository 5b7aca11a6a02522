/*
 * Each pass of track() fills the menu through rebuild() and then subscribes to what that filling
 * read, so every pass replaces both the items and the subscriptions. A change notice only posts
 * the next pass, while a new key window starts one directly through frontChanged(). Items hold a
 * snippet's id rather than its text, and run() looks up the snippet and the terminal again when
 * one is chosen.
 */
#include "app/snippets/snippets_menu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QWindow>

#include "app/kit/plain_label.h"
#include "connect/snippet_hosts.h"

namespace norvo::app_snippets {

namespace {

// Items from the tenth on have no key.
constexpr int kKeyedItems = 9;

}  // namespace

QString menuTitle(const snippets::Snippet& snippet) {
  return app_kit::plainMenuText(QString::fromStdString(snippet.title()));
}

SnippetsMenu::SnippetsMenu(Services services)
    : services_(std::move(services)), menu_(std::make_unique<QMenu>(QStringLiteral("Snippets"))),
      self_(std::make_shared<SnippetsMenu*>(this)) {
  menu_->setToolTipsVisible(true);  // each item's tip is its whole text
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) { frontChanged(window); });
  frontChanged(QGuiApplication::focusWindow());
  // The generation is still 0 when frontChanged() returned early, with no window or a popup in
  // focus. Without this the menu would start out empty and follow nothing.
  if (generation_ == 0) track();
}

SnippetsMenu::~SnippetsMenu() { *self_ = nullptr; }

void SnippetsMenu::frontChanged(QWindow* window) {
  // No window (the app went to the background) and popups (the menu itself
  // among them) leave the terminal in front as it was.
  if (window == nullptr || window->type() == Qt::Popup || window->type() == Qt::ToolTip) return;
  // A window that is not a terminal window gives null here, which empties front_ and so disables
  // the snippet items.
  auto model = services_.windowModel ? services_.windowModel(window) : nullptr;
  front_ = model;
  track();
}

session::TerminalHandle* SnippetsMenu::frontTerminal() const {
  auto model = front_.lock();
  if (!model || model->showsHosts() || model->tabs().empty()) return nullptr;
  desks::WindowTab* desk = model->selectedDesk();
  return desk != nullptr ? desk->focusedHandle() : nullptr;
}

void SnippetsMenu::track() {
  const int generation = ++generation_;
  // Passes already posted carry an older generation and stop at the check below, so dropping the
  // old subscriptions loses nothing: rebuild() reads the current state.
  watches_.clear();
  rebuild();
  // The first change to anything read posts one rebuild; the rest of the
  // burst finds it posted.
  auto posted = std::make_shared<bool>(false);
  auto onChange = [self = std::weak_ptr(self_), queue = services_.queue, generation, posted] {
    if (std::exchange(*posted, true)) return;
    queue->post([self, generation] {
      auto menu = self.lock();
      if (!menu || *menu == nullptr || (*menu)->generation_ != generation) return;
      (*menu)->track();
    });
  };
  auto watch = [&](base::Observable& observable) { watches_.push_back(observable.subscribe(onChange)); };
  watch(services_.snippets);
  watch(services_.connect.observe(connect::ConnectField::kBook));
  watch(services_.connect.observe(connect::ConnectField::kConfigHosts));
  if (auto model = front_.lock()) {
    watch(*model);
    // The selected desk is watched besides its window because the focused handle is read from the
    // desk.
    if (desks::WindowTab* desk = model->selectedDesk()) watch(*desk);
  }
  if (session::TerminalHandle* terminal = frontTerminal()) watch(*terminal);
}

void SnippetsMenu::rebuild() {
  ++rebuilds_;
  menu_->clear();
  session::TerminalHandle* terminal = frontTerminal();
  const auto list = connect::snippetsFor(services_.snippets, terminal, services_.connect);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const snippets::Snippet& snippet = list[i];
    auto* item = new QAction(menuTitle(snippet), menu_.get());
    // The digit keys have consecutive codes: index 0 gets Ctrl+Alt+1 and index 8 gets Ctrl+Alt+9.
    if (i < kKeyedItems)
      item->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_1 + static_cast<int>(i))));
    item->setShortcutContext(Qt::WindowShortcut);
    item->setToolTip(QString::fromStdString(snippet.text));
    item->setData(QString::fromStdString(snippet.id.text()));
    item->setEnabled(terminal != nullptr);
    connect(item, &QAction::triggered, this, [this, id = snippet.id] { run(id); });
    menu_->addAction(item);
  }
  if (!list.empty()) menu_->addSeparator();
  QAction* edit = menu_->addAction(QStringLiteral("Edit Snippets…"));
  connect(edit, &QAction::triggered, this, [this] {
    if (services_.showLibrary) services_.showLibrary();
  });
}

void SnippetsMenu::run(const hosts::Uuid& id) {
  const snippets::Snippet* snippet = services_.snippets.book().snippet(id);
  if (snippet == nullptr) return;  // left the book since the menu was filled
  session::TerminalHandle* terminal = frontTerminal();
  if (terminal == nullptr) return;
  services_.session->write(snippet->text, true, terminal->id());
  // Return goes as a write of its own, not marked as a paste: a shell that brackets pastes takes a
  // pasted Return as text and would not run the line.
  if (snippet->pressReturn) services_.session->write("\r", false, terminal->id());
}

}  // namespace norvo::app_snippets
