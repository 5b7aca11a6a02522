// `list` and `builds`: this host's keepers and keeper builds, as JSON.
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/hostboot/hostboot.h"
#include "engine/host/hostkeeper/hostkeeper.h"

namespace norvo::tovrelkeeper {

int listCommand() {
  auto folder = keepersFolder();
  hostkeeper::ListAnswer answer;
  if (folder) {
    answer = hostkeeper::listFolder(*folder);
  } else {
    answer.boot = hostboot::id();
    answer.error = folder.error().text();
  }
  writeAnswer(hostkeeper::toJson(answer));
  return 0;
}

int buildsCommand() {
  auto folder = keepersFolder();
  if (!folder) {
    writeAnswer(hostkeeper::toJson(hostkeeper::BuildsAnswer{{}, folder.error().text()}));
    return 1;
  }
  writeAnswer(hostkeeper::toJson(hostkeeper::buildsInUse(*folder)));
  return 0;
}

}  // namespace norvo::tovrelkeeper
