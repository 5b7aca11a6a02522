#include "session/device_name.h"

#include <unistd.h>

#include <climits>

#include "base/private_file.h"
#include "platform/defaults.h"

namespace norvo::session {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One shell word: quotes removed, backslash escapes taken (none inside '').
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string prettyHostname(std::string_view machineInfo) {
  std::string found;
  while (!machineInfo.empty()) {
    const auto end = machineInfo.find('\n');
    std::string_view line = machineInfo.substr(0, end);
    machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (line.starts_with(key)) found = unquoted(trimmed(line.substr(key.size())));
  }
  return found;
}

DeviceName::DeviceName(std::shared_ptr<platform::Defaults> defaults, std::string machineInfo)
    : defaults_(std::move(defaults)), machineInfo_(std::move(machineInfo)) {}

std::string DeviceName::name() const {
  if (defaults_) {
    if (auto custom = defaults_->getString(kDeviceNameKey); custom) {
      if (std::string name = trimmed(*custom); !name.empty()) return name;
    }
  }
  if (auto info = base::readFile(machineInfo_); info) {
    if (std::string pretty = trimmed(prettyHostname(*info)); !pretty.empty()) return pretty;
  }
  return hostName();
}

void DeviceName::setCustomName(std::string_view name) {
  if (defaults_) {
    if (name.empty()) defaults_->remove(kDeviceNameKey);
    else defaults_->setString(kDeviceNameKey, name);
  }
  const std::string now = this->name();
  for (const Listener& listener : listeners_) listener(now);
  notify();
}

}  // namespace norvo::session
