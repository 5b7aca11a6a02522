// Added at document end to a page's main frame, in the "norvo-agent" world.
// The page commands of coding agents define globalThis.__norvoAgent here;
// until then the page works without it.
