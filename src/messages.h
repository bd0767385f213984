// The catalogue of the compiler's messages: every text the compile prints on
// the console, each under an identifier with its literal format. The console
// prints a message by identifier and arguments, the passes report the same
// identifier and arguments to a watcher, and tools that tell what a compile
// will print format a message from here rather than keeping a copy of it.
//
// A format holds literal text and three kinds of placeholder: %s (a string
// argument, printed whole), %u (a number) and %5u (a number right-aligned in
// five characters, wider when it needs more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

enum class msg : uint8_t {
    // The front end.
    version,
    banner,
    command_line_error,
    usage,
    name_too_long,
    // The setup.
    begin_compile,
    opening_source,
    cant_open,
    opening_output,
    is_source,
    making_backup,
    cant_back_up,
    backed_up,
    // Pass 1.
    pass1,
    getting_config,
    long_name,
    continuing_config,
    cant_read_config,
    config_summary,
    chan_summary,
    counting,
    too_many,
    writing_config,
    cant_write_config,
    pass2,
    skipping_config,
    cant_skip_config,
    // Pass 2.
    reading_actions,
    cant_read,
    cant_write,
    continuing,
    long_verb,
    truncated,
    invalid_type,
    completed,
};

// One argument of a message: a string (pointer and length) or a number.
struct msg_arg {
    msg_arg(uint32_t n) : number(n) {}
    msg_arg(const char* s) : text(s), len(std::strlen(s)) {}
    msg_arg(std::string_view s) : text(s.data()), len(s.size()) {}
    const char* text = nullptr;
    size_t len = 0;
    uint32_t number = 0;
};

// Told of every message a console prints (see console::listen).
class msg_listener {
   public:
    virtual ~msg_listener() = default;
    virtual void said(msg id, const msg_arg* args, size_t n) = 0;
};

// The literal format of a message.
const char* msg_format(msg id);

// Formats `value` right-aligned in `width` characters (wider when it needs
// more) into `out` (at least 10 bytes, or `width`); returns the length.
size_t msg_number(uint32_t value, size_t width, char* out);

// Where formatted text goes, piece by piece.
using msg_sink = void (*)(void* ctx, const char* p, size_t n);

// Formats message `id` with its arguments (as many as its placeholders) into
// `sink`. `sentence_only` leaves out the dialogue around the message proper:
// the "...", "Done!", "ERROR!" or "WARNING!" that completes the line before
// it, and the line end after it ("Can't read verb for action #2!").
void msg_put(msg id, const msg_arg* args, size_t n, bool sentence_only, msg_sink sink, void* ctx);
