#include "host/program_arguments.h"
#include "sortf/sortf.h"

int main(int argc, char** argv) {
  tav::ProgramArguments args(argc, argv);
  return tav::sortf_main(args.argc(), args.argv());
}
