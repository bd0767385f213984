#include "check/vkc_check_fix.h"

#include <algorithm>

#include "platform.h"
#include "vkc_file.h"
#include "vkc_out.h"
#include "vkc_replace.h"
#include "vkc_text.h"

void check_fix_collector::begin(const check_head& head) {
    path_ = head.path;
    edits_.clear();
    if (to_) to_->begin(head);
}

void check_fix_collector::finding(const check_finding& f) {
    if (f.has_fix) edits_.push_back({f.fix, f.id, f.message});
    if (to_) to_->finding(f);
}

namespace {

// Where each line begins: starts[k] is the offset of line k + 1.
std::vector<uint64_t> line_starts(std::string_view bytes) {
    std::vector<uint64_t> starts{0};
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
        starts.push_back(at + 1);
    return starts;
}

// The offset of (line, column); false when it lies outside its line (its
// line break excluded) or the bytes.
bool offset_of(const std::vector<uint64_t>& starts, std::string_view bytes, uint64_t line, uint64_t column,
               uint64_t* at) {
    if (line == 0 || line > starts.size() || column == 0) return false;
    const uint64_t begin = starts[line - 1];
    const uint64_t end = line < starts.size() ? starts[line] - 1 : bytes.size();
    if (column - 1 > end - begin) return false;
    *at = begin + column - 1;
    return true;
}

std::string where(const check_fix& f) { return "line " + vkc_num(f.line) + ", column " + vkc_num(f.column); }

// Splits into lines, each with its LF where it has one.
std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> v;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t lf = bytes.find('\n', at);
        const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        v.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return v;
}

}  // namespace

std::string check_apply(std::string_view bytes, const std::vector<check_edit>& edits) {
    const std::vector<uint64_t> starts = line_starts(bytes);
    struct span {
        uint64_t from, to;
        const std::string* text;
    };
    std::vector<span> spans;
    for (const check_edit& e : edits) {
        span s{0, 0, &e.fix.text};
        if (!offset_of(starts, bytes, e.fix.line, e.fix.column, &s.from) ||
            !offset_of(starts, bytes, e.fix.end_line, e.fix.end_column, &s.to) || s.to < s.from)
            throw vkc_failure(vkc_fail::fix_not_applied, where(e.fix));
        spans.push_back(s);
    }
    std::stable_sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.from < b.from; });
    std::string out;
    out.reserve(bytes.size() + 16);
    uint64_t at = 0;
    for (const span& s : spans) {
        if (s.from < at) throw vkc_failure(vkc_fail::fix_not_applied, "two fixes overlap");
        out.append(bytes.substr(at, s.from - at)).append(*s.text);
        at = s.to;
    }
    out.append(bytes.substr(at));
    return out;
}

std::string check_unified_diff(std::string_view path, std::string_view before, std::string_view after) {
    const std::vector<std::string_view> a = lines_of(before), b = lines_of(after);
    const size_t n = std::max(a.size(), b.size());
    auto line = [](const std::vector<std::string_view>& v, size_t i) {
        return i < v.size() ? v[i] : std::string_view();
    };
    std::vector<size_t> changed;
    for (size_t i = 0; i < n; ++i)
        if (line(a, i) != line(b, i)) changed.push_back(i);
    if (changed.empty()) return "";
    std::string d = "--- " + std::string(path) + "\n+++ " + std::string(path) + "\n";
    auto put = [&](char mark, std::string_view l) {
        d += mark;
        d.append(l);
        if (l.empty() || l.back() != '\n') d += "\n\\ No newline at end of file\n";
    };
    constexpr size_t context = 3;
    for (size_t k = 0; k < changed.size();) {
        // A hunk: changes no more than twice the context apart.
        size_t last = k;
        while (last + 1 < changed.size() && changed[last + 1] - changed[last] <= 2 * context) ++last;
        const size_t from = changed[k] >= context ? changed[k] - context : 0;
        const size_t to = std::min(n, changed[last] + context + 1);
        auto count = [&](const std::vector<std::string_view>& v) {
            return std::min(to, v.size()) > from ? std::min(to, v.size()) - from : 0;
        };
        const size_t ca = count(a), cb = count(b);
        d += "@@ -" + vkc_num(ca ? from + 1 : from) + "," + vkc_num(ca) + " +" + vkc_num(cb ? from + 1 : from) +
             "," + vkc_num(cb) + " @@\n";
        for (size_t i = from; i < to;) {
            if (line(a, i) == line(b, i)) {
                put(' ', a[i]);
                ++i;
                continue;
            }
            size_t j = i;
            while (j < to && line(a, j) != line(b, j)) ++j;
            for (size_t x = i; x < j; ++x)
                if (x < a.size()) put('-', a[x]);
            for (size_t x = i; x < j; ++x)
                if (x < b.size()) put('+', b[x]);
            i = j;
        }
        k = last + 1;
    }
    return d;
}

std::string check_read_all(const std::string& path) {
    vkc_file_bytes file(path);
    std::string bytes(file.size(), '\0');
    if (!bytes.empty()) file.read(bytes.data(), bytes.size(), 0);
    return bytes;
}

void check_replace_source(const std::string& path, std::string_view before, std::string_view bytes) {
    plat_stat link{};
    if (plat_exists(path.c_str(), &link) && link.link) throw vkc_failure(vkc_fail::is_link);
    // Its permissions; it is not held open, as Windows cannot rename over a
    // file that is.
    plat_stat st{};
    vkc_open_read(path, &st);
    vkc_replacement temp(path);
    if (!plat_fchmod(temp.fd(), st.mode)) throw vkc_failure(vkc_fail::mode_not_kept);
    {
        vkc_fd_out out(temp.fd(), vkc_fd_out::positioned);
        out.put(bytes);
        if (!out.flush()) throw vkc_failure(vkc_fail::write_error);
    }
    // What the check judged must be what is replaced: a source edited in
    // the meantime is left alone.
    if (check_read_all(path) != before) throw vkc_failure(vkc_fail::changed_while_checked);
    if (!temp.commit()) throw vkc_errno_failure(vkc_fail::not_replaced);
}
