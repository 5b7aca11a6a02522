/*
 * Copies a keeper's greeting field by field into the link's report, leaving the screen drawing
 * unset.
 */
#include "engine/termhost/link.h"

namespace norvo::termhost {

LinkInfo keeperInfo(const keeper::Hello& hello) {
  return LinkInfo{
      .pid = hello.pid,
      .columns = hello.columns,
      .rows = hello.rows,
      .meta = hello.meta,
      .exited = hello.exited,
      .push = hello.push,
      .screen = {},
  };
}

}  // namespace norvo::termhost
