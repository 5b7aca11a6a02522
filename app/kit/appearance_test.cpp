/*
 * Checks that Appearance follows a desktop portal, on a session bus of its own. The integration
 * test runs the portal test again as a child under dbus-run-session, with an environment variable
 * that lifts its skip. In the child, a fake portal and the Appearance share one process and event
 * loop but use separate bus connections, so waiting must keep the loop running for either side to
 * answer.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/kit/child_test.h"

// A desktop portal's settings interface answering one colour scheme, nested
// in two variants as the portal's Read answers it.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 1;

 public slots:
  // The inner variant carries the number and the outer is the reply's own, so the reader must
  // unwrap more than once.
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme") return QDBusVariant(QVariant());
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  }
};

namespace norvo::app_kit {
namespace {

const QString kPath = "/org/freedesktop/portal/desktop";

// Must go out on the connection that owns the portal's name, as Appearance listens to that service
// only.
void sendSchemeChange(QDBusConnection& bus, uint scheme) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, "org.freedesktop.portal.Settings", "SettingChanged");
  signal << QString("org.freedesktop.appearance") << QString("color-scheme")
         << QVariant::fromValue(QDBusVariant(scheme));
  bus.send(signal);
}

// Runs on a private session bus: started by the test below under dbus-run-session.
TEST(AppearanceOnAPortal, FollowsTheColourSchemeWhenTheSettingSaysSystem) {
  if (std::getenv("NORVO_PORTAL_CHILD") == nullptr) {
    GTEST_SKIP() << "runs inside AppearanceIntegration.FollowsTheDesktopPortal";
  }
  QDBusConnection portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
  ASSERT_TRUE(portal.isConnected());
  FakePortalSettings settings;
  ASSERT_TRUE(portal.registerObject(kPath, &settings, QDBusConnection::ExportAllSlots));
  // The name comes after the object, so whoever finds the service can already call it.
  ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));

  Appearance& appearance = Appearance::instance();  // first made here: asks the portal
  appearance.follow("system");
  EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.dark(); }, 20000));

  sendSchemeChange(portal, 2);  // prefers light
  EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.dark(); }, 20000));
  sendSchemeChange(portal, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.dark(); }, 20000));

  // follow applies the setting before it returns, so no wait is needed.
  appearance.follow("light");  // the setting wins over the desktop
  EXPECT_FALSE(appearance.dark());
  appearance.follow("dark");
  // The last scheme known may still be 1 when "system" returns, so light is waited for.
  sendSchemeChange(portal, 0);  // no preference
  appearance.follow("system");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.dark(); }, 20000));
}

TEST(AppearanceIntegration, FollowsTheDesktopPortal) {
  if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) {
    GTEST_SKIP() << "needs dbus-run-session (make deps)";
  }
  testing::expectChildTestPasses("dbus-run-session", {"--"}, "AppearanceOnAPortal.*", {"NORVO_PORTAL_CHILD=1"});
}

}  // namespace
}  // namespace norvo::app_kit

#include "appearance_test.moc"
