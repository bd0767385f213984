// `vkctool lsp`: a Language Server Protocol 3.17 server on standard input
// and output. It keeps the documents the editor opens (full and
// incremental sync), checks each one's text in memory as `vkctool check`
// checks a file (the name rules judged for the document's own path), and
// publishes a diagnostic per root (its first ten consequences as related
// information, the count of the rest in its message), the roots' certain
// fixes as quick fixes, the actions as document symbols and each group as a folding range.
//
// One thread: a check runs only when no message is waiting, and stops as
// soon as one arrives (it is run again once the messages are handled), so
// that a newer change never waits for the check of an older text; once a
// change has waited past a bound (lsp_patience and the last check's time),
// its check runs to its end. Answers are written as they are made.
#pragma once

#include <cstddef>
#include <string_view>

// Where the server's bytes come from and go to.
class lsp_io {
   public:
    virtual ~lsp_io() = default;
    // Waits for bytes: the count read, 0 at the end of input, -1 on failure.
    virtual long read(char* buf, size_t n) = 0;
    // True when bytes are waiting to be read (read would not wait).
    virtual bool waiting() = 0;
    // Writes all of `bytes`; false when the other side is gone.
    virtual bool write(std::string_view bytes) = 0;
};

// Serves until `exit` or the end of input: the exit status (0 after
// `shutdown`, else 1).
int vkc_lsp_serve(lsp_io& io);

// The server on standard input and output.
int vkc_lsp_main();
