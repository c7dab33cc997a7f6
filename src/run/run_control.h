#pragma once

namespace tav {

// The whole program: returns the process exit code.
int tavindex_main(int argc, char** argv);

}  // namespace tav
