#include "index/index_run.h"

namespace tav {

// Placeholder until the index run lands: reports failure so nothing is taken for done.
IndexRunResult build_index(const IndexRunContext&) {
  IndexRunResult result;
  result.failure = "the index run is not built yet";
  return result;
}

}  // namespace tav
