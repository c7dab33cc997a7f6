#pragma once

#include <memory>

#include "platform/dos_fs.h"
#include "support/go_batch_sink.h"

namespace tav {

// The go batch writer: bat1, bat2, 4go.bat and go.bat in the working directory.
std::unique_ptr<GoBatchSink> make_go_batch(const DosFs& fs);

}  // namespace tav
