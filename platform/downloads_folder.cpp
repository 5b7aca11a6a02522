#include "platform/downloads_folder.h"

#include "platform/app_folders.h"

namespace norvo::platform {

std::string downloadsFolder() { return demoFolder("home").value_or(homeFolder()) + "/Downloads"; }

}  // namespace norvo::platform
