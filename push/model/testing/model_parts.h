// Tests only: the connect model and push device the push model's tests
// build on: this device is "DEV-ME", and the device's secrets are in memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connect/connect_model.h"
#include "platform/defaults.h"
#include "push/push_device.h"

namespace norvo::push::testing {

// A connect model of device "DEV-ME" that holds no keys of its own; `defaults`
// are its user defaults, made when none are given.
inline std::unique_ptr<connect::ConnectModel> connectOfThisDevice(
    std::shared_ptr<platform::MemoryDefaults> defaults = nullptr) {
  if (!defaults) defaults = std::make_shared<platform::MemoryDefaults>();
  defaults->setString("app.deviceID", "DEV-ME");
  connect::ConnectModel::Options c;
  c.defaults = std::move(defaults);
  auto model = std::make_unique<connect::ConnectModel>(std::move(c));
  model->setOwnKeys(connect::OwnKeys{"", "", std::nullopt});
  return model;
}

// "DEV-ME"'s push device on `relay`, which these tests never reach: the
// device never gets a token.
inline std::shared_ptr<PushDevice> deviceOnRelay(const std::string& relay, PushDevice::Clock now = nullptr) {
  auto secrets = PushMemorySecrets::make();
  EXPECT_TRUE(secrets);
  if (!secrets) return nullptr;
  return std::make_shared<PushDevice>(std::make_shared<PushRelay>(relay, RelayTrust{}, "Tovrel"),
                                      std::shared_ptr<PushSecrets>(std::move(*secrets)), "DEV-ME", "production",
                                      std::make_shared<platform::MemoryDefaults>(), std::move(now));
}

}  // namespace norvo::push::testing
