// Fuzz target: vkctool check on arbitrary sources. The input is put as a
// source file in an isolated in-memory directory (src/memdir.h), beside an
// older output or not, and checked; both reports are built, and the same file is
// compiled in-process by name, with the console captured. The check must
// agree with the compile on every input: the action count, the size of the
// compiled file, the abandoned actions with their messages, and every
// warning the compile prints (list name, long verb, invalid type), as the
// JSON report tells them. The JSON text must parse whole. Grouped by cause,
// every finding is told once, and every fault found by reading on as the
// author laid the groups out is in the source at its place.
#include <cstdint>
#include <memory>
#include <string>

#include "check/vkc_check.h"
#include "check/vkc_check_report.h"
#include "compile.h"
#include "fuzz_check.h"
#include "memdir.h"
#include "model.h"
#include "pass2.h"
#include "reuse.h"
#include "vkc_check_agree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The directory and its storage are kept from input to input.
    static memdir fs(memdir::mode::isolated);
    fs.install();
    fs.put("S.ACT", std::string_view(reinterpret_cast<const char*>(data), size));
    // Picked from the input: an output from an earlier compile (the compile
    // backs it up, and the line buffer holds the backup's name before the
    // first read), and the name as a user may give it (found by the
    // compiler's rules: ".ACT" added, any letter case).
    const uint32_t h = model::hash(data, size);
    if (h & 1) fs.put("S.VKC", "old");
    const char* given = (h >> 1) & 1 ? "s" : "S.ACT";

    // Pass 2's room and a reader are lent to the check and the compile: new
    // ones for each would cost more than a small input's compile.
    static const pass2_room_ptr room = pass2_room_make();
    static const std::unique_ptr<actsrc> reader = std::make_unique<actsrc>();
    check_options opt;
    opt.compile.room = room.get();
    opt.compile.reader = reader.get();
    const check_result r = check_collect(given, opt);
    FUZZ_CHECK(!r.header || r.compiled + r.abandoned == r.action_count, "iterations are not ActionCount");
    // Every finding is told once, as a root or a consequence of one, and
    // every fault found by reading on is in the source at its place.
    const std::string grouping =
        vkc_check_grouping_fault(r, std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(grouping.empty(), grouping.c_str());
    FUZZ_CHECK(!fs.fault(), fs.fault());
    FUZZ_CHECK(fs.open_handles() == 0, "the check left a file open");

    // The compile, as rirevov makes it, with its console kept.
    static fuzz_reused<console> con;
    actfile_compile("S.ACT", "S.VKC", con.make(), opt.compile);
    con.end();
    FUZZ_CHECK(!fs.fault(), fs.fault());
    FUZZ_CHECK(fs.open_handles() == 0, "the compile left a file open");

    const std::string_view out = fs.file("S.VKC").value_or(std::string_view());
    const std::string diff = vkc_check_disagreement_text(r.json, fs.console(), out);
    FUZZ_CHECK(diff.empty(), diff.c_str());
    fs.uninstall();
    return 0;
}
