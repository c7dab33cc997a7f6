#include "run/run_control.h"

int main(int argc, char** argv) { return tav::tavindex_main(argc, argv); }
