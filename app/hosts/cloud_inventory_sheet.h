// The sheet that adds a DigitalOcean or AWS account as a cloud inventory,
// edits one or removes one. Saving lists the account first: nothing reaches
// the book or the keyring unless that listing works.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/form_kit.h"
#include "connect/cloud_inventory_form.h"
#include "kit/dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace norvo::app_kit {
class DialogSheet;
}
namespace norvo::connect {
class ConnectModel;
}

namespace norvo::app_hosts {

// A secret's field: its text never shown, no completion offered.
class SecureFormField : public app_kit::FormField {
  Q_OBJECT

 public:
  SecureFormField(const QString& prompt, const QString& identifier, QWidget* parent = nullptr);
};

class CloudInventorySheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  using Done = std::function<void(const std::optional<hosts::CloudInventory>&)>;

  CloudInventorySheet(connect::ConnectModel& model, hosts::CloudProvider provider,
                      std::optional<hosts::CloudInventory> existing, Done done, QWidget* parent);
  ~CloudInventorySheet() override;

  const connect::CloudInventoryForm& form() const { return form_; }
  bool working() const { return working_; }
  const std::string& error() const { return error_; }
  // The fields by their role; those the provider does not ask for are null.
  QLineEdit* tokenField() const { return token_; }
  QLineEdit* keyIDField() const { return keyID_; }
  QLineEdit* secretField() const { return secret_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* userField() const { return user_; }
  QLineEdit* regionsField() const { return regions_; }
  QPushButton* publicButton() const { return public_; }
  QPushButton* privateButton() const { return private_; }
  QLabel* errorLine() const { return errorLine_; }
  QLabel* hostsFooter() const { return hostsFooter_; }
  QPushButton* removeRow() const { return removeRow_; }
  kit::DialogItem& dialog() { return dialog_; }

 private:
  void save();
  void saved(const base::Status& outcome, const hosts::CloudInventory& inventory);
  void askRemove();
  void remove();
  void refresh();
  bool storedHere() const;
  QLineEdit* field(QLineEdit* made, std::string connect::CloudInventoryForm::* member);

  connect::ConnectModel& model_;
  Done done_;
  connect::CloudInventoryForm form_;
  bool working_ = false;
  std::string error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  kit::DialogItem dialog_;
  app_kit::DialogSheet* dialogSheet_ = nullptr;

  QLineEdit* token_ = nullptr;
  QLineEdit* keyID_ = nullptr;
  QLineEdit* secret_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* regions_ = nullptr;
  QPushButton* public_ = nullptr;
  QPushButton* private_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* hostsFooter_ = nullptr;
  QPushButton* removeRow_ = nullptr;
};

}  // namespace norvo::app_hosts
