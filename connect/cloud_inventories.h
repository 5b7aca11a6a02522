// The least model of the cloud accounts that the connect model needs: it
// deletes an account's credentials from this device's secret store. The
// listing of accounts, their status and the HTTP clients come later; the
// transport is only carried for them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/date.h"

#include "cloud/credentials.h"
#include "cloud/transport.h"
#include "hosts/uuid.h"
#include "platform/secret_store.h"

namespace norvo::connect {

class ConnectModel;

using cloud::HTTPTransport;
using cloud::kCloudCredentialService;

class CloudInventories {
 public:
  // Where an account's listing stands.
  struct Status {
    bool listing = false;
    std::optional<hosts::Date> listed;
    std::optional<hosts::Date> tried;
    std::optional<std::string> error;
  };

  // `connect` is held without ownership; the model outlives this one.
  CloudInventories(ConnectModel& connect, std::shared_ptr<platform::SecretStore> store,
                   std::shared_ptr<HTTPTransport> transport)
      : connect_(connect), store_(std::move(store)), transport_(std::move(transport)) {}

  // Deletes the account's credentials on this device; a failure is only logged.
  void removeCredentials(const hosts::Uuid& inventory);

  ConnectModel& connect() { return connect_; }

  // The status of each account by id; empty until the cloud clients list.
  const std::map<hosts::Uuid, Status>& status() const { return status_; }
  // Starts the listings that are due and gives their accounts; none is
  // started until the cloud clients exist.
  std::vector<hosts::Uuid> dueForListing() { return {}; }

 private:
  ConnectModel& connect_;
  std::shared_ptr<platform::SecretStore> store_;
  std::shared_ptr<HTTPTransport> transport_;
  std::map<hosts::Uuid, Status> status_;
};

}  // namespace norvo::connect
