#include "compiled/vkc_scan.h"

#include <algorithm>
#include <cstring>

#include "vkc_text.h"

namespace {

constexpr const char* text_names[3] = {"response", "singular", "plural"};
constexpr const char* length_names[3] = {"ResponseLength", "SingularLength", "PluralLength"};

// "slot 3" or "slots 3-7".
std::string slot_range(uint64_t first, uint64_t count) {
    if (count == 1) return "slot " + vkc_num(first);
    return "slots " + vkc_num(first) + "-" + vkc_num(first + count - 1);
}

// A fixed character field: its string, and whether it is NUL-padded with a
// NUL in its last byte, as the record images always write it.
template <size_t size>
bool field_string(const char (&field)[size], std::string& str, std::string& whole) {
    whole.assign(field, size);
    str.assign(field, strnlen(field, size));
    if (str.size() == size) return false;
    for (size_t i = str.size(); i < size; ++i)
        if (field[i] != 0) return false;
    return true;
}

class scanner {
   public:
    scanner(vkc_bytes& src, vkc_visitor& v, bool read_texts)
        : src_(src), v_(v), read_texts_(read_texts), table_(src), pool_(src) {}

    void run() {
        size_ = src_.size();
        if (!read_header()) {
            v_.end(sum_);
            return;
        }
        scan_table();
        finish();
        v_.end(sum_);
    }

   private:
    void problem(vkc_problem_class cls, std::string text, bool cut = false) {
        (cls == vkc_problem_class::incomplete ? sum_.incomplete : sum_.invalid) += 1;
        v_.problem({cls, std::move(text), cut});
    }
    // What a compile leaves when a write fails: the file ends early.
    void cut_short(std::string text) { problem(vkc_problem_class::incomplete, std::move(text), true); }
    void invalid(std::string text) { problem(vkc_problem_class::invalid, std::move(text)); }

    bool read_header() {
        vkc_header h;
        h.file_size = size_;
        unsigned char raw[config_info_size] = {};
        src_.read(raw, static_cast<size_t>(std::min<uint64_t>(size_, sizeof raw)), 0);
        config_info_parse(raw, h.c);
        h.name_regular = field_string(h.c.Name, h.name, h.name_field);
        if (size_ < config_info_size) {
            v_.header(h);
            if (size_ == 0)
                problem(vkc_problem_class::incomplete,
                        "the file is empty: the compile could not read the configuration block");
            else
                cut_short("the file has " + vkc_num(size_) + (size_ == 1 ? " byte" : " bytes") +
                          ", fewer than the " + vkc_num(config_info_size) + " of the header");
            return false;
        }
        h.present = true;
        count_ = h.c.ActionCount;
        table_at_ = h.c.ActionTableOffset;
        pool_at_ = h.c.TextPoolOffset;
        const uint64_t want_pool = records_pool_offset(count_);
        h.consistent = table_at_ == config_info_size && pool_at_ == want_pool;
        consistent_ = h.consistent;
        v_.header(h);

        if (table_at_ != config_info_size)
            invalid("ActionTableOffset is " + vkc_num(table_at_) + ", not " + vkc_num(config_info_size));
        if (pool_at_ != want_pool)
            invalid("TextPoolOffset is " + vkc_num(pool_at_) + ", not " + vkc_num(config_info_size) + " + " +
                    vkc_num(action_data_size) + " * ActionCount = " + vkc_num(want_pool));
        check_field("Name", h.c.Name, h.name, h.name_regular, "");
        return true;
    }

    template <size_t size>
    void check_field(const char* what, const char (&field)[size], const std::string& str, bool regular,
                     const std::string& where) {
        if (!regular) {
            if (field[size - 1] != 0)
                invalid(where + what +
                        " has no NUL in its last byte: " + vkc_quote(std::string_view(field, size)));
            else
                invalid(where + what +
                        " has bytes after its first NUL: " + vkc_quote(vkc_field_shown(field, size)));
        }
        const size_t bad = vkc_find_unwritable(str);
        if (bad != std::string::npos)
            invalid(where + what + " holds the byte " + vkc_byte_name(static_cast<unsigned char>(str[bad])) +
                    ", which no source line can carry");
    }

    void scan_table() {
        // Whole slots inside the file; a slot cut by the end of the file is
        // a problem, and every slot from there on lies past the end.
        uint64_t in_file = 0;
        if (table_at_ < size_) in_file = std::min<uint64_t>(count_, (size_ - table_at_) / action_data_size);
        for (uint64_t k = 0; k < in_file; ++k) {
            unsigned char raw[action_data_size];
            table_.read(raw, sizeof raw, table_at_ + k * action_data_size);
            bool zero = std::all_of(raw, raw + sizeof raw, [](unsigned char b) { return b == 0; });
            if (zero) {
                if (zeros_ == 0) zeros_from_ = k;
                ++zeros_;
                continue;
            }
            flush_zeros();
            record(k, raw);
        }
        beyond_from_ = in_file;
        if (in_file < count_ && table_at_ + in_file * action_data_size < size_)
            cut_short("the file ends inside " + slot_range(in_file, 1) + ", at byte " + vkc_num(size_));
    }

    // All-zero slots followed by a record are records: valid ones when no
    // text came before them (their TextOffset 0 is the pool position).
    void flush_zeros() {
        if (zeros_ == 0) return;
        if (pool_end_ == 0) {
            v_.run({vkc_run_kind::zero_records, zeros_from_, zeros_, zeros_});
        } else {
            v_.run({vkc_run_kind::zero_between, zeros_from_, zeros_, zeros_});
            invalid(slot_range(zeros_from_, zeros_) +
                    ": all zero bytes between records; a record there would have its texts at pool offset " +
                    vkc_num(pool_end_) + " or later, not 0");
        }
        sum_.records += zeros_;
        zeros_ = 0;
    }

    uint64_t pool_size() const { return size_ > pool_at_ ? size_ - pool_at_ : 0; }

    // Pool bytes [from, to) that no record refers to; clipped to the file.
    void orphan(uint64_t from, uint64_t to) {
        to = std::min(to, pool_size());
        if (to <= from) return;
        v_.orphan({from, to - from});
        ++sum_.orphans;
        sum_.orphan_bytes += to - from;
        problem(vkc_problem_class::incomplete, "pool bytes " + vkc_num(from) + "-" + vkc_num(to - 1) + " (" +
                                                   vkc_num(to - from) + " bytes, file bytes " +
                                                   vkc_num(pool_at_ + from) + "-" + vkc_num(pool_at_ + to - 1) +
                                                   ") belong to no record: texts left by abandoned actions");
    }

    void record(uint64_t slot, const unsigned char (&raw)[action_data_size]) {
        vkc_record r;
        r.slot = slot;
        action_data_parse(raw, r.a);
        r.verb_regular = field_string(r.a.Verb, r.verb, r.verb_field);
        const std::string where = "slot " + vkc_num(slot) + ": ";
        if (r.a.Type != action_nor && r.a.Type != action_tal && r.a.Type != action_other)
            invalid(where + "Type " + vkc_num(r.a.Type) + " is not " + vkc_num(action_nor) + ", " + vkc_num(action_tal) + " or " +
                    vkc_num(action_other));
        check_field("Verb", r.a.Verb, r.verb, r.verb_regular, where);
        uint64_t total = 0;
        for (int i = 0; i < 3; ++i) {
            if (r.length(i) > text_max)
                invalid(where + length_names[i] + " " + vkc_num(r.length(i)) + " is over " + vkc_num(text_max));
            total += r.length(i);
        }

        const uint64_t at = r.a.TextOffset;
        if (at > pool_end_) orphan(pool_end_, at);
        if (at < last_start_)
            invalid(where + "texts at pool offset " + vkc_num(at) +
                    " come before those of the record before it (at " + vkc_num(last_start_) + ")");
        else if (at < pool_end_)
            invalid(where + "texts at pool offset " + vkc_num(at) +
                    " overlap those of the record before it (up to " + vkc_num(pool_end_) + ")");
        const uint64_t end = at + total;
        if (total > 0 && pool_at_ + end > size_) {
            r.past_end = true;
            invalid(where + "texts run to file byte " + vkc_num(pool_at_ + end) + ", past the end of the file (" +
                    vkc_num(size_) + " bytes)");
        } else if (total == 0 && at > pool_size()) {
            // Empty texts need no byte of the file, but their place in the
            // pool lies past its end: the pool was cut short, as when the
            // texts of the records before could not be written.
            cut_short(where + "empty texts placed at file byte " + vkc_num(pool_at_ + at) +
                      ", past the end of the file (" + vkc_num(size_) + " bytes)");
        }
        if (read_texts_) read_record_texts(r, where);
        last_start_ = at;
        pool_end_ = std::max(pool_end_, end);
        ++sum_.records;
        v_.record(r);
    }

    void read_record_texts(vkc_record& r, const std::string& where) {
        uint64_t pos = pool_at_ + r.a.TextOffset;
        for (int i = 0; i < 3; ++i) {
            const uint64_t len = r.length(i);
            const uint64_t have = pos >= size_ ? 0 : std::min(len, size_ - pos);
            r.texts[i].resize(have);
            pool_.read(r.texts[i].data(), have, pos);
            pos += len;
            const size_t bad = vkc_find_unwritable(r.texts[i]);
            if (bad != std::string::npos)
                invalid(where + text_names[i] + " text holds the byte " +
                        vkc_byte_name(static_cast<unsigned char>(r.texts[i][bad])) +
                        ", which no source line can carry");
            else if (vkc_is_na(r.texts[i]))
                invalid(where + text_names[i] + " text is " + vkc_quote(r.texts[i]) +
                        ", which a source line gives as the empty text");
        }
    }

    bool ends_na(uint64_t from, uint64_t to) {
        if (to - from < 3) return false;
        char last[3];
        pool_.read(last, 3, pool_at_ + to - 3);
        return vkc_is_na(std::string_view(last, 3));
    }

    void finish() {
        // The trailing all-zero slots and those past the end of the file are
        // the slots abandoned actions left. Where no text came before them,
        // an all-zero slot may as well be a record; then only as many count
        // as never written as the pool bytes behind them need.
        const uint64_t pool = pool_size();
        uint64_t zero_records = 0;
        if (pool_end_ == 0 && zeros_ > 0) {
            zero_records = zeros_;
            if (pool > 0) {
                const uint64_t need = (vkc_orphan_pieces(pool, ends_na(0, pool)) + 1) / 2;
                zero_records -= std::min(zeros_, need);
            }
        }
        if (zero_records > 0) {
            v_.run({vkc_run_kind::zero_records, zeros_from_, zero_records, zero_records});
            sum_.records += zero_records;
        }
        orphan(pool_end_, pool);

        const uint64_t beyond = count_ - beyond_from_;
        uint64_t unwritten = zeros_ - zero_records;
        if (consistent_) unwritten += beyond;
        if (unwritten > 0) {
            const uint64_t first = beyond_from_ - (zeros_ - zero_records);
            v_.run({vkc_run_kind::never_written, first, unwritten, zeros_ - zero_records});
            sum_.never_written = unwritten;
            std::string text = slot_range(first, unwritten) + " never written: the compile abandoned " +
                               vkc_num(unwritten) + (unwritten == 1 ? " action" : " actions");
            if (beyond > 0) text += "; the file ends before the end of the action table";
            problem(vkc_problem_class::incomplete, text);
        }
        if (!consistent_ && beyond > 0) {
            v_.run({vkc_run_kind::past_end, beyond_from_, beyond, 0});
            sum_.past_end = beyond;
            invalid(slot_range(beyond_from_, beyond) + " lie past the end of the file");
        }
        if (sum_.orphan_bytes > 0 && sum_.never_written == 0)
            invalid("no slot was left unwritten, so no abandoned action can have left the " +
                    vkc_num(sum_.orphan_bytes) + " pool bytes that belong to no record");
    }

    vkc_bytes& src_;
    vkc_visitor& v_;
    bool read_texts_;
    vkc_cached_reader table_;
    vkc_cached_reader pool_;
    vkc_summary sum_;
    uint64_t size_ = 0;
    uint64_t count_ = 0;
    uint64_t table_at_ = 0;
    uint64_t pool_at_ = 0;
    bool consistent_ = false;
    uint64_t zeros_ = 0;  // pending all-zero slots
    uint64_t zeros_from_ = 0;
    uint64_t beyond_from_ = 0;  // the first slot not wholly in the file
    uint64_t pool_end_ = 0;     // the end of the texts of the records so far
    uint64_t last_start_ = 0;   // the TextOffset of the last record
};

}  // namespace

void vkc_scan(vkc_bytes& src, vkc_visitor& v, bool read_texts) { scanner(src, v, read_texts).run(); }

uint64_t vkc_orphan_pieces(uint64_t length, bool ends_na) {
    if (length == 3 && ends_na) return 2;
    return (length + text_max - 1) / text_max;
}

uint64_t vkc_next_piece(uint64_t rest, bool ends_na) {
    if (!ends_na) return std::min<uint64_t>(rest, text_max);
    if (rest == 3) return 1;  // "N" and "/A"
    uint64_t take = std::min<uint64_t>(rest, text_max);
    if (rest - take == 3) --take;  // leave four bytes, not "N/A"
    return take;
}
