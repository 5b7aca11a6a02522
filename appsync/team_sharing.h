// The team operations the views call (connect::TeamSharing), over AppSync,
// its sync driver and the account's store on the sync service: the share of a group as the
// service holds it, naming and removing people, each person's permission,
// invitation links, and opening a link someone sent.
//
// The service calls block, so they run on a thread of their own and answer
// on the main queue; an answer that comes after this object is gone is
// dropped.
#pragma once

#include <memory>
#include <string>

#include "appsync/app_sync.h"
#include "connect/team_invite.h"
#include "platform/main_queue.h"
#include "sync/clouddb/service_account.h"

namespace norvo::appsync {

class DriverTeamSharing final : public connect::TeamSharing {
 public:
  // `sync` outlives this; `account` is the store the driver's container comes from.
  DriverTeamSharing(AppSync& sync, std::shared_ptr<clouddb::ServiceAccountStore> account,
                    std::shared_ptr<platform::MainQueue> queue);

  void existingShare(const hosts::Uuid& group, std::function<void(std::optional<connect::PreparedShare>)> done) override;
  void share(const hosts::HostGroup& group, Done<connect::PreparedShare> done) override;
  void invite(const connect::PreparedShare& share, const std::string& contact, bool canChange,
              Done<Invited> done) override;
  void setPermission(const connect::PreparedShare& share, const connect::SharePerson& person, bool canChange,
                     Done<connect::PreparedShare> done) override;
  void remove(const connect::PreparedShare& share, const connect::SharePerson& person,
              Done<connect::PreparedShare> done) override;
  void stopSharing(const hosts::Uuid& group) override;
  void leave(const hosts::Uuid& group, std::function<void(std::optional<std::string>)> done) override;
  void openInvitation(const std::string& link, Done<connect::InvitationOffer> done) override;
  std::optional<std::string> acceptFailure() const override { return sync_.acceptFailure(); }
  void setAcceptFailure(std::optional<std::string> failure) override { sync_.setAcceptFailure(std::move(failure)); }

  // The people of a share record as the dialog shows them, the owner first.
  static connect::PreparedShare preparedOf(const hosts::Uuid& group, const clouddb::Record& share);

 private:
  using Edit = std::function<void(clouddb::Share&)>;
  // Reads the group's share, applies `edit` and saves it.
  void editShare(const hosts::Uuid& group, Edit edit, Done<connect::PreparedShare> done);
  // Runs `work` on a thread and hands its result to `done` on the main queue.
  template <class T>
  void offMain(std::function<T()> work, std::function<void(T)> done);
  std::shared_ptr<clouddb::CloudContainer> container() const;

  AppSync& sync_;
  std::shared_ptr<clouddb::ServiceAccountStore> account_;
  std::shared_ptr<platform::MainQueue> queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> told_;  // the accept failure last told to observers
  base::Observable::Subscription syncWatch_;
};

}  // namespace norvo::appsync
