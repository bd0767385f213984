#include "frontend.h"

#ifdef _WIN32
#include "platform.h"

// Windows: the command line arrives in UTF-16 and goes on in UTF-8.
int wmain(int argc, wchar_t** argv) {
    return plat_wmain(argc, argv, [](int n, char** args) { return rirevov_main(n, args); });
}
#else
int main(int argc, char** argv) { return rirevov_main(argc, argv); }
#endif
