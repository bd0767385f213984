/*
 * Keeps the wording of the dialogue in one table and expands an entry into text on demand. msg_put
 * finds the format by using the identifier as an index, then walks it from left to right, handing
 * literal stretches and converted arguments to the caller's sink as separate pieces. Nothing is
 * assembled here, so a message has no length limit of its own; the console's sink, for one,
 * appends each piece to its output buffer. Numbers go through msg_number, which the console also
 * uses for its progress counter.
 */
#include "messages.h"

namespace {

struct msg_def {
    // Read only by the compile-time order check; lookups go by position in the table.
    msg id;
    const char* format;
};

// In the order of the enumeration.
constexpr msg_def catalogue[] = {
    {msg::version, "rirevov %s\n"},
    {msg::banner, "\nRIREVOV - Action Compiler for VESK 2.00.\n\n"},
    {msg::command_line_error, "Command line error!  "},
    {msg::usage,
     "Syntax:\n\n"
     "RIREVOV <infile> [<outfile>]\n\n"
     "<infile> is the file to compile.  If an extension is not specified, .ACT will\n"
     "         be used.\n"
     "<outfile> is the file to output the compiled information to.  If an extension\n"
     "          is not specified, .VKC "
     "be used.  If <outfile> is not specified, the\n"
     "          base name of <infile> will be used with the extension of .VKC.\n"},
    {msg::name_too_long, "Command line error!  File name too long (at most 255 characters).\n"},
    {msg::begin_compile, "--- BEGIN COMPILE ---\n"},
    {msg::opening_source, "Opening %s..."},
    {msg::cant_open, "ERROR!\nCan't open %s!\n"},
    {msg::opening_output, "Done!\nOpening %s..."},
    {msg::is_source, "ERROR!\n%s is the source file!\n"},
    {msg::making_backup, "WARNING!\nFile already exists!  Making backup..."},
    {msg::cant_back_up, "ERROR!\nCan't back up to %s!\n"},
    {msg::backed_up, "Done!\nBacked up to %s.\nOpening %s..."},
    {msg::pass1, "Done!\n--- PASS 1 ---\n"},
    {msg::getting_config, "Getting configuration information..."},
    {msg::long_name, "WARNING!\nList Name too long - truncated to 30 characters.\n"},
    {msg::continuing_config, "Continuing to get configuration information..."},
    {msg::cant_read_config, "ERROR!\nCan't read configuration information!\n"},
    {msg::config_summary, "Done!\nName: \"%s\"  MinSec: %u  MaxSec = %u\n"},
    {msg::chan_summary, "MinChan: %u  MaxChan: %u\n"},
    {msg::counting, "Counting actions...%5u"},
    {msg::too_many, "...ERROR!\nToo many actions!\n"},
    {msg::writing_config, "...Done!\nWriting configuration information..."},
    {msg::cant_write_config, "ERROR!\nCan't write configuration information!\n"},
    {msg::pass2, "Done!\n--- PASS 2 ---\n"},
    {msg::skipping_config, "Skipping configuration information (not needed on second pass)..."},
    {msg::cant_skip_config, "ERROR!\nCan't skip configuration information!\n"},
    {msg::reading_actions, "Done!\nReading actions...%5u"},
    {msg::cant_read, "...ERROR!\nCan't read %s for action #%u!\n"},
    {msg::cant_write, "ERROR!\nCan't write %s for action #%u!\n"},
    {msg::continuing, "Continuing to compile actions...%5u"},
    {msg::long_verb, "...WARNING!\nVerb \"%s\" is too long.\n"},
    {msg::truncated, "Truncated to 10 characters.\n"},
    {msg::invalid_type, "...WARNING!\nInvalid action type for \"%s\" action!\n"},
    {msg::completed, "...Done!\n--- COMPILE COMPLETED ---\n"},
};

// Lookups index the table without comparing identifiers, so an entry inserted or moved out of step
// would print the wrong message. This check turns that into a failed build.
constexpr bool in_order() {
    for (size_t i = 0; i < sizeof catalogue / sizeof catalogue[0]; ++i)
        if (static_cast<size_t>(catalogue[i].id) != i) return false;
    return true;
}
static_assert(in_order(), "the catalogue lists every message in the order of its identifier");

// The dialogue that may stand before a message proper, longest first.
constexpr std::string_view leads[] = {"...ERROR!\n", "...WARNING!\n", "...Done!\n",
                                      "ERROR!\n",    "WARNING!\n",    "Done!\n"};

}  // namespace

// Digits come out lowest first into a scratch array and are then copied in reverse behind the
// padding. The width is a minimum: 42 in width 5 gives three spaces and "42" (5 bytes), 123456
// gives all 6 digits. No NUL is written; the caller goes by the returned length and must provide
// room for the width or 10 digits, whichever is more.
size_t msg_number(uint32_t value, size_t width, char* out) {
    char digits[10];
    size_t n = 0;
    // The test comes last so that 0 still yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t len = 0;
    for (size_t pad = n; pad < width; ++pad) out[len++] = ' ';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

// There is no range check: the identifier must be one that has an entry in the table.
const char* msg_format(msg id) { return catalogue[static_cast<size_t>(id)].format; }

void msg_put(msg id, const msg_arg* args, size_t n, bool sentence_only, msg_sink sink, void* ctx) {
    std::string_view f = msg_format(id);
    if (sentence_only) {
        // At most one lead and one final line feed are taken off; line feeds inside the text stay.
        // For cant_open, "ERROR!\nCan't open %s!\n" becomes "Can't open %s!".
        for (std::string_view lead : leads) {
            if (f.starts_with(lead)) {
                f.remove_prefix(lead.size());
                break;
            }
        }
        if (f.ends_with('\n')) f.remove_suffix(1);
    }
    size_t used = 0;
    while (!f.empty()) {
        const size_t pct = f.find('%');
        if (pct == std::string_view::npos) {
            sink(ctx, f.data(), f.size());
            return;
        }
        if (pct > 0) sink(ctx, f.data(), pct);
        f.remove_prefix(pct + 1);
        // Arguments are used up in order, one per conversion; when they run out, the number 0
        // stands in.
        const msg_arg& a = used < n ? args[used] : msg_arg(0u);
        ++used;
        if (f.starts_with('s')) {
            if (a.len) sink(ctx, a.text, a.len);
            f.remove_prefix(1);
        } else {
            size_t width = 0;
            if (f.starts_with('5')) {
                width = 5;
                f.remove_prefix(1);
            }
            // Whatever character stands here is dropped unchecked, so formats may use only %s, %u
            // and %5u, and a percent sign cannot be printed literally.
            f.remove_prefix(1);  // the 'u'
            char digits[16];
            sink(ctx, digits, msg_number(a.number, width, digits));
        }
    }
}
