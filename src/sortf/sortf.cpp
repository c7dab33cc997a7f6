#include "sortf/sortf.h"

namespace tav {

int sortf_main(int, char**) { return 2; }

}  // namespace tav
