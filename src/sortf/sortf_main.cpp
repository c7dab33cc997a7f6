#include "sortf/sortf.h"

int main(int argc, char** argv) { return tav::sortf_main(argc, argv); }
