// Pictures for review (`make screenshots`): every question dialog kind, the
// trust dialogs, the connecting view and a log of two attempts.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/connect/connect_log_view.h"
#include "app/connect/connecting_view.h"
#include "app/kit/dialog_view.h"
#include "app/testing/screenshot.h"
#include "connect/trust_dialogs.h"

namespace norvo::app_connect {
namespace cv1 = ::norvo::core::v1;
namespace {

// Draws dialogs and views from fixed sample data and saves each under its own picture name. The
// dialog test edits one Question step by step, so a picture shows the message as it stands at that
// call, and the order of the edits matters. The other test feeds one terminal handle to both the
// connecting view and the log view. Neither test has an expectation of its own about the look.
const connect::DialogNames kNames{"Norvo", "/home/ann", "ann laptop", [] { return true; }};

// The card lives only for this call. Events are processed between show and capture, so that
// pending layout and paint work is done before the picture is taken.
void shoot(kit::DialogContent content, std::string_view name) {
  app_kit::NVDialog card(std::move(content), [] {});
  card.show();
  QApplication::processEvents();
  app_testing::saveScreenshot(card, name);
}

TEST(ConnectScreenshot, Dialogs) {
  // No button is pressed here, so the answer callback has nothing to do.
  auto answer = [](std::uint64_t, const connect::AnswerEditor&) {};
  cv1::Question q;
  q.set_id(1);
  q.set_host("ann@build.example.org");
  q.mutable_host_key()->set_algorithm("ssh-ed25519");
  q.mutable_host_key()->set_fingerprint("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  shoot(*connect::questionDialog(q, {}, answer, kNames), "connect-host-key-new");
  // The algorithm and fingerprint stay as set; the two added names alone make the difference from
  // the picture before.
  q.mutable_host_key()->add_known_as("build");
  q.mutable_host_key()->add_known_as("10.0.0.7");
  shoot(*connect::questionDialog(q, {}, answer, kNames), "connect-host-key-known");
  // From here on the question asks for a secret, still with the id and host set at the top.
  q.mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PASSWORD);
  shoot(*connect::questionDialog(q, {}, answer, kNames), "connect-password");
  q.mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PASSPHRASE);
  q.mutable_secret()->set_prompt("/home/ann/.ssh/id_ed25519");
  shoot(*connect::questionDialog(q, {}, answer, kNames), "connect-passphrase");
  q.mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PROMPT);
  // The same secret message is reused, so the key path from the passphrase picture has to be
  // overwritten here.
  q.mutable_secret()->set_prompt("Verification code: ");
  q.mutable_secret()->set_name("Two-factor login");
  shoot(*connect::questionDialog(q, {}, answer, kNames), "connect-prompt");
  q.mutable_install_key()->set_fingerprint("SHA256:Xq3m1nTn2c1Ykq0bQbQzKq9Zk8XqZfA0m8oVQ3kG3aY");
  // The install question is the one dialog drawn with a filled tile; the others get a default one.
  kit::TileLook tile;
  tile.face = kit::TileFace::ofKind(hosts::HostKind::kLinux);
  tile.colour = hosts::colour(hosts::HostKind::kLinux);
  shoot(*connect::questionDialog(q, tile, answer, kNames), "connect-install-key");
  cv1::HostKeyChanged changed;
  changed.set_host("build.example.org");
  changed.set_fingerprint("SHA256:newnewnewnewnewnewnewnewnewnewnewnewnewnewn");
  changed.set_trusted_fingerprint("SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo");
  shoot(connect::hostKeyChangedDialog(changed, {}, kNames), "connect-host-key-changed");
  shoot(connect::forgetKeyDialog("build.example.org", {}, true), "connect-forget-key");
  shoot(connect::cannotOpenDialog("Router", "This host is reached over SSH."), "connect-cannot-open");
}

TEST(ConnectScreenshot, ConnectingAndLog) {
  cv1::Destination d;
  d.set_host("build.example.org");
  d.set_user("ann");
  auto handle = std::make_shared<session::TerminalHandle>(1, d);
  // The same stage as the last log line below, so that both pictures tell one story.
  handle->setConnectStage(cv1::ConnectProgress::STAGE_LOGIN);
  const auto t0 = session::Clock::now();
  // The first number runs on from 1 to 5, the second is the attempt. Lines of an attempt share one
  // time, t0 or t0 plus five seconds, while the fourth number starts again at 0: 0 and 3012, then
  // 0, 41 and 230.
  handle->setConnectLog({{1, 1, t0, 0, cv1::ConnectProgress::STAGE_REACHING, "Resolving build.example.org"},
                         {2, 1, t0, 3012, cv1::ConnectProgress::STAGE_REACHING, "Could not reach build.example.org: timed out"},
                         {3, 2, t0 + std::chrono::seconds(5), 0, cv1::ConnectProgress::STAGE_REACHING, "Resolving build.example.org"},
                         {4, 2, t0 + std::chrono::seconds(5), 41, cv1::ConnectProgress::STAGE_HOST_KEY, "Checking the host key"},
                         {5, 2, t0 + std::chrono::seconds(5), 230, cv1::ConnectProgress::STAGE_LOGIN, "Logging in as ann"}});
  kit::TileLook look;
  look.face = kit::TileFace::ofKind(hosts::HostKind::kLinux);
  look.colour = hosts::colour(hosts::HostKind::kLinux);
  ConnectingView view(handle, "build", look, std::chrono::milliseconds(0), {});
  view.resize(460, 220);
  view.show();
  // Brings the three bars to their end state, so the picture does not depend on how far an
  // animation got before the capture.
  for (int i = 0; i < 3; ++i) view.track()->bar(i)->finishAnimation();
  QApplication::processEvents();
  app_testing::saveScreenshot(view, "connect-connecting");
  ConnectLogView log(handle, "build", {});
  log.show();
  QApplication::processEvents();
  app_testing::saveScreenshot(log, "connect-log-two-attempts");
}

}  // namespace
}  // namespace norvo::app_connect
