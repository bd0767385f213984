#include "frontend.h"

int main(int argc, char** argv) { return rirevov_main(argc, argv); }
