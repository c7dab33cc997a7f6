/*
 * Passes the arguments through ProgramArguments to tavindex_main, whose result becomes the exit
 * code.
 */
#include "host/program_arguments.h"
#include "run/run_control.h"

int main(int argc, char** argv) {
  tav::ProgramArguments args(argc, argv);
  return tav::tavindex_main(args.argc(), args.argv());
}
