#include "session/device_name.h"

#include <unistd.h>

#include <utf8proc.h>

#include <climits>

#include "base/private_file.h"
#include "kit/text.h"
#include "platform/defaults.h"

namespace norvo::session {
namespace {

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

std::string trimmed(std::string_view text) { return std::string(kit::trimmed(text)); }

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
    : defaults_(std::move(defaults)), machineInfo_(std::move(machineInfo)) {
  if (defaults_) custom_ = defaults_->getString(kDeviceNameKey).value_or("");
}

std::string cleanDeviceName(std::string_view text) {
  std::string out;
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &c);
    if (used <= 0) {
      out += ' ';  // a stray byte is no character: a space stands for it
      ++at;
      --left;
      continue;
    }
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (control) out += ' ';
    else out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(used));
    at += used;
    left -= used;
  }
  return trimmed(out);
}

std::string DeviceName::name() const {
  if (std::string custom = cleanDeviceName(custom_); !custom.empty()) return custom;
  return machineName();
}

std::string DeviceName::machineName() const {
  if (auto info = base::readFile(machineInfo_); info) {
    if (std::string pretty = trimmed(prettyHostname(*info)); !pretty.empty()) return pretty;
  }
  return hostName();
}

void DeviceName::setCustomName(std::string_view name) {
  const bool changed = custom_ != name;
  custom_ = std::string(name);
  if (defaults_) {
    const std::string clean = cleanDeviceName(name);
    if (clean.empty()) defaults_->remove(kDeviceNameKey);
    else defaults_->setString(kDeviceNameKey, clean);
  }
  const std::string now = this->name();
  for (const Listener& listener : listeners_) listener(now);
  if (changed) notify();
}

}  // namespace norvo::session
