// vkctool: the companion of rirevov for compiled action files. The program's
// entry; the command line is read by vkc_cli.
#include "vkc_cli.h"

#ifdef _WIN32
#include "platform.h"

// Windows: the command line arrives in UTF-16 and goes on in UTF-8.
int wmain(int argc, wchar_t** argv) { return plat_wmain(argc, argv, vkctool_main); }
#else
int main(int argc, char** argv) { return vkctool_main(argc, argv); }
#endif
