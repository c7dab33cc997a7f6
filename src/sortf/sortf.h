#pragma once

namespace tav {

// The sort utility: returns the process exit code.
int sortf_main(int argc, char** argv);

}  // namespace tav
