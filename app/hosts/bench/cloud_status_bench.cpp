// Twenty cloud groups' status lines and Refresh buttons built and painted
// offscreen, each reading whether its credentials are here from a GNOME
// Keyring on a private bus (one Secret Service round trip per view), beside
// an empty 60 Hz frame's budget of 16.7 ms measured in the same run.
//
// Goal: the twenty groups within one frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "app/hosts/cloud_status_views.h"
#include "connect/connect_model.h"
#include "platform/main_queue.h"
#include "platform/testing/keyring_session.h"

namespace {

using namespace norvo;

constexpr int kGroups = 20;

struct Book {
  std::shared_ptr<cloud::CloudCredentialStore> store;
  std::unique_ptr<connect::ConnectModel> model;
  std::vector<hosts::CloudInventory> clouds;

  Book() {
    auto& keyring = platform::testing::KeyringSession::shared();
    if (!keyring.running()) return;
    auto secrets = platform::makeSecretServiceStore();
    if (!secrets) return;
    store = std::make_shared<cloud::CloudKeychain>(std::shared_ptr<platform::SecretStore>(std::move(*secrets)));
    connect::ConnectModel::Options options;
    options.cloudStore = store;
    options.cloudHooks.queue = std::make_shared<platform::ManualMainQueue>();
    model = std::make_unique<connect::ConnectModel>(std::move(options));
    hosts::HostBook book;
    const hosts::Date now = hosts::Date::now();
    for (int i = 0; i < kGroups; ++i) {
      hosts::CloudInventory c;
      c.id = hosts::Uuid::random();
      c.groupID = hosts::Uuid::random();
      c.provider = i % 2 == 0 ? hosts::CloudProvider::kDigitalOcean : hosts::CloudProvider::kAws;
      c.name = "Account " + std::to_string(i);
      book.groups.push_back({c.groupID, c.name, hosts::TileColour::ofHue(200), "", now, now});
      book.clouds.push_back(c);
      // Most accounts have their credentials here and were listed; a few not.
      if (i % 5 != 4) (void)store->save(cloud::CloudCredentials::token("dop_v1_" + std::to_string(i)), c.id, false);
      model->clouds().setStatus(c.id, {false, hosts::Date{now.seconds - 90.0 * i}, hosts::Date{now.seconds - 90.0 * i},
                                       std::nullopt});
    }
    model->replaceBook(book);
    clouds = book.clouds;
  }
};

void BM_TwentyCloudGroupsLinesAndButtons(benchmark::State& state) {
  Book book;
  if (!book.model) {
    state.SkipWithError("no GNOME Keyring on a private bus");
    return;
  }
  QImage frame(700, 1400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QWidget page;
    page.resize(700, 1400);
    auto* column = new QVBoxLayout(&page);
    for (const auto& c : book.clouds) {
      column->addWidget(new app_hosts::CloudRefreshButton(book.model->clouds(), c, &page));
      column->addWidget(new app_hosts::CloudStatusLine(book.model->clouds(), c, &page));
    }
    page.show();
    QApplication::processEvents();
    frame.fill(Qt::transparent);
    page.render(&frame);
  }
}
BENCHMARK(BM_TwentyCloudGroupsLinesAndButtons)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
