// tovrel-keeper: keeps programs on pseudo-terminals for their clients, and
// answers what a client asks about this host.
#include "engine/cmd/tovrel-keeper/command_line.h"

int main(int argc, char** argv) { return norvo::tovrelkeeper::run(argc, argv); }
