#include "gobatch/go_batch.h"

namespace tav {

// Placeholder until the go batch lands.
std::unique_ptr<GoBatchSink> make_go_batch(const DosFs&) { return nullptr; }

}  // namespace tav
