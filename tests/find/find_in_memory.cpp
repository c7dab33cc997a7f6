#include "find/find_in_memory.h"

namespace tav::test {

FindInMemory::FindInMemory() {
  env.set("TAVDIR", "C:\\BBS");
  env.set("TAVDRIVE_C", "/c");
}

void FindInMemory::put(const std::string& relative, const std::string& bytes,
                       std::int64_t mtime_seconds) {
  host.disk->put(path(relative), bytes, mtime_seconds);
}

FindOutcome FindInMemory::find(const std::vector<std::string>& args, ShownAs out_shown,
                               ShownAs err_shown,
                               const std::function<void(int attempt)>& on_pause) const {
  FindOutcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  FindStreams streams(out, err);
  streams.out_shown = out_shown;
  streams.err_shown = err_shown;
  streams.pause = [&](int attempt) {
    ++outcome.pauses;
    if (on_pause) {
      on_pause(attempt);
    }
  };
  outcome.exit = run_tavfind(args, env, host.fs(), streams);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

}  // namespace tav::test
