// The Trash of a host. This build does not look for it yet: listings mark
// no Trash, and nothing is trashed.
#include "core/files/host.h"

namespace norvo::files {

base::Result<TrashDirs> Host::trashPlace() { return base::fail("this build does not look for the Trash"); }

std::map<std::string, TrashRecord> Host::trashRecords(const TrashDirs&) { return {}; }

}  // namespace norvo::files
