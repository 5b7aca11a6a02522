#include "connect/host_lookup.h"

#include "connect/destination_text.h"

namespace norvo::connect {
namespace {

class BookLookup final : public session::HostLookup {
 public:
  explicit BookLookup(ConnectModel& model) : model_(model) {}

  std::map<std::string, hosts::KeepChoice> keepChoices() const override { return model_.book().keepShells; }
  std::optional<cv1::Destination> parse(std::string_view text) const override { return parseDestination(text); }
  std::optional<hosts::SavedHost> host(const cv1::Destination& destination) const override {
    return model_.host(destination);
  }
  cv1::Destination destination(const hosts::SavedHost& host) const override { return model_.destination(host); }
  std::optional<hosts::SavedHost> savedHost(std::string_view origin,
                                            const std::optional<cv1::Destination>& destination) const override {
    return model_.savedHost(origin, destination);
  }
  kit::TileLook look(const std::optional<cv1::Destination>& destination, const std::optional<hosts::SeenSystem>& facts,
                     std::string_view origin) const override {
    return model_.look(destination, facts, origin);
  }
  base::Observable* changes() override { return &model_.observe(ConnectField::kBook); }

 private:
  ConnectModel& model_;
};

}  // namespace

std::shared_ptr<session::HostLookup> hostLookup(ConnectModel& model) { return std::make_shared<BookLookup>(model); }

std::optional<hosts::SavedHost> thisComputerHost(const hosts::HostBook& book, std::string_view thisMachine) {
  if (thisMachine.empty()) return std::nullopt;
  const std::string me = loginUserOrDefault("");
  const hosts::SavedHost* found = nullptr;
  for (const auto& host : book.hosts) {
    if (host.machine != thisMachine || loginUserOrDefault(host.user) != me || book.teamOf(host) != nullptr) continue;
    if (found != nullptr) return std::nullopt;
    found = &host;
  }
  return found != nullptr ? std::optional(*found) : std::nullopt;
}

}  // namespace norvo::connect
