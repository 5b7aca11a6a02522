#include "engine/keeper/description_writer.h"

namespace norvo::keeper {

void DescriptionWriter::post(Description d) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  pending_ = std::move(d);
}

void DescriptionWriter::flush() {
  std::lock_guard file(fileMu_);
  std::optional<Description> d;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    d = std::exchange(pending_, std::nullopt);
  }
  if (d) writeDescription(path_, *d);
}

void DescriptionWriter::close() {
  std::lock_guard file(fileMu_);
  std::lock_guard lock(mu_);
  closed_ = true;
  pending_.reset();
}

}  // namespace norvo::keeper
