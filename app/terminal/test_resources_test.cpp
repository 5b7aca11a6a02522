// The resource folder of build/share for this folder's test program.
#include "terminalkit/testing/resource_folder.h"
