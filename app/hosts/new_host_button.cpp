/*
 * Builds the split button that adds a host, and the menu of other ways behind its chevron. The
 * left part runs the caller's callback at once; the right part makes the menu on first use and
 * opens it below itself. Menu entries report through one `choose` callback with a HostSource that
 * tells them apart, except New Group, which has a callback of its own.
 */
#include "app/hosts/new_host_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "hosts/cloud.h"
#include "kit/palette.h"

namespace norvo::app_hosts {

namespace {

// The split button's right part: the primary button's fill with a chevron
// in its text colour.
class ChevronButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // The base class paints first, so the chevron lands on top of the fill. The colour is looked up
  // at every paint, so a changed palette shows at the next one.
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF mark(QPointF(width() / 2.0 - 6, height() / 2.0 - 6), QSizeF(12, 12));
    app_kit::drawSymbol(painter, mark, "chevron.down", app_kit::resolved(kit::palette().onAccent));
  }
};

}  // namespace

HostSourceMenu::HostSourceMenu(std::function<void()> newGroup,
                               std::function<void(const connect::HostSource&)> choose, QWidget* parent)
    : QMenu(parent) {
  setObjectName(QStringLiteral("hosts.sourceMenu"));
  addAction(app_kit::symbolIcon("square.grid.2x2"), QStringLiteral("New Group"), this, std::move(newGroup));
  addAction(app_kit::symbolIcon("square.and.arrow.down"), QStringLiteral("Import from SSH Config\u2026"), this,
            [choose] { choose(connect::HostSource{connect::HostSource::Kind::kImportConfig, {}, std::nullopt}); });
  addSeparator();
  // Each entry's lambda holds its own copy of `choose` and its provider, as it runs long after
  // this constructor has returned.
  for (hosts::CloudProvider provider : hosts::allCloudProviders()) {
    addAction(app_kit::symbolIcon("cloud"), QString::fromUtf8(hosts::title(provider)) + QStringLiteral("\u2026"),
              this, [choose, provider] {
                choose(connect::HostSource{connect::HostSource::Kind::kCloud, provider, std::nullopt});
              });
  }
}

// newGroup and choose are kept as members because the menu is built later; newHost is needed only
// for the connection below.
NewHostButton::NewHostButton(double height, std::function<void()> newHost, std::function<void()> newGroup,
                             std::function<void(const connect::HostSource&)> choose, QWidget* parent)
    : QWidget(parent), newGroup_(std::move(newGroup)), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("hosts.newHost"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  newHost_ = new QPushButton(app_kit::symbolIcon("plus"), QStringLiteral("New Host"), this);
  newHost_->setObjectName(QStringLiteral("hosts.new"));
  app_kit::NVButtonStyle::apply(newHost_, app_kit::NVButtonStyle::Kind::kPrimary, height);
  connect(newHost_, &QPushButton::clicked, this, std::move(newHost));
  more_ = new ChevronButton(this);
  more_->setObjectName(QStringLiteral("hosts.addMenu"));
  more_->setAccessibleName(QStringLiteral("More Ways to Add Hosts"));
  app_kit::NVButtonStyle::apply(more_, app_kit::NVButtonStyle::Kind::kPrimary, height);
  more_->setFixedSize(static_cast<int>(height - 6), static_cast<int>(height));
  // Opened by hand rather than as the button's own menu, which would add
  // the style's indicator beside the chevron. Its right edge under the
  // chevron's: the button sits at the page's right end.
  connect(more_, &QPushButton::clicked, this, [this] {
    // A chevron 34 wide and a menu 200 wide give x = 34 - 200 = -166, so the right edges meet.
    HostSourceMenu* shown = menu();
    shown->popup(more_->mapToGlobal(QPoint(more_->width() - shown->sizeHint().width(), more_->height())));
  });
  row->addWidget(newHost_, 0, Qt::AlignVCenter);
  row->addWidget(more_, 0, Qt::AlignVCenter);
}

HostSourceMenu* NewHostButton::menu() {
  // Built once and then reused; the chevron button is its parent and deletes it.
  if (menu_ == nullptr) menu_ = new HostSourceMenu(newGroup_, choose_, more_);
  return menu_;
}

}  // namespace norvo::app_hosts

#include "moc_new_host_button.cpp"
