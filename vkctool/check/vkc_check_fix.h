// The certain fixes of `vkctool check`: gathered from the findings reported,
// applied to a copy of the source's bytes, and then either written over the
// source (--fix: to a temporary file beside it, with the source's
// permissions, renamed into place only when every fix applied) or shown as a
// unified diff (--diff).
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

// The difference between `before` and `after`, which hold the same number of
// lines, as a unified diff of `path` with three lines of context ("" when
// they are equal).
std::string check_unified_diff(std::string_view path, std::string_view before, std::string_view after);

// The whole of a regular file, read through the platform table. Throws
// vkc_failure.
std::string check_read_all(const std::string& path);

// Writes `bytes` over the file at `path` (read as `before`, which must still
// be what it holds): through a temporary file beside it with its
// permissions, renamed into place. Throws vkc_failure; the file is then as
// it was.
void check_replace_source(const std::string& path, std::string_view before, std::string_view bytes);
