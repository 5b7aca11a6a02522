// The "Who May Log In" sheet of one saved host: a warning that names the
// account, the team's members with a switch each, the other tagged lines on
// the host, the keys not offered, a field for a key someone sent, what a
// save changes, and the last failure. The state and what Save sends live in
// connect::LetInSheet; this view draws it again whenever it or the host
// book changes, and runs `appear` each time it is shown.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <memory>
#include <vector>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "connect/let_in_sheet.h"

namespace norvo::connect {
class ConnectModel;
}

namespace norvo::app_hosts {

class LetInSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  LetInSheet(std::shared_ptr<connect::LetInSheet> state, connect::ConnectModel& model, QWidget* parent = nullptr);

  connect::LetInSheet& state() const { return *state_; }
  QLabel* trustLabel() const { return trust_; }
  app_kit::FormField* pastedField() const { return pasted_; }
  QLabel* notAKeyLabel() const { return notAKey_; }
  QLabel* failureLabel() const { return failure_; }
  // The sections drawn now; none while not shown.
  app_kit::FormSection* membersSection() const { return members_; }
  app_kit::FormSection* otherSection() const { return other_; }
  app_kit::FormSection* notOfferedSection() const { return notOffered_; }
  app_kit::FormSection* changesSection() const { return changes_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();
  void drawMembers(const std::vector<hosts::MemberPair>& offered);
  void drawOthers();
  void drawNotOffered();
  void drawChanges();

  std::shared_ptr<connect::LetInSheet> state_;
  QLabel* trust_;
  QWidget* upper_;  // the members, the other lines and the keys not offered
  QWidget* lower_;  // what a save changes
  app_kit::FormSection* members_ = nullptr;
  app_kit::FormSection* other_ = nullptr;
  app_kit::FormSection* notOffered_ = nullptr;
  app_kit::FormSection* changes_ = nullptr;
  QLabel* sentFooter_;
  app_kit::FormField* pasted_;
  QLabel* notAKey_;
  QLabel* failure_;
  base::Observable::Subscription stateWatch_;
  base::Observable::Subscription bookWatch_;
};

}  // namespace norvo::app_hosts
