/*
 * Connects the attention tracker to the app by filling its slots with small lambdas that ask the
 * windows or the context afresh at each call, so nothing is cached here.
 */
#include "app/windows/app_attention.h"

#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"

namespace norvo::app_windows {

void fillAttention(attention::Attention& a, MacContext& context, MacWindows& windows) {
  MacContext* ctx = &context;
  MacWindows* set = &windows;
  a.isInView = [set](const session::TerminalHandle& h) { return set->isInView(h); };
  a.whyInView = [set](const session::TerminalHandle& h) { return set->whyInView(h); };
  a.show = [ctx](session::TerminalHandle& h) { ctx->showPane(h); };
  a.handles = [set] { return set->allHandles(); };
  a.rules = [ctx] { return ctx->connect.book().currentPushRules(); };
  // This computer's own entry of the book lists the keepers here.
  a.openKept = [ctx](const std::string& hostRef, const std::string& keeper) {
    // When `hostRef` is the id of this computer's own entry, the host is passed as `nullopt`; any
    // other id goes on unchanged.
    const auto here = ctx->running.thisMacHost();
    ctx->openKept(here && here->id.text() == hostRef ? std::nullopt : std::optional(hostRef), keeper);
  };
  // A local shell is answered first; a remote one takes its window's display name, or its host
  // label when no window holds it.
  a.placeOf = [set](const session::TerminalHandle& h) {
    if (!h.isRemote()) return std::string(kThisComputer);
    if (MacWindowController* c = set->controllerHolding(h)) return c->model().displayName(&h);
    return h.hostLabel();
  };
  a.refreshShells = [ctx] { ctx->running.refresh(); };
}

}  // namespace norvo::app_windows
