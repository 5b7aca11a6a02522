// Uploads of files the user picked in the file importer: one Upload per
// file into the pane's shown folder, as a transfer of its own, and the
// folder listed again when a transfer ends while the pane still shows it.
// The picked files are the user's own and stay where they are: nothing is
// copied before it is sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// Nothing while no host is open or no folder is shown. Gives the transfers started.
std::vector<std::shared_ptr<session::FileTransfer>> uploadPicked(FilesModel& model,
                                                                 const std::vector<std::string>& localPaths);

}  // namespace norvo::filebrowser
