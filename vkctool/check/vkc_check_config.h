// The configuration block as check follows pass 1: its five reads, what the
// conversion stored, and the findings about it (long-name,
// unreadable-config, not-a-number, number-wraps, bounds-order,
// too-many-actions), made from pass 1's events alone.
#pragma once

#include <cstdint>
#include <string>

#include "check/vkc_check_queue.h"
#include "convert.h"
#include "reader.h"
#include "records.h"

class check_config {
   public:
    // Pass 1's events: a read of the configuration block (the first five
    // count), the block read, the header written.
    void read(const actline_event& e);
    void configured(bool read, const config_info& c, const actconfig_report& how) {
        read_ = read;
        stored_ = c;
        how_ = how;
    }
    void header(const config_info& c) {
        stored_ = c;
        header_ = true;
    }

    bool block_read() const { return read_; }
    bool header_written() const { return header_; }
    const config_info& stored() const { return stored_; }

    // The findings: `window_limit` is the most actions a compile counts, and
    // `last_counted_first` the first line of the last window pass 1 counted.
    void findings(uint32_t window_limit, uint64_t last_counted_first, check_queue& q) const;

   private:
    // One read of the block, kept for the findings about its line.
    struct line {
        uint64_t number = 0;
        bool delivered = false;
        bool well_formed = false;
        actline_fault fault = actline_fault::none;
        std::string text;  // the line buffer's string after the read (the name stripped)
    };
    void name_finding(check_queue& q) const;
    void unreadable(check_queue& q) const;
    void number_findings(check_queue& q) const;

    line lines_[config_lines];
    size_t reads_ = 0;
    bool read_ = false;
    bool header_ = false;
    config_info stored_{};
    actconfig_report how_{};
};
