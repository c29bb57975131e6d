// Built only by the layer tests: includes a header of the database module,
// into one target that links that module and one that does not.
#include "db/db.hpp"

int layer_probe() { return 0; }
