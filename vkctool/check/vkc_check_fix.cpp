#include "check/vkc_check_fix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "check/vkc_check_text.h"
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
    std::string scratch;
    if (f.has_fix) edits_.push_back({f.fix, f.id, std::string(check_told(f, scratch))});
    if (to_) to_->finding(f);
}

namespace {

// A fix's place: the bytes [from, to) become *text. The lines it touches
// (from 0) are first to last, held in [begin, end) with the last's LF.
struct span {
    uint64_t from, to;
    const std::string* text;
    uint64_t first, last;
    uint64_t begin, end;
};

std::string where(const check_fix& f) { return "line " + vkc_num(f.line) + ", column " + vkc_num(f.column); }

// The fixes' places in `bytes`, in order, found in one pass over the lines
// (nothing kept per line). Throws vkc_failure (fix_not_applied) when one
// lies outside its line (its line break excluded) or the bytes, or two
// overlap.
std::vector<span> spans_of(std::string_view bytes, const std::vector<check_edit>& edits) {
    std::vector<uint64_t> wanted;
    for (const check_edit& e : edits) {
        wanted.push_back(e.fix.line);
        wanted.push_back(e.fix.end_line);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Each line wanted: where it begins and where its LF (or the end) is.
    std::vector<std::pair<uint64_t, uint64_t>> lines(wanted.size(), {UINT64_MAX, 0});
    uint64_t line = 1, begin = 0;
    for (size_t k = 0; k < wanted.size();) {
        const void* lf = begin < bytes.size() ? std::memchr(bytes.data() + begin, '\n', bytes.size() - begin) : nullptr;
        const uint64_t end = lf ? static_cast<uint64_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
        for (; k < wanted.size() && wanted[k] <= line; ++k)
            if (wanted[k] == line) lines[k] = {begin, end};
        if (!lf) break;
        begin = end + 1;
        ++line;
    }
    auto at = [&](uint64_t l, uint64_t column, uint64_t* pos, uint64_t* line_end) {
        const size_t k = static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), l) - wanted.begin());
        if (l == 0 || column == 0 || lines[k].first == UINT64_MAX) return false;
        if (column - 1 > lines[k].second - lines[k].first) return false;
        *pos = lines[k].first + column - 1;
        if (line_end) *line_end = lines[k].second;
        return true;
    };
    std::vector<span> spans;
    for (const check_edit& e : edits) {
        span s{0, 0, &e.fix.text, e.fix.line - 1, 0, 0, 0};
        uint64_t from_line_end = 0, to_line_end = 0;
        if (!at(e.fix.line, e.fix.column, &s.from, &from_line_end) ||
            !at(e.fix.end_line, e.fix.end_column, &s.to, &to_line_end) || s.to < s.from)
            throw vkc_failure(vkc_fail::fix_not_applied, where(e.fix));
        s.begin = s.from - (e.fix.column - 1);
        // A range that ends at a line's first byte leaves that line alone.
        const bool to_line_start = s.to > s.from && e.fix.end_column == 1;
        s.last = to_line_start ? e.fix.end_line - 2 : e.fix.end_line - 1;
        s.end = to_line_start ? s.to : std::min<uint64_t>(to_line_end + 1, bytes.size());
        spans.push_back(s);
    }
    std::stable_sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.from < b.from; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].from < spans[i - 1].to) throw vkc_failure(vkc_fail::fix_not_applied, "two fixes overlap");
    return spans;
}

// Hands `put` the fixed bytes, piece by piece, in order.
template <typename Put>
void write_fixed(std::string_view bytes, const std::vector<span>& spans, Put put) {
    uint64_t at = 0;
    for (const span& s : spans) {
        put(bytes.substr(at, s.from - at));
        put(std::string_view(*s.text));
        at = s.to;
    }
    put(bytes.substr(at));
}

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

// The name in a diff's header: as it is, or in double quotes with C's
// escapes (octal for a byte that has none) where it holds a byte that would
// end or split it, as git writes such a name.
std::string diff_name(std::string_view path) {
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= ' ' || b == 0x7f || c == '"' || c == '\\';
    });
    if (plain) return std::string(path);
    std::string q = "\"";
    for (char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const char* esc = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n"
                        : c == '\r' ? "\\r" : c == '\a' ? "\\a" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                        : c == '\v' ? "\\v" : nullptr;
        if (esc) {
            q += esc;
        } else if (b < ' ' || b == 0x7f) {
            q += '\\';
            q += static_cast<char>('0' + (b >> 6));
            q += static_cast<char>('0' + ((b >> 3) & 7));
            q += static_cast<char>('0' + (b & 7));
        } else {
            q += c;
        }
    }
    return q + "\"";
}

// A run of changed lines: `before` lines from line `at` (from 0), become
// `after`.
struct change {
    uint64_t at;
    std::vector<std::string_view> before, after;
    std::string after_bytes;  // what `after` points into
};

// The changes of the spans: the lines each touches, spans on the same or
// adjacent lines together, the lines that stay the same at either end left
// out.
// A deque: `after` points into the bytes of its own change, which must not
// move.
std::deque<change> changes_of(std::string_view bytes, const std::vector<span>& spans) {
    std::deque<change> out;
    for (size_t i = 0; i < spans.size();) {
        size_t j = i + 1;
        while (j < spans.size() && spans[j].first <= spans[j - 1].last + 1) ++j;
        const uint64_t begin = spans[i].begin, end = std::max(spans[j - 1].end, spans[j - 1].to);
        change& c = out.emplace_back();
        c.at = spans[i].first;
        uint64_t at = begin;
        for (size_t k = i; k < j; ++k) {
            c.after_bytes.append(bytes.substr(at, spans[k].from - at)).append(*spans[k].text);
            at = spans[k].to;
        }
        c.after_bytes.append(bytes.substr(at, end - at));
        c.before = lines_of(bytes.substr(begin, end - begin));
        c.after = lines_of(c.after_bytes);
        while (!c.before.empty() && !c.after.empty() && c.before.front() == c.after.front()) {
            c.before.erase(c.before.begin());
            c.after.erase(c.after.begin());
            ++c.at;
        }
        while (!c.before.empty() && !c.after.empty() && c.before.back() == c.after.back()) {
            c.before.pop_back();
            c.after.pop_back();
        }
        if (c.before.empty() && c.after.empty()) out.pop_back();
        i = j;
    }
    return out;
}

// Where line `line` (from 0) begins, given that line `known` begins at
// `known_at`; walks line by line from there, forwards or backwards.
uint64_t line_begin(std::string_view bytes, uint64_t known, uint64_t known_at, uint64_t line) {
    uint64_t at = known_at;
    for (; known < line && at < bytes.size(); ++known) {
        const size_t lf = bytes.find('\n', at);
        at = lf == std::string_view::npos ? bytes.size() : lf + 1;
    }
    for (; known > line && at > 0; --known) {
        const size_t lf = at >= 2 ? bytes.rfind('\n', at - 2) : std::string_view::npos;
        at = lf == std::string_view::npos ? 0 : lf + 1;
    }
    return at;
}

}  // namespace

std::string check_apply(std::string_view bytes, const std::vector<check_edit>& edits) {
    std::string out;
    out.reserve(bytes.size() + 16);
    write_fixed(bytes, spans_of(bytes, edits), [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::string check_unified_diff(std::string_view path, std::string_view before, const std::vector<check_edit>& edits) {
    const std::vector<span> spans = spans_of(before, edits);
    const std::deque<change> changes = changes_of(before, spans);
    if (changes.empty()) return "";
    const std::string name = diff_name(path);
    std::string d = "--- " + name + "\n+++ " + name + "\n";
    auto put = [&](char mark, std::string_view l) {
        d += mark;
        d.append(l);
        if (l.empty() || l.back() != '\n') d += "\n\\ No newline at end of file\n";
    };
    // The unchanged lines [from, to) of `before`, found from a line whose
    // beginning is known, as context.
    uint64_t known = 0, known_at = 0;
    auto context_lines = [&](uint64_t from, uint64_t to) {
        std::vector<std::string_view> v;
        uint64_t at = line_begin(before, known, known_at, from);
        known = from;
        known_at = at;
        for (uint64_t l = from; l < to && at < before.size(); ++l) {
            const size_t lf = before.find('\n', at);
            const uint64_t end = lf == std::string_view::npos ? before.size() : lf + 1;
            v.push_back(before.substr(at, end - at));
            at = end;
        }
        return v;
    };
    constexpr uint64_t context = 3;
    int64_t shift = 0;  // lines the changes so far added
    for (size_t k = 0; k < changes.size();) {
        // A hunk: changes fewer than twice the context apart.
        size_t last = k;
        while (last + 1 < changes.size() &&
               changes[last + 1].at - (changes[last].at + changes[last].before.size()) < 2 * context)
            ++last;
        const uint64_t from = changes[k].at >= context ? changes[k].at - context : 0;
        const uint64_t last_end = changes[last].at + changes[last].before.size();
        std::string body;
        std::swap(body, d);
        uint64_t ca = 0, cb = 0;
        auto same = [&](uint64_t a, uint64_t b) {
            for (std::string_view l : context_lines(a, b)) {
                put(' ', l);
                ++ca;
                ++cb;
            }
        };
        same(from, changes[k].at);
        for (size_t c = k; c <= last; ++c) {
            if (c > k) same(changes[c - 1].at + changes[c - 1].before.size(), changes[c].at);
            for (std::string_view l : changes[c].before) put('-', l);
            for (std::string_view l : changes[c].after) put('+', l);
            ca += changes[c].before.size();
            cb += changes[c].after.size();
        }
        same(last_end, last_end + context);
        std::swap(body, d);
        const uint64_t from_b = static_cast<uint64_t>(static_cast<int64_t>(from) + shift);
        d += "@@ -" + vkc_num(ca ? from + 1 : from) + "," + vkc_num(ca) + " +" + vkc_num(cb ? from_b + 1 : from_b) +
             "," + vkc_num(cb) + " @@\n";
        d += body;
        for (size_t c = k; c <= last; ++c)
            shift += static_cast<int64_t>(changes[c].after.size()) - static_cast<int64_t>(changes[c].before.size());
        k = last + 1;
    }
    return d;
}

namespace {

// True when the file open on fd is `kept.file` and holds exactly
// `kept.bytes`, compared block by block.
bool still_kept(int fd, const check_kept& kept) {
    plat_stat st{};
    if (!plat_fstat(fd, &st) || !plat_same_file(st, kept.file) || st.size != kept.bytes.size()) return false;
    char block[64 * 1024];
    uint64_t at = 0;
    for (;;) {
        const long got = plat_read_at(fd, block, sizeof block, at);
        if (got < 0) throw vkc_errno_failure(vkc_fail::read_error);
        if (got == 0) return at == kept.bytes.size();
        const auto n = static_cast<uint64_t>(got);
        if (n > kept.bytes.size() - at || std::memcmp(block, kept.bytes.data() + at, n) != 0) return false;
        at += n;
    }
}

// The file under `path` by its name: refused when it is a link or has other
// names, or is no longer the file kept.
void check_name(const std::string& path, const check_kept& kept) {
    plat_stat link{};
    if (!plat_exists(path.c_str(), &link)) throw vkc_failure(vkc_fail::changed_while_checked);
    if (link.link) throw vkc_failure(vkc_fail::is_link);
    if (!plat_same_file(link, kept.file)) throw vkc_failure(vkc_fail::changed_while_checked);
    if (link.nlink > 1) throw vkc_failure(vkc_fail::has_links, vkc_num(link.nlink));
}

}  // namespace

void check_replace_source(const std::string& path, const check_kept& kept, const std::vector<check_edit>& edits) {
    const std::vector<span> spans = spans_of(kept.bytes, edits);
    check_name(path, kept);
    if (!kept.writable) throw vkc_failure(vkc_fail::write_protected);
    vkc_replacement temp(path);
    {
        // What an editor's save keeps: the owner and group first (a change
        // of owner clears the set-ID bits), the extended attributes (an
        // access control list among them), then the permissions. The source
        // is not held open past this, as Windows cannot rename over a file
        // that is.
        plat_stat source{};
        plat_file file = vkc_open_read(path, &source);
        if (!plat_same_file(source, kept.file)) throw vkc_failure(vkc_fail::changed_while_checked);
        plat_stat made{};
        if (!plat_fstat(temp.fd(), &made)) throw vkc_errno_failure(vkc_fail::temporary_not_made);
        if ((made.uid != source.uid || made.gid != source.gid) && !plat_fchown(temp.fd(), source.uid, source.gid))
            throw vkc_errno_failure(vkc_fail::owner_not_kept);
        if (!plat_copy_xattrs(file.fd(), temp.fd())) throw vkc_errno_failure(vkc_fail::xattrs_not_kept);
        if (!plat_fchmod(temp.fd(), source.mode)) throw vkc_errno_failure(vkc_fail::mode_not_kept);
    }
    {
        vkc_fd_out out(temp.fd(), vkc_fd_out::positioned);
        // In pieces no larger than the output's buffer, so that no copy of
        // the source is made.
        write_fixed(kept.bytes, spans, [&](std::string_view piece) {
            for (size_t at = 0; at < piece.size(); at += 64 * 1024) out.put(piece.substr(at, 64 * 1024));
        });
        if (!out.flush()) throw vkc_failure(vkc_fail::write_error, std::strerror(out.error()));
    }
    // What the check judged must be what is replaced: a source edited or
    // replaced in the meantime is left alone. Asked last, just before the
    // rename.
    {
        plat_stat st{};
        plat_file file = vkc_open_read(path, &st);
        if (!still_kept(file.fd(), kept)) throw vkc_failure(vkc_fail::changed_while_checked);
    }
    check_name(path, kept);
    if (temp.exchange()) {
        // Swapped: the file displaced, now under the temporary name, is asked
        // once more, so that an edit saved since the question above is put
        // back rather than lost.
        bool same = false;
        {
            plat_stat link{}, st{};
            plat_file file(plat_open(temp.temporary().c_str(), O_RDONLY | O_NONBLOCK, 0));
            same = file.is_open() && plat_exists(temp.temporary().c_str(), &link) && !link.link &&
                   link.nlink <= 1 && plat_fstat(file.fd(), &st) && plat_same_file(st, link) &&
                   still_kept(file.fd(), kept);
        }
        if (same) return;  // the old file goes with the replacement
        if (!temp.exchange()) {
            const std::string left = temp.temporary();
            temp.keep();
            throw vkc_failure(vkc_fail::changed_while_fixed, left);
        }
        throw vkc_failure(vkc_fail::changed_while_checked);
    }
    if (errno != ENOSYS && errno != EINVAL) throw vkc_errno_failure(vkc_fail::not_replaced);
    // No swap on this file system: the rename right after the question.
    if (!temp.commit()) throw vkc_errno_failure(vkc_fail::not_replaced);
}
