// Added to every frame of a page at document creation, in the page's own
// world. The app reads console calls and uncaught errors from the engine's
// console messages; a rejected promise nobody handles reaches no console
// there, so it is written to the console here.
(() => {
  if (globalThis.__norvoConsole) return;
  globalThis.__norvoConsole = true;
  addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    console.error("Uncaught (in promise) " + (reason && reason.stack ? reason.stack : String(reason)));
  });
})();
