// The browser build's entry: a C interface to vkc_runner, which runs rirevov
// and vkctool whole on an in-memory directory. The page's glue (web/src/tools.js)
// writes files into the room the runner gives for them and arguments into the
// module's memory, runs a tool, and reads back its status, standard output,
// standard error and the files the run wrote. The runner is
// the caller's handle: nothing is kept between calls but what it holds.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vkc_run.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE void* pg_alloc(size_t n) { return std::malloc(n ? n : 1); }
EMSCRIPTEN_KEEPALIVE void pg_free(void* p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE vkc_runner* pg_new() { return new (std::nothrow) vkc_runner; }

// A file of the next run: its name (NUL-terminated) and the room for its n
// bytes, which the caller writes there (they are the file's, without a
// copy); null when memory ran out.
EMSCRIPTEN_KEEPALIVE char* pg_room(vkc_runner* r, const char* name, size_t n) {
    try {
        return r->room(name, n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Runs rirevov (tool 0) or vkctool (tool 1) with argc arguments, each
// NUL-terminated, one after the other in `args`: the exit status, or -1 when
// memory ran out before the tool started or after it ended.
EMSCRIPTEN_KEEPALIVE int pg_run(vkc_runner* r, int tool, int argc, const char* args) {
    try {
        std::vector<std::string> words;
        for (int i = 0; i < argc; ++i) {
            words.emplace_back(args);
            args += words.back().size() + 1;
        }
        return r->run(tool == 0 ? vkc_run_tool::rirevov : vkc_run_tool::vkctool, words);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE const char* pg_out(vkc_runner* r) { return r->out().data(); }
EMSCRIPTEN_KEEPALIVE size_t pg_out_size(vkc_runner* r) { return r->out().size(); }
EMSCRIPTEN_KEEPALIVE const char* pg_err(vkc_runner* r) { return r->err().data(); }
EMSCRIPTEN_KEEPALIVE size_t pg_err_size(vkc_runner* r) { return r->err().size(); }

// The files the last run left: how many, the name of the i-th, the bytes of
// a name (null and size 0 when it holds none), and whether a name holds the
// file put under it, untouched by the run.
EMSCRIPTEN_KEEPALIVE size_t pg_names(vkc_runner* r) { return r->names().size(); }
EMSCRIPTEN_KEEPALIVE const char* pg_name(vkc_runner* r, size_t i) { return r->names()[i].c_str(); }
EMSCRIPTEN_KEEPALIVE const char* pg_file(vkc_runner* r, const char* name) {
    const auto f = r->file(name);
    return f ? f->data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int pg_as_put(vkc_runner* r, const char* name) { return r->as_put(name) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE size_t pg_file_size(vkc_runner* r, const char* name) {
    const auto f = r->file(name);
    return f ? f->size() : 0;
}

}  // extern "C"
