// What each line of a checked document is to the compile, for `vkctool
// lsp`'s semantic tokens and hover: the configuration block's lines, the
// five lines of each action pass 2 built (from the lines of its reads), and
// the lines it never compiled (dropped groups, trailing lines); within a
// line, the bytes the compile keeps and those it does not (a verb past its
// ten bytes, the bytes of a line that the compile reads as another line).
// Everything is read from what the check recorded as the compile made it
// (vkc_check_facts.h): no rule of the reader or the conversions is applied
// to the text again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_facts.h"
#include "lsp/vkc_lsp_text.h"

// What the last whole check of a document found, besides its findings
// (published as they are made, not kept).
struct lsp_checked {
    check_head head;
    check_tail tail;
    check_facts facts;
    std::string failure;  // the check could not be made: why
};

enum class lsp_role : uint8_t {
    unread,  // never compiled
    list_name,
    bound,  // MinSec, MaxSec, MinChan, MaxChan
    type,
    verb,
    response,
    singular,
    plural,
};

struct lsp_line_role {
    lsp_role role = lsp_role::unread;
    uint8_t field = 0;    // 0-4: its place in the block or the group
    uint32_t action = 0;  // the action (from 1), for the lines of one
    bool compiled = false;
    uint32_t slot = 0;
    uint64_t first_line = 0;  // the action's first line
    // The read the line begins with, for an action whose reads were
    // irregular (null: the line was read whole).
    const check_fact_read* read = nullptr;
};

// The roles of the compile's lines in ascending order, each found from
// where the one before was (a line read as two belongs to the action it
// begins in: the one of its first read).
class lsp_role_cursor {
   public:
    explicit lsp_role_cursor(const lsp_checked& c) : c_(c) {}
    // The role of line `line` (from 1), at or after the line asked before.
    lsp_line_role at(uint64_t line);

   private:
    const lsp_checked& c_;
    size_t run_ = 0;
    uint32_t i_ = 0;
};

// The role of one line (from 1).
lsp_line_role lsp_role_of(const lsp_checked& c, uint64_t line);

// The token legend, as the server advertises it: the standard token types
// and modifiers each role is shown with.
const std::vector<std::string>& lsp_token_types();
const std::vector<std::string>& lsp_token_modifiers();

// The semantic tokens of the compile's lines [from, to) (from 0) in the
// protocol's relative encoding, handed to `each` five numbers a token as
// they are made (a token that spans a lone CR is cut in two there).
void lsp_tokens(const lsp_checked& c, const lsp_text& text, lsp_encoding enc, uint64_t from, uint64_t to,
                const std::function<void(const uint64_t (&token)[5])>& each);

// What line `line` (from 1) becomes: the hover text (Markdown-free plain
// text), or "" for a line past the end.
std::string lsp_hover(const lsp_checked& c, const lsp_text& text, uint64_t line);
