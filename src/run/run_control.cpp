#include "run/run_control.h"

namespace tav {

int tavindex_main(int, char**) { return 0; }

}  // namespace tav
