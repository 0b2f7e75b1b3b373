#include "importer.h"

int importerMain(int, char**) { return 1; }
