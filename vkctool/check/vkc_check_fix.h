// The certain fixes of `vkctool check`: gathered from the findings reported,
// applied to the bytes the check read (check_kept), and then either written
// over the source (--fix: to a temporary file beside it, with the source's
// owner, attributes and permissions, renamed into place only when every fix
// applied and the source still holds those bytes) or shown as a unified diff
// (--diff). The source is held once; the fixed text is written as it is made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/vkc_check.h"

// A fix and the finding it mends.
struct check_edit {
    check_fix fix;
    check_code code;
    std::string message;
};

// Keeps the fixes of the findings it is told, and passes everything on to
// `to` (which may be null).
class check_fix_collector final : public check_sink {
   public:
    explicit check_fix_collector(check_sink* to = nullptr) : to_(to) {}
    void begin(const check_head& head) override;
    void finding(const check_finding& f) override;
    void end(const check_tail& tail) override {
        if (to_) to_->end(tail);
    }
    bool stopped() const override { return to_ && to_->stopped(); }

    const std::string& path() const { return path_; }  // the file read
    const std::vector<check_edit>& edits() const { return edits_; }

   private:
    check_sink* to_;
    std::string path_;
    std::vector<check_edit> edits_;
};

// `bytes` with the fixes applied. Throws vkc_failure (fix_not_applied) when
// a fix's range lies outside the bytes or two fixes overlap. Lines count the
// LFs before them, as the compile counts lines; columns count bytes from 1.
std::string check_apply(std::string_view bytes, const std::vector<check_edit>& edits);

// What the fixes change in `before`, as a unified diff of `path` with three
// lines of context ("" when they change nothing). The name is quoted as git
// quotes it ("a b\tc") when it holds a space, a quote, a backslash or a
// control byte, so that patch -p0 and git apply read it whole. Throws as
// check_apply. Only the lines around the fixes are looked at twice.
std::string check_unified_diff(std::string_view path, std::string_view before, const std::vector<check_edit>& edits);

// Writes `kept.bytes` with `edits` applied over the file at `path`, as an
// editor's save does: to a temporary file beside it given the source's
// owner and group, extended attributes and permissions, renamed into place
// once written whole, and only when `path` is still the file kept (the same
// device and inode, one name) and holds exactly the bytes kept: these are
// compared immediately before the rename. Refused (vkc_failure, the file as
// it was): a symbolic link, a file with more than one name (the others would
// keep the old bytes), a file rirevov cannot open (write-protected), an owner
// or attribute that cannot be given to the new file, a source changed since
// it was read.
void check_replace_source(const std::string& path, const check_kept& kept, const std::vector<check_edit>& edits);
