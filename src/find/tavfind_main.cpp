#include "find/tavfind.h"

int main(int argc, char** argv) { return tav::tavfind_main(argc, argv); }
