#include "platform/own_password.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace norvo::platform {
namespace {

std::string ownUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

// Answers the password prompt alone; PAM frees what it is handed.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* password = static_cast<const std::string*>(data);
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answers[i].resp = ::strdup(password->c_str());
        break;
      case PAM_TEXT_INFO:
      case PAM_ERROR_MSG:
        break;
      default:  // a question other than the password: nobody to answer it
        for (int j = 0; j < i; ++j) std::free(answers[j].resp);
        std::free(answers);
        return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// The user's entry of /etc/shadow, when this process may read it.
std::optional<std::string> shadowField(const std::string& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  spwd entry {};
  spwd* found = nullptr;
  if (::getspnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(found->sp_pwdp != nullptr ? found->sp_pwdp : "");
}

}  // namespace

bool passwordFieldCanBeChecked(std::string_view field) {
  return !field.empty() && !field.starts_with('!') && !field.starts_with('*');
}

bool ownPasswordCanBeChecked() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return true;
  const std::string field = found->pw_passwd != nullptr ? found->pw_passwd : "";
  // "x": the password is in the shadow file, which only some may read.
  if (field != "x") return passwordFieldCanBeChecked(field);
  const auto shadow = shadowField(found->pw_name);
  return !shadow || passwordFieldCanBeChecked(*shadow);
}

base::Status checkOwnPassword(const std::string& password) {
  if (password.empty()) return base::fail("no password was given");
  const std::string user = ownUserName();
  if (user.empty()) return base::fail("this process's user has no name");
  pam_conv conversation{converse, const_cast<std::string*>(&password)};
  pam_handle_t* handle = nullptr;
  int status = ::pam_start(kPamService, user.c_str(), &conversation, &handle);
  if (status == PAM_SUCCESS) status = ::pam_authenticate(handle, PAM_SILENT);
  const std::string why = handle != nullptr ? ::pam_strerror(handle, status) : "PAM could not start";
  ::pam_end(handle, status);
  if (status != PAM_SUCCESS) return base::fail("the password was not accepted: " + why);
  return {};
}

}  // namespace norvo::platform
