/*
 * Passes the command line through ProgramArguments to tavfind_main, whose result becomes the exit
 * status.
 */
#include "find/tavfind.h"
#include "host/program_arguments.h"

int main(int argc, char** argv) {
  tav::ProgramArguments args(argc, argv);
  return tav::tavfind_main(args.argc(), args.argv());
}
