#pragma once

// An exclusive lock on a file, held by an open descriptor: the system drops it
// when the descriptor closes, also when the process is killed, so a lock is never
// left behind by a run that died. The file itself is only a name to lock: it is
// never written, and it stays in place (a run that removed it could let a second
// run lock a new file of the same name while a third still holds the old one).

#include "platform/unique_fd.h"

namespace tav {

enum class LockStatus {
  Taken,   // the lock is ours
  Held,    // another process holds it
  Failed,  // the lock file could not be opened or locked; the reason is given
};

class FileLock {
 public:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace tav
