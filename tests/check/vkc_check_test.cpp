// `vkctool check`: one small source per finding with its exact report, a
// source with every finding the passes can give at once, the iterations and
// the stored configuration in JSON, line numbers across CRs and split lines,
// the name rules and the findings about the file as a whole, colours and the
// exit status.
#include "check/vkc_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
// The environment set and unset as on POSIX.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "check/vkc_check_report.h"
#include "support.h"
#include "test_sources.h"
#include "vkc_check_agree.h"
#include "vkc_json.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const std::string cfg = config_block();

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The text report of dir/name, without colours, with "dir/" left out, and
// without the hints that follow the findings (they say the same for every
// finding of a code; the command-line tests show them): the notes kept are
// a root's consequences, which end in their code.
std::string without_notes(const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string_view line(text.data() + at, end - at);
        if (line.find(": note: ") == std::string_view::npos || line.ends_with("]\n")) kept.append(line);
        at = end;
    }
    return kept;
}

std::string report(const std::string& dir, const std::string& name, const check_options& opt = {}) {
    return without_notes(replace_all(check_collect(dir + "/" + name, opt).text, dir + "/", ""));
}

std::string report_of(const std::string& source, const check_options& opt = {}) {
    TempDir dir;
    write_file(dir / "S.ACT", source);
    return report(dir.path, "S.ACT", opt);
}

// What differs between `vkctool check --json` and `rirevov` on the source
// ("" when they agree).
std::string disagreement(const std::string& source) {
    TempDir dir;
    write_file(dir / "S.ACT", source);
    const json doc = json::parse(run_vkctool({"check", "--json", "S.ACT"}, dir.path).out);
    const RunResult compile = run_tool(dir.path, {"S.ACT"});
    const std::string compiled = file_exists(dir / "S.VKC") ? read_file(dir / "S.VKC") : "";
    return vkc_check_disagreement(doc.at("files").at(0), compile.out, compiled);
}

// Runs the test body in `dir` (relative names are the user's names).
struct InDir {
    explicit InDir(const std::string& dir) : saved(fs::current_path()) { fs::current_path(dir); }
    ~InDir() { fs::current_path(saved); }
    fs::path saved;
};

struct Case {
    const char* what;
    std::string source;
    std::string report;  // as the text report shows S.ACT
};

TEST(VkcCheck, OneSourcePerFinding) {
    const Case cases[] = {
        {"a clean source", cfg + group("NOR", "wave") + group("TAL", "nod"),
         "S.ACT: 2 actions counted, 2 compiled, 0 abandoned; 0 faults (0 errors, 0 warnings); 0 actions "
         "affected; compiled file 105 bytes\n"},
        {"dropped-group: the groups of five reads inside one long line are one finding",
         cfg + group() + std::string(6000, 'x') + "\n" + group(),
         "S.ACT:11:511: error: line is 6000 bytes long, more than 510: rirevov reads it as 12 lines [long-line]\n"
         "S.ACT:11:1: note: line 11 is not counted as an action: line 11 is longer than 510 bytes (2 groups of "
         "five reads inside it, none counted) [dropped-group]\n"
         "S.ACT:11:1: note: lines 11-14 are not counted as an action: line 11 is longer than 510 bytes "
         "[dropped-group]\n"
         "S.ACT:15:1: note: 2 lines after the last group of five are never compiled (lines 15-16) "
         "[trailing-lines]\n"
         "S.ACT:13:1: warning: once line 11 is mended: verb \"v\" is also the verb of action #1, line 7 "
         "[duplicate-verb]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"long-line: the response of the only group", cfg + group("NOR", "v", std::string(600, 'x')),
         "S.ACT:8:511: error: line is 600 bytes long, more than 510: rirevov reads it as 2 lines [long-line]\n"
         "S.ACT:6:1: note: lines 6-9 are not counted as an action: line 8 is longer than 510 bytes "
         "[dropped-group]\n"
         "S.ACT:10:1: note: 1 line after the last group of five is never compiled (line 10) [trailing-lines]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 55 bytes\n"},
        {"long-line: one line of 3000 bytes fills a window, and more",
         cfg + std::string(3000, 'x') + "\n",
         "S.ACT:6:511: error: line is 3000 bytes long, more than 510: rirevov reads it as 6 lines [long-line]\n"
         "S.ACT:6:1: note: line 6 is not counted as an action: line 6 is longer than 510 bytes [dropped-group]\n"
         "S.ACT:6:1: note: 1 line after the last group of five is never compiled (line 6) [trailing-lines]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 55 bytes\n"},
        {"nul: in the last group, which is never counted",
         cfg + group() + group("NOR", "v", "r", std::string("a\0b", 3)),
         "S.ACT:14:2: error: line holds a NUL byte: rirevov cannot read it [nul]\n"
         "S.ACT:11:1: note: lines 11-15 are not counted as an action: line 14 holds a NUL byte [dropped-group]\n"
         "S.ACT:12:1: warning: once line 14 is mended: verb \"v\" is also the verb of action #1, line 7 "
         "[duplicate-verb]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"no-final-newline: the last group is lost", cfg + group() + "NOR\nv\nr\ns\np",
         "S.ACT:15:2: error: the last line has no LF: rirevov cannot read it [no-final-newline]\n"
         "S.ACT:11:1: note: lines 11-15 are not counted as an action: line 15 has no LF at its end "
         "[dropped-group]\n"
         "S.ACT:12:1: warning: once line 15 is mended: verb \"v\" is also the verb of action #1, line 7 "
         "[duplicate-verb]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"ctrl-z: after the last line", cfg + group() + "\x1Ajunk\n",
         "S.ACT:11:1: warning: the input ends at a Ctrl-Z; the 5 bytes after it are ignored [ctrl-z]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"ctrl-z: as the last byte of the file, nothing is ignored", cfg + group() + "\x1A",
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 0 faults (0 errors, 0 warnings); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"trailing-lines", cfg + group() + "v\nr\n",
         "S.ACT:11:1: warning: 2 lines after the last group of five are never compiled (lines 11-12) "
         "[trailing-lines]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"misaligned: lines after the last group that begin with a type line are a group cut short",
         cfg + group() + "NOR\nv\n",
         "S.ACT:11:1: error: 3 lines are missing from the last group, lines 11-12: it holds 2 lines of five, "
         "which are never compiled [misaligned]\n"
         "S.ACT:11:1: note: 2 lines after the last group of five are never compiled (lines 11-12) "
         "[trailing-lines]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"shifted: a NUL in the verb of group 2 of 4",
         cfg + group("NOR", "a") + group("NOR", std::string("b\0", 2)) + group("NOR", "c") +
             group("NOR", "d"),
         "S.ACT:12:2: error: line holds a NUL byte: rirevov cannot read it [nul]\n"
         "S.ACT:11:1: note: lines 11-15 are not counted as an action: line 12 holds a NUL byte [dropped-group]\n"
         "S.ACT:12:1: note: action #2 is abandoned: line 12 holds a NUL byte; rirevov prints \"Can't read verb "
         "for action #2!\" [abandoned]\n"
         "S.ACT:13:1: note: type line \"r\" begins with neither NOR nor TAL: action #3 \"s\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 3 actions counted, 2 compiled, 1 abandoned; 1 fault (1 error, 0 warnings); 2 actions affected; "
         "compiled file 129 bytes\n"},
        {"abandoned: a 600-character response in group 2 of 3",
         cfg + group("NOR", "a") + group("NOR", "b", std::string(600, 'y')) + group("NOR", "c"),
         "S.ACT:13:511: error: line is 600 bytes long, more than 510: rirevov reads it as 2 lines [long-line]\n"
         "S.ACT:11:1: note: lines 11-14 are not counted as an action: line 13 is longer than 510 bytes "
         "[dropped-group]\n"
         "S.ACT:13:1: note: action #2 is abandoned: line 13 is longer than 510 bytes; rirevov prints \"Can't "
         "read response text for action #2!\" [abandoned]\n"
         "S.ACT:16:1: note: lines 16-19 are never compiled: pass 2 ends after 2 iterations, at line 13 "
         "[never-compiled]\n"
         "S.ACT: 2 actions counted, 1 compiled, 1 abandoned; 1 fault (1 error, 0 warnings); 1 action affected; "
         "compiled file 102 bytes\n"},
        {"invalid-type", cfg + group("xyz"),
         "S.ACT:6:1: warning: type line \"xyz\" begins with neither NOR nor TAL: action #1 \"v\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
         "compiled file 80 bytes\n"},
        {"long-verb: ASCII, and a cut inside a UTF-8 character",
         cfg + group("NOR", "greetingall") + group("NOR", "abcdefghi\xC3\xA9x") +
             group("NOR", "abcdefgh\xC3\xA9x"),
         "S.ACT:7:11: warning: verb \"greetingall\" is longer than 10 bytes; \"greetingal\" is kept [long-verb]\n"
         "S.ACT:12:11: warning: verb \"abcdefghi\\xc3\\xa9x\" is longer than 10 bytes; \"abcdefghi\\xc3\" is "
         "kept, which cuts a UTF-8 character in two [long-verb]\n"
         "S.ACT:17:11: warning: verb \"abcdefgh\\xc3\\xa9x\" is longer than 10 bytes; \"abcdefgh\\xc3\\xa9\" is "
         "kept [long-verb]\n"
         "S.ACT: 3 actions counted, 3 compiled, 0 abandoned; 3 faults (0 errors, 3 warnings); 0 actions "
         "affected; compiled file 130 bytes\n"},
        {"long-name: 31 bytes (30 are fine)", "A list name of 31 characters!!!\n1\n2\n3\n4\n",
         "S.ACT:1:31: warning: list name is longer than 30 bytes; \"A list name of 31 characters!!\" is kept "
         "[long-name]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
         "compiled file 55 bytes\n"},
        {"long-name: a cut inside a UTF-8 character", "A list name of 30 characters \xC3\xA9\n1\n2\n3\n4\n",
         "S.ACT:1:31: warning: list name is longer than 30 bytes; \"A list name of 30 characters \\xc3\" is "
         "kept, which cuts a UTF-8 character in two [long-name]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
         "compiled file 55 bytes\n"},
        {"not-a-number: words, trailing letters, a keyword after a space; padded numbers and keywords are "
         "fine",
         "L\nten\n 12 \n12abc\n MAXCHA\n",
         "S.ACT:2:1: warning: MinSec \"ten\" is neither a number nor a range keyword; 0 is stored "
         "[not-a-number]\n"
         "S.ACT:4:1: warning: MinChan \"12abc\" is neither a number nor a range keyword; 12 is stored "
         "[not-a-number]\n"
         "S.ACT:4:1: note: MinChan 12 is above MaxChan 0 (line 5); both are stored as they are [bounds-order]\n"
         "S.ACT:5:1: warning: MaxChan \" MAXCHA\" is neither a number nor a range keyword; 0 is stored "
         "[not-a-number]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 3 faults (0 errors, 3 warnings); 0 actions "
         "affected; compiled file 55 bytes\n"},
        {"not-a-number: a keyword of another line", "L\nMAXSEC\nminsecs\nMINPER\nmaxchannel\n",
         "S.ACT:2:1: warning: MinSec \"MAXSEC\" is neither a number nor a range keyword; 0 is stored "
         "[not-a-number]\n"
         "S.ACT:3:1: warning: MaxSec \"minsecs\" is neither a number nor a range keyword; 0 is stored "
         "[not-a-number]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 2 faults (0 errors, 2 warnings); 0 actions "
         "affected; compiled file 55 bytes\n"},
        {"number-wraps: 16 and 32 bits; 65535 and 4294967295 are fine",
         "L\n70000\n99999999999\n4294967295\n00000000004294967296\n",
         "S.ACT:2:1: warning: MinSec \"70000\" is above 65535; it is stored modulo 65536, as 4464 "
         "[number-wraps]\n"
         "S.ACT:3:1: warning: MaxSec \"99999999999\" is above 4294967295; 65535 is stored [number-wraps]\n"
         "S.ACT:5:1: warning: MaxChan \"00000000004294967296\" is above 4294967295; 4294967295 is stored "
         "[number-wraps]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 3 faults (0 errors, 3 warnings); 0 actions "
         "affected; compiled file 55 bytes\n"},
        {"bounds-order: both pairs, by the values stored", "L\n100\n10\nMINCON\nMAXPUB\n",
         "S.ACT:2:1: warning: MinSec 100 is above MaxSec 10 (line 3); both are stored as they are "
         "[bounds-order]\n"
         "S.ACT:4:1: warning: MinChan 4001000000 is above MaxChan 3999999999 (line 5); both are stored as they "
         "are [bounds-order]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 2 faults (0 errors, 2 warnings); 0 actions "
         "affected; compiled file 55 bytes\n"},
        {"duplicate-verb: the stored verbs, after the cut to 10",
         cfg + group("NOR", "wave") + group("NOR", "nod") + group("TAL", "wave") +
             group("NOR", "abcdefghijX") + group("NOR", "abcdefghijY"),
         "S.ACT:17:1: warning: verb \"wave\" of action #3 is also the verb of action #1, line 7 "
         "[duplicate-verb]\n"
         "S.ACT:22:11: warning: verb \"abcdefghijX\" is longer than 10 bytes; \"abcdefghij\" is kept "
         "[long-verb]\n"
         "S.ACT:27:11: warning: verb \"abcdefghijY\" is longer than 10 bytes; \"abcdefghij\" is kept "
         "[long-verb]\n"
         "S.ACT:27:1: warning: verb \"abcdefghij\" of action #5 is also the verb of action #4, line 22 "
         "[duplicate-verb]\n"
         "S.ACT: 5 actions counted, 5 compiled, 0 abandoned; 4 faults (0 errors, 4 warnings); 0 actions "
         "affected; compiled file 180 bytes\n"},
        {"unreadable-config: too few lines", "L\n1\n2\n",
         "S.ACT:3:1: error: the file ends after 3 lines, and the configuration block takes 5; rirevov stops with "
         "\"Can't read configuration information!\" [unreadable-config]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 0 bytes\n"},
        {"unreadable-config: an empty file", "",
         "S.ACT: error: the file has no line, and the configuration block takes 5; rirevov stops with \"Can't "
         "read configuration information!\" [unreadable-config]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 0 bytes\n"},
        {"unreadable-config: a NUL in line 3; the numbers are not judged",
         std::string("L\nten\n\0\n3\n4\n", 12),
         "S.ACT:3:1: error: line holds a NUL byte: rirevov cannot read it [nul]\n"
         "S.ACT:3:1: note: the configuration block cannot be read: line 3 holds a NUL byte; rirevov stops with "
         "\"Can't read configuration information!\" [unreadable-config]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 0 bytes\n"},
        {"unreadable-config: what follows the block is not read, as the compile does not read it",
         std::string("L\n1\n\0\n3\n4\n", 11) + std::string(600, 'x') + "\nNOR",
         "S.ACT:3:1: error: line holds a NUL byte: rirevov cannot read it [nul]\n"
         "S.ACT:3:1: note: the configuration block cannot be read: line 3 holds a NUL byte; rirevov stops with "
         "\"Can't read configuration information!\" [unreadable-config]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 0 bytes\n"},
        {"unreadable-config: the fifth line without LF", "L\n1\n2\n3\n4",
         "S.ACT:5:2: error: the last line has no LF: rirevov cannot read it [no-final-newline]\n"
         "S.ACT:5:1: note: the configuration block cannot be read: line 5 has no LF at its end; rirevov stops "
         "with \"Can't read configuration information!\" [unreadable-config]\n"
         "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
         "compiled file 0 bytes\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_of(c.source), c.report) << c.what;
        EXPECT_EQ(disagreement(c.source), "") << c.what;
    }
}

// Lines are LF-ended, CRs do not count, and a read that starts inside an
// over-long line carries that line's number.
// Findings on one line go out by the rank of their code, whatever order they
// are made in: at the end of the file, pass 1's dropped group inside the last
// line is told before the line is; what the line holds comes first.
TEST(VkcCheck, FindingsOnOneLineByRank) {
    const std::string line = std::string(10, 'x') + '\0' + std::string(3000, 'y') + "\n";
    EXPECT_EQ(report_of(cfg + group() + line),
              "S.ACT:11:511: error: line is 3011 bytes long, more than 510: rirevov reads it as 6 lines "
              "[long-line]\n"
              "S.ACT:11:11: error: line holds a NUL byte: rirevov cannot read it [nul]\n"
              "S.ACT:11:1: note: line 11 is not counted as an action: line 11 holds a NUL byte [dropped-group]\n"
              "S.ACT:11:1: note: 1 line after the last group of five is never compiled (line 11) "
              "[trailing-lines]\n"
              "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 2 faults (2 errors, 0 warnings); 0 actions "
              "affected; compiled file 80 bytes\n");
}

TEST(VkcCheck, LineNumbers) {
    const std::string lf = cfg + group("xyz") + group("NOR", "w", "a\rb") + "NOR\n";
    EXPECT_EQ(report_of(lf), report_of(replace_all(lf, "\n", "\r\n")));
    EXPECT_EQ(
        report_of(lf),
        "S.ACT:6:1: warning: type line \"xyz\" begins with neither NOR nor TAL: action #1 \"v\" gets type 255 "
        "[invalid-type]\n"
        "S.ACT:16:1: error: 4 lines are missing from the last group, line 16: it holds one line of five, which "
        "are never compiled [misaligned]\n"
        "S.ACT:16:1: note: 1 line after the last group of five is never compiled (line 16) [trailing-lines]\n"
        "S.ACT: 2 actions counted, 2 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions affected; "
        "compiled file 106 bytes\n");

    // The type line of group 2 is 600 bytes: pass 2 abandons action #2 at
    // its first read, and action #3 takes the second as its type (line 11):
    // from there on every iteration is out of step.
    const std::string shifted =
        cfg + group("NOR", "a") + group(std::string(600, 'T')) + group("NOR", "b") + group("NOR", "c");
    TempDir dir;
    write_file(dir / "S.ACT", shifted);
    const check_result r = check_collect(dir / "S.ACT");
    std::vector<std::string> iterations;
    r.each_action([&](uint32_t action, uint64_t first, uint64_t last, bool compiled, uint32_t slot) {
        iterations.push_back(std::string("#").append(std::to_string(action)) + " " + std::to_string(first) +
                             "-" + std::to_string(last) +
                             (compiled ? " slot " + std::to_string(slot) : " abandoned"));
    });
    EXPECT_EQ(iterations,
              (std::vector<std::string>{"#1 6-10 slot 0", "#2 11-11 abandoned", "#3 11-15 slot 1"}));
    EXPECT_EQ(
        report(dir.path, "S.ACT"),
        "S.ACT:11:511: error: line is 600 bytes long, more than 510: rirevov reads it as 2 lines [long-line]\n"
        "S.ACT:11:1: note: lines 11-14 are not counted as an action: line 11 is longer than 510 bytes "
        "[dropped-group]\n"
        "S.ACT:11:1: note: action #2 is abandoned: line 11 is longer than 510 bytes; rirevov prints \"Can't read "
        "type for action #2!\" [abandoned]\n"
        "S.ACT:11:1: note: type line \"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\"... begins with neither NOR nor "
        "TAL: action #3 \"v\" gets type 255 [invalid-type]\n"
        "S.ACT: 3 actions counted, 2 compiled, 1 abandoned; 1 fault (1 error, 0 warnings); 2 actions affected; "
        "compiled file 127 bytes\n");
}

// Columns count the bytes of the file, CRs within a line too, for a verb
// line as for any other; a CR before the LF ends the line with it.
TEST(VkcCheck, LongVerbColumnsCountTheFileBytes) {
    const struct {
        const char* verb_line;
        uint64_t column, end_column;
    } cases[] = {
        {"abcdefghijklm", 11, 14},
        {"abcdefghijklm\r", 11, 14},    // CR LF
        {"ab\rcdefghijklm", 12, 15},    // a CR alone before the cut
        {"abcdefghij\r\rklm", 13, 16},  // two at the cut
        {"abcdefghijkl\rm\r", 11, 15},  // one after it, and CR LF
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "S.ACT", cfg + "NOR\n" + c.verb_line + "\nr\ns\np\n");
        const check_result r = check_collect(dir / "S.ACT");
        ASSERT_EQ(r.findings.size(), 1u) << c.verb_line;
        const check_finding& f = r.findings[0];
        EXPECT_EQ(f.id, check_code::long_verb);
        EXPECT_EQ(f.line, 7u);
        EXPECT_EQ(f.column, c.column) << c.verb_line;
        EXPECT_EQ(f.end_column, c.end_column) << c.verb_line;
    }
}

// Every finding the passes can give, in one source; the two about the file
// as a whole come from its name and its permissions. (unreadable-config and
// too-many-actions end the compile before pass 2: they come alone.)
TEST(VkcCheck, EveryFindingAtOnce) {
    const std::string source =
        "A list name that is much longer than thirty characters\n"  // 1
        "ten\n70000\nMINCON\nMAXPUB\n"                              // 2-5
        "NOR\nwave\nYou wave.\nN/A\nn/a\n"                          // 6-10
        "xyz\ngreetingall\nr\ns\np\n"                               // 11-15
        "TAL\nwave\nr\ns\np\n"                                      // 16-20
        "NOR\ngr" +
        std::string(1, '\0') +
        "in\nr\ns\np\n"        // 21-25
        "NOR\nbow\nr\ns\np\n"  // 26-30
        "TAL\nnod\n" +
        std::string(600, 'x') +
        "\ns\np\n"              // 31-35
        "NOR\ngrin\nr\ns\np\n"  // 36-40
        "NOR\nla\x1Ajunk\n";    // 41-42
    TempDir dir;
    fs::create_directory(dir / "d.e");
    write_file(dir / "d.e/ALL.ACT", source);
    fs::permissions(dir / "d.e/ALL.ACT", fs::perms(0444));
    vkc_string_out out;
    {
        InDir in(dir.path);
        UserPermissions user;
        out.text = without_notes(check_collect("d.e/ALL.ACT").text);
    }
    const std::string& text = out.text;
    const std::string f = "d.e/ALL.ACT";
    EXPECT_EQ(
        text,
        f +
            ": error: rirevov opens its source for reading and writing and cannot open this file: it prints "
            "\"Can't open D.E/ALL.ACT!\" and compiles nothing [read-only-source]\n" +
            f +
            ": warning: rirevov d.e/ALL.ACT would write its output to D.VKC and back up an existing one to "
            "D.BAK, not next to the source (a \".\" in a directory part ends the name); run \"cd d.e && rirevov "
            "ALL.ACT\" instead [output-name]\n" +
            f +
            ":1:31: warning: list name is longer than 30 bytes; \"A list name that is much longe\" is kept "
            "[long-name]\n" +
            f +
            ":2:1: warning: MinSec \"ten\" is neither a number nor a range keyword; 0 is stored [not-a-number]\n" +
            f +
            ":3:1: warning: MaxSec \"70000\" is above 65535; it is stored modulo 65536, as 4464 [number-wraps]\n" +
            f +
            ":4:1: warning: MinChan 4001000000 is above MaxChan 3999999999 (line 5); both are stored as they are "
            "[bounds-order]\n" +
            f +
            ":11:1: warning: type line \"xyz\" begins with neither NOR nor TAL: action #2 \"greetingal\" gets "
            "type 255 [invalid-type]\n" +
            f +
            ":12:11: warning: verb \"greetingall\" is longer than 10 bytes; \"greetingal\" is kept [long-verb]\n" +
            f +
            ":17:1: warning: verb \"wave\" of action #3 is also the verb of action #1, line 7 [duplicate-verb]\n" +
            f +
            ":22:3: error: line holds a NUL byte: rirevov cannot read it [nul]\n" +
            f +
            ":21:1: note: lines 21-25 are not counted as an action: line 22 holds a NUL byte [dropped-group]\n" +
            f +
            ":22:1: note: action #4 is abandoned: line 22 holds a NUL byte; rirevov prints \"Can't read verb for "
            "action #4!\" [abandoned]\n" +
            f +
            ":23:1: note: type line \"r\" begins with neither NOR nor TAL: action #5 \"s\" gets type 255 "
            "[invalid-type]\n" +
            f +
            ":33:511: error: line is 600 bytes long, more than 510: rirevov reads it as 2 lines [long-line]\n" +
            f +
            ":31:1: note: lines 31-34 are not counted as an action: line 33 is longer than 510 bytes "
            "[dropped-group]\n" +
            f +
            ":40:1: note: 3 lines after the last group of five are never compiled (lines 40-42) "
            "[trailing-lines]\n" +
            f +
            ":42:3: warning: the input ends at a Ctrl-Z; the 5 bytes after it are ignored [ctrl-z]\n" +
            f +
            ":41:1: note: 3 lines are missing from the last group, lines 41-42: it holds 2 lines of five, which "
            "are never compiled [misaligned]\n" +
            f +
            ":42:3: note: the last line ends at a Ctrl-Z without an LF: rirevov cannot read it "
            "[no-final-newline]\n" +
            f +
            ": 0 actions counted, 0 compiled, 0 abandoned; 12 faults (3 errors, 9 warnings); 2 actions affected; "
            "no compiled file\n");

    std::set<std::string> codes;
    for (size_t at = text.find(" ["); at != std::string::npos; at = text.find(" [", at + 1))
        codes.insert(text.substr(at + 2, text.find(']', at) - at - 2));
    // The shifted action is among the consequences told as "and N more".
    EXPECT_EQ(codes.size(), 17u);
    EXPECT_EQ(disagreement(source), "");
}

// The README's damaged example (its configuration block lacks a line, its
// last line an LF): the text and JSON reports as they are shown there.
TEST(VkcCheck, DamagedExample) {
    const std::string data = std::string(RIREVOV_TEST_DATA) + "/check";
    for (const bool as_json : {false, true}) {
        std::vector<std::string> args{"check", "damaged.act"};
        if (as_json) args.insert(args.begin() + 1, "--json");
        const RunResult r = run_vkctool(args, data);
        EXPECT_EQ(r.status, 1);
        const std::string golden = data + (as_json ? "/damaged.json" : "/damaged.txt");
        if (update_golden()) write_file(golden, r.out);
        EXPECT_EQ(r.out, read_file(golden));
    }
    EXPECT_EQ(disagreement(read_file(data + "/damaged.act")), "");
}

// The README shows `vkctool check` on examples/DAMAGED.ACT: its lines are
// what the tool prints.
// The README's reports of the shipped example are what check prints: the
// whole report, and a finding with its source line.
TEST(VkcCheck, ReadmeExample) {
    const std::string root = std::string(RIREVOV_EXAMPLES) + "/..";
    const std::string readme = read_file(root + "/README.md");
    std::vector<std::string> blocks;  // the code blocks that show the example's findings
    for (size_t at = readme.find("```\n"); at != std::string::npos;) {
        const size_t end = readme.find("```\n", at + 4);
        if (end == std::string::npos) break;
        const std::string block = readme.substr(at + 4, end - at - 4);
        if (block.rfind("examples/DAMAGED.ACT:", 0) == 0) blocks.push_back(block);
        at = readme.find("```\n", end + 4);
    }
    ASSERT_EQ(blocks.size(), 2u);
    const RunResult r = run_vkctool({"check", "examples/damaged.act"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(blocks[0], r.out);
    const RunResult with_source = run_vkctool({"check", "--show-source=always", "examples/damaged.act"}, root);
    EXPECT_NE(with_source.out.find(blocks[1]), std::string::npos) << blocks[1];
}

TEST(VkcCheck, TooManyActions) {
    check_options opt;
    opt.compile.window_limit = 2;
    EXPECT_EQ(
        report_of(cfg + group("NOR", "a") + group("NOR", "b") + "NOR\n" + group("xyz", "c"), opt),
        "S.ACT:16:1: error: action #3 is counted here, and a compiled file holds at most 2; rirevov stops with "
        "\"Too many actions!\" and writes nothing [too-many-actions]\n"
        "S.ACT: 0 actions counted, 0 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 0 actions affected; "
        "compiled file 0 bytes\n");
}

// The JSON document: the stored configuration, the count and size, the
// findings with their action and verb, every iteration with its lines and
// slot; a source that cannot be read has an entry of its own.
TEST(VkcCheck, JsonDocument) {
    TempDir dir;
    write_file(dir / "S.ACT", "Demo\n10\nmaxsec\nMINPUB\n4000999999\n" + group("NOR", "a") +
                                  group("NOR", std::string("b\0", 2)) + group("NOR", "\xE9t\xE9") +
                                  group("TAL", "d"));
    const RunResult r = run_vkctool({"check", "--json", "S.ACT", "NONE.ACT"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: NONE.ACT: no such file: rirevov NONE.ACT looks for NONE.ACT in any letter case\n");
    json doc = json::parse(r.out);
    // Every finding has its code's hint (the command-line tests show the
    // notes); the rest is compared here.
    for (json& f : doc["files"][0]["findings"]) {
        EXPECT_EQ(f.at("hint"), check_code_hint(*check_code_named(f.at("code").get<std::string>())));
        f.erase("hint");
    }
    const json want = json::parse(R"({"files": [
      {"path": "S.ACT",
       "config": {"name": "Demo", "min_sec": 10, "max_sec": 65535, "min_chan": 1, "max_chan": 4000999999},
       "action_count": 3, "output_size": 131, "compiled": 2, "abandoned": 1, "errors": 1, "warnings": 0,
       "findings": [
         {"line": 12, "column": 2, "end_line": 12, "end_column": 3, "severity": "error", "code": "nul",
          "message": "line holds a NUL byte: rirevov cannot read it",
          "consequences": [
            {"line": 11, "column": 1, "code": "dropped-group",
             "message": "lines 11-15 are not counted as an action: line 12 holds a NUL byte"},
            {"line": 12, "column": 1, "code": "abandoned", "action": 2,
             "message": "action #2 is abandoned: line 12 holds a NUL byte; rirevov prints \"Can't read verb for action #2!\""},
            {"line": 13, "column": 1, "code": "invalid-type", "action": 3, "verb": "s",
             "message": "type line \"r\" begins with neither NOR nor TAL: action #3 \"s\" gets type 255"},
            {"line": 13, "column": 1, "code": "shifted", "action": 3,
             "message": "action #3 is built from lines 13-17, but was counted from lines 21-25"},
            {"line": 21, "column": 1, "code": "never-compiled",
             "message": "lines 21-25 are never compiled: pass 2 ends after 3 iterations, at line 17"}]}],
       "actions": [
         {"action": 1, "first_line": 6, "last_line": 10, "result": "compiled", "slot": 0},
         {"action": 2, "first_line": 11, "last_line": 12, "result": "abandoned", "slot": null},
         {"action": 3, "first_line": 13, "last_line": 17, "result": "compiled", "slot": 1}]},
      {"path": "NONE.ACT", "error": "no such file: rirevov NONE.ACT looks for NONE.ACT in any letter case"}],
     "errors": 1, "warnings": 0})");
    EXPECT_EQ(doc, want) << doc.dump(1);

    // Valid UTF-8 is itself, in the messages too; any other byte b is the
    // character U+F7bb, as is each byte of a character of U+F780-U+F7FF, so
    // that the bytes can be had back; the messages escape it as \xNN.
    write_file(dir / "V.ACT", "\xC9t\xE9\n1\n2\n3\n4\n" + group("xyz", "\xE9t\xE9") +
                                  group("xyz", "v\xC3\xA9rb") + group("xyz", "\xEF\x9E\x80"));
    const json v = json::parse(run_vkctool({"check", "--json", "V.ACT"}, dir.path).out)["files"][0];
    EXPECT_EQ(v["config"]["name"], "\uF7C9t\uF7E9");
    EXPECT_EQ(v["findings"][0]["verb"], "\uF7E9t\uF7E9");
    EXPECT_EQ(v["findings"][1]["verb"], "v\u00E9rb");
    EXPECT_EQ(v["findings"][1]["message"],
              "type line \"xyz\" begins with neither NOR nor TAL: action #2 \"v\u00E9rb\" gets type 255");
    EXPECT_EQ(v["findings"][2]["verb"], "\uF7EF\uF79E\uF780");
    for (const std::string bytes : {"\xE9t\xE9", "v\xC3\xA9rb", "\xEF\x9E\x80\xF0\x9F", "a\x01\"b"}) {
        std::string s;
        vkc_json_text(s, bytes);
        EXPECT_EQ(vkc_json_text_bytes(json::parse(s).get<std::string>()), bytes) << s;
    }
    EXPECT_EQ(v["findings"][0]["message"],
              "type line \"xyz\" begins with neither NOR nor TAL: action #1 \"\\xe9t\\xe9\" gets type 255");
}

// Thousands of regular actions are kept as runs: the iterations still come
// out one by one, in order, with their slots.
TEST(VkcCheck, ManyActions) {
    std::string source = cfg;
    // Verbs built by appending: g++ 12 warns wrongly (-Wrestrict) about "..." + string.
    for (int i = 0; i < 3000; ++i)
        source += group(i % 2 ? "NOR" : "TAL", std::string("v").append(std::to_string(i)));
    source += group("NOR", std::string("x\0", 2));
    for (int i = 0; i < 10; ++i) source += group("NOR", std::string("w").append(std::to_string(i)));
    TempDir dir;
    write_file(dir / "S.ACT", source);
    const check_result r = check_collect(dir / "S.ACT");
    EXPECT_EQ(r.action_count, 3010u);
    EXPECT_EQ(r.compiled, 3009u);
    EXPECT_LE(r.actions.size(), 6u);
    uint32_t next = 1, slot = 0;
    r.each_action([&](uint32_t action, uint64_t first, uint64_t last, bool compiled, uint32_t s) {
        EXPECT_EQ(action, next++);
        if (action <= 3000) {
            EXPECT_EQ(first, 6 + 5 * uint64_t{action - 1});
            EXPECT_EQ(last, first + 4);
        }
        if (compiled) {
            EXPECT_EQ(s, slot++);
        }
        EXPECT_EQ(compiled, action != 3001);
    });
    EXPECT_EQ(next, 3011u);
}

// The file the check reads is the one rirevov reads: the compiler's lookup
// (".ACT" added, upper case, any letter case on disk), also when a file of
// the name as given exists. A name that finds nothing says what was looked
// for; a directory is "is a directory", as in dump and decompile.
TEST(VkcCheck, SourceNames) {
    TempDir dir;
    write_file(dir / "Sample.Act", cfg);
    write_file(dir / "list", cfg + "NOR\n");
    fs::create_directory(dir / "demo");
    write_file(dir / "DEMO.ACT", cfg + group());
    fs::create_directory(dir / "adir");
    fs::create_directory(dir / "D.ACT");
#ifndef _WIN32
    // Side by side: rirevov sample.act reads SAMPLE.ACT, not sample.act.
    write_file(dir / "twin.act", cfg);
    write_file(dir / "TWIN.ACT", cfg + group());
#endif
    InDir in(dir.path);
    const struct {
        const char* given;
        const char* path;  // the file read, or "" when it throws
        std::string error;
    } cases[] = {
        {"sample", "Sample.Act", ""},
        {"SAMPLE.act", "Sample.Act", ""},
        {"demo", "DEMO.ACT", ""},
#ifndef _WIN32
        {"twin.act", "TWIN.ACT", ""},
#endif
        {"list", "", "no such file: rirevov list looks for LIST.ACT in any letter case"},
        {"none", "", "no such file: rirevov none looks for NONE.ACT in any letter case"},
        {"sample.txt", "", "no such file: rirevov sample.txt looks for SAMPLE.TXT in any letter case"},
        {"demo/x", "", "no such file: rirevov demo/x looks for DEMO/X.ACT in any letter case"},
        {"./sample", "",
         "no such file: rirevov ./sample looks for ./SAMPLE in any letter case (a \".\" in a directory part "
         "ends the name, and no \".ACT\" is added); try \"rirevov sample\""},
        {"adir", "", "is a directory"},
        {"d", "", "is a directory"},
#ifndef _WIN32
        // A FIFO is refused without waiting for a writer.
        {"pipe", "", "not a regular file"},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo("PIPE.ACT", 0600), 0);
#endif
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(check_collect(c.given).path, c.path) << c.given;
            EXPECT_EQ(c.error, "") << c.given;
        } catch (const vkc_failure& e) {
            EXPECT_EQ(e.what(), c.error) << c.given;
        }
    }
#ifdef _WIN32
    GTEST_SKIP() << "the other cases ran; left out on Windows: two names that differ only in case side by "
                    "side, and a FIFO";
#endif
}

// Where `rirevov NAME` would put its output and backup, by the name given.
TEST(VkcCheck, OutputName) {
    TempDir dir;
    fs::create_directories(dir / "lists");
    fs::create_directories(dir / "work.old/sub");
    fs::create_directories(dir / "here");
    write_file(dir / "lists/x.act", cfg);
    write_file(dir / "work.old/sub/list.act", cfg);
    write_file(dir / "WORK.VKC", "an output of an earlier run");
    write_file(dir / "S.ACT", cfg);
    struct {
        const char* cwd;
        const char* given;
        std::string message;  // "" when the output lands next to the source
    } cases[] = {
        {"", "S.ACT", ""},
        {"", "lists/x.act", ""},
        {"", "lists/x", ""},
        {"here", "../lists/x.act",
         "rirevov ../lists/x.act would write its output to .VKC and back up an existing one to .BAK, not "
         "next to the "
         "source (a \".\" in a directory part ends the name); run \"cd ../lists && rirevov x.act\" instead"},
        {"", "./S.ACT",
         "rirevov ./S.ACT would write its output to .VKC and back up an existing one to .BAK, not next to "
         "the source "
         "(a \".\" in a directory part ends the name); run \"rirevov S.ACT\" instead"},
        {"", "work.old/sub/list.act",
         "rirevov work.old/sub/list.act would write its output to WORK.VKC and back up an existing one to "
         "WORK.BAK, not "
         "next to the source (a \".\" in a directory part ends the name); run \"cd work.old/sub && rirevov "
         "list.act\" "
         "instead"},
    };
    for (const auto& c : cases) {
        InDir in(dir / c.cwd);
        std::string found;
        for (const check_finding& f : check_collect(c.given).findings)
            if (std::string(f.code) == "output-name") {
                found = f.message;
                EXPECT_EQ(f.line, 0u);
            }
        EXPECT_EQ(found, c.message) << c.given;
    }
}

// An empty source takes its list name from what the line buffer held: the
// backup name, when the output exists. The check says so as the compile does.
TEST(VkcCheck, EmptySourceTakesTheBackupName) {
    TempDir dir;
    const std::string base = "AN-OUTPUT-NAME-OF-TWENTY-NINE";
    write_file(dir / (base + ".ACT"), "");
    write_file(dir / (base + ".VKC"), "old output");
    const RunResult check = run_vkctool({"check", base + ".ACT"}, dir.path);
    EXPECT_EQ(without_notes(check.out),
              base + ".ACT: warning: the file is empty, so the list name is the backup name \"" + base +
                  ".BAK\" left in the line buffer, longer than 30 bytes; \"" +
                  (base + ".BAK").substr(0, 30) + "\" is kept [long-name]\n" + base +
                  ".ACT: error: the file has no line, and the configuration block takes 5; rirevov stops "
                  "with \"Can't read configuration information!\" [unreadable-config]\n" +
                  base +
                  ".ACT: 0 actions counted, 0 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions "
                  "affected; compiled "
                  "file 0 bytes\n");
    EXPECT_EQ(check.status, 1);
    const RunResult compile = run_tool(dir.path, {base + ".ACT"});
    EXPECT_NE(compile.out.find("List Name too long - truncated to 30 characters."), std::string::npos);

    // Without an output to back up, the buffer is empty: no name warning.
    write_file(dir / "E.ACT", "");
    EXPECT_EQ(run_vkctool({"check", "E.ACT"}, dir.path).out.find("long-name"), std::string::npos);
}

TEST(VkcCheck, ExitStatusAndUsage) {
    TempDir dir;
    write_file(dir / "CLEAN.ACT", cfg + group());
    write_file(dir / "WARN.ACT", cfg + group("xyz"));
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"check", "CLEAN.ACT"}, 0},
        {{"check", "clean", "CLEAN.ACT"}, 0},
        {{"check", "CLEAN.ACT", "WARN.ACT"}, 1},
        {{"check", "--json", "WARN.ACT"}, 1},
        {{"check", "CLEAN.ACT", "NONE.ACT"}, 2},
        {{"check", "WARN.ACT", "NONE.ACT"}, 2},
        {{"check"}, 2},
        {{"check", "--jsn", "CLEAN.ACT"}, 2},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vkctool(c.args, dir.path);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
    }
    const RunResult help = run_vkctool({"check", "--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    for (const char* code : {"long-line", "nul", "no-final-newline", "ctrl-z", "dropped-group",
                             "trailing-lines", "misaligned", "shifted", "abandoned", "invalid-type", "long-verb",
                             "long-name", "not-a-number", "number-wraps", "bounds-order", "duplicate-verb",
                             "unreadable-config", "read-only-source", "refused", "output-name",
                             "too-many-actions"}) {
        EXPECT_NE(help.out.find(std::string("  ") + code + " "), std::string::npos) << code;
        EXPECT_TRUE(vkc_check_known_code(code)) << code;  // --exclude takes it
    }
    for (size_t i = 0; i < check_code_count; ++i) {
        const char* code = check_code_name(static_cast<check_code>(i));
        EXPECT_NE(help.out.find(std::string("  ") + code + " "), std::string::npos) << code;
    }
}

// Colours (bold FILE:LINE:, red error, magenta warning; never in JSON):
// --color=always and never as they say; auto on a terminal whose TERM is not
// "dumb", with NO_COLOR unset or empty.
TEST(VkcCheck, Colours) {
    TempDir dir;
    write_file(dir / "S.ACT", cfg + group("xyz") + "NOR\nw\nr\ns\np");
    const std::string plain = replace_all(check_collect(dir / "S.ACT").text, dir.path + "/", "");
    // Only the place of the note is coloured: its text is the code's hint.
    const std::string b = "\033[1m", r = "\033[0m", cyan = "\033[1;36mnote:";
    const std::string coloured =
        b + "S.ACT:6:1:" + r + " \033[1;35mwarning:" + r +
        " type line \"xyz\" begins with neither NOR nor TAL: action #1 \"v\" gets type 255 [invalid-type]\n" + b +
        "S.ACT:6:1:" + r + " " + cyan + r + " " + check_code_hint(check_code::invalid_type) + "\n" + b +
        "S.ACT:15:2:" + r + " \033[1;31merror:" + r + " the last line has no LF: rirevov cannot read it [no-final-newline]\n" +
        b + "S.ACT:11:1:" + r + " " + cyan + r +
        " lines 11-15 are not counted as an action: line 15 has no LF at its end [dropped-group]\n" + b +
        "S.ACT:15:2:" + r + " " + cyan + r + " " + check_code_hint(check_code::no_final_newline) + "\n" +
        "S.ACT: 1 action counted, 1 compiled, 0 abandoned; 2 faults (1 error, 1 warning); 0 actions affected; "
        "compiled file 80 bytes\n";

    // The subcommand's own choice, with standard output on a (fake) terminal
    // or not.
    auto main_output = [&](bool tty, const char* no_color, const char* term, vkc_colour_mode mode, bool json) {
        const std::string out = dir / "stdout";
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
        plat_override over;
        over.ops.console_is_tty = tty ? +[] { return true; } : +[] { return false; };
        const char* saved_term = std::getenv("TERM");
        const std::string term_before = saved_term ? saved_term : "";
        auto set = [](const char* name, const char* value) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        set("NO_COLOR", no_color);
        set("TERM", term);
        InDir in(dir.path);
        vkc_check_args args;
        args.sources = {"S.ACT"};
        args.format = json ? vkc_check_format::json : vkc_check_format::text;
        args.colour = mode;
        args.show_source = vkc_colour_mode::never;  // shown on a terminal: the caret tests show it
        vkc_check_main(args);
        ::unsetenv("NO_COLOR");
        set("TERM", saved_term ? term_before.c_str() : nullptr);
        ::dup2(saved, 1);
        ::close(saved);
        return read_file(out);
    };
    using m = vkc_colour_mode;
    struct {
        bool tty;
        const char* no_color;
        const char* term;
        vkc_colour_mode mode;
        bool coloured;
    } cases[] = {
        {true, nullptr, "xterm", m::automatic, true},
        {true, "", "xterm", m::automatic, true},
        {true, nullptr, nullptr, m::automatic, true},
        {true, "1", "xterm", m::automatic, false},
        {true, nullptr, "dumb", m::automatic, false},
        {false, nullptr, "xterm", m::automatic, false},
        {false, "1", "dumb", m::always, true},
        {true, nullptr, "xterm", m::never, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tty << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)")
                                        << " TERM=" << (c.term ? c.term : "(unset)") << " mode "
                                        << static_cast<int>(c.mode));
        EXPECT_EQ(main_output(c.tty, c.no_color, c.term, c.mode, false), c.coloured ? coloured : plain);
    }
    EXPECT_EQ(main_output(true, nullptr, "xterm", m::always, true).find('\033'), std::string::npos);
}

}  // namespace

// A 20-action source damaged by hand: a missing or extra line is an error
// (check -S error stops the gate), reported once at the first line read off,
// its invalid-type findings folded into it. (A line lost in the last group
// or the one before shifts no group that could show it: trailing-lines.)
TEST(VkcCheck, MisalignedStopsTheGate) {
    const auto source = [](int n) {
        std::vector<std::string> lines;  // lines[k] is line k + 6
        for (int i = 1; i <= n; ++i)
            for (const char* l : {i % 2 ? "NOR" : "TAL", "v", "r", "s", "p"})
                lines.push_back(std::string(l).append(l[1] ? "" : std::to_string(i)));
        return lines;
    };
    const std::vector<std::string> lines = source(20);
    const auto erase = [](std::vector<std::string> v, size_t line) {
        v.erase(v.begin() + static_cast<ptrdiff_t>(line - 6));
        return v;
    };
    const auto insert = [](std::vector<std::string> v, size_t after, const std::string& l) {
        v.insert(v.begin() + static_cast<ptrdiff_t>(after - 5), l);
        return v;
    };
    const auto replace = [](std::vector<std::string> v, size_t line, const std::string& l) {
        v[line - 6] = l;
        return v;
    };
    const std::string late = ": every action is read one line late: ";
    // A line of the first group deleted other than its type line.
    const std::string first_group =
        "S.ACT:11:1: error: a line is missing between lines 6 and 10: from line 11 on every action is read one "
        "line late: 18 actions get a verb as their type [misaligned]\n"
        "S.ACT:11:1: note: type line \"v2\" begins with neither NOR nor TAL: action #2 \"r2\" gets type 255 "
        "[invalid-type]\n"
        "S.ACT:16:1: note: type line \"v3\" begins with neither NOR nor TAL: action #3 \"r3\" gets type 255 "
        "[invalid-type]\n"
        "S.ACT:21:1: note: type line \"v4\" begins with neither NOR nor TAL: action #4 \"r4\" gets type 255 "
        "[invalid-type]\n"
        "S.ACT: 19 actions counted, 19 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 18 actions "
        "affected; compiled file 626 bytes\n";
    struct {
        const char* name;
        std::vector<std::string> lines;
        std::string out;
        std::string invalid_types = "";  // in the report without -S
    } cases[] = {
        {"type line of action 1 deleted", erase(lines, 6),
         "S.ACT:6:1: error: a line is missing between lines 5 and 10: from line 6 on every action is read one "
         "line late: 19 actions get a verb as their type [misaligned]\n"
         "S.ACT:6:1: note: type line \"v1\" begins with neither NOR nor TAL: action #1 \"r1\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:11:1: note: type line \"v2\" begins with neither NOR nor TAL: action #2 \"r2\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:16:1: note: type line \"v3\" begins with neither NOR nor TAL: action #3 \"r3\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 19 actions counted, 19 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 19 actions "
         "affected; compiled file 626 bytes\n"},
        {"verb of action 1 deleted", erase(lines, 7), first_group},
        {"response of action 1 deleted", erase(lines, 8), first_group},
        {"singular of action 1 deleted", erase(lines, 9), first_group},
        {"plural of action 1 deleted", erase(lines, 10), first_group},
        {"verb of action 3 deleted", erase(lines, 17),
         "S.ACT:21:1: error: a line is missing between lines 16 and 20: from line 21 on every action is read one "
         "line late: 16 actions get a verb as their type [misaligned]\n"
         "S.ACT:21:1: note: type line \"v4\" begins with neither NOR nor TAL: action #4 \"r4\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:26:1: note: type line \"v5\" begins with neither NOR nor TAL: action #5 \"r5\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:31:1: note: type line \"v6\" begins with neither NOR nor TAL: action #6 \"r6\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 19 actions counted, 19 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 16 actions "
         "affected; compiled file 624 bytes\n"},
        {"blank line after line 10", insert(lines, 10, ""),
         "S.ACT:11:1: error: a line is extra between lines 6 and 12: from line 11 on every action is read one "
         "line early: 19 actions get a plural text as their type [misaligned]\n"
         "S.ACT:11:1: note: type line \"\" begins with neither NOR nor TAL: action #2 \"TAL\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:16:1: note: type line \"p2\" begins with neither NOR nor TAL: action #3 \"NOR\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:21:1: note: type line \"p3\" begins with neither NOR nor TAL: action #4 \"TAL\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 20 actions counted, 20 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 19 actions "
         "affected; compiled file 648 bytes\n"},
        {"two lines missing", erase(erase(lines, 17), 17),
         "S.ACT:21:1: error: 2 lines are missing between lines 16 and 19: from line 21 on every action is read 2 "
         "lines late: 16 actions get a response text as their type [misaligned]\n"
         "S.ACT:21:1: note: type line \"r4\" begins with neither NOR nor TAL: action #4 \"s4\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:26:1: note: type line \"r5\" begins with neither NOR nor TAL: action #5 \"s5\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:31:1: note: type line \"r6\" begins with neither NOR nor TAL: action #6 \"s6\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT: 19 actions counted, 19 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 16 actions "
         "affected; compiled file 625 bytes\n"},
        {"four lines missing", erase(erase(erase(erase(lines, 17), 17), 17), 17),
         "S.ACT:21:1: error: 4 lines are missing between lines 16 and 17: from line 21 on every action is read "
         "one line early: 16 actions get a plural text as their type [misaligned]\n"
         "S.ACT:21:1: note: type line \"p4\" begins with neither NOR nor TAL: action #4 \"NOR\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:26:1: note: type line \"p5\" begins with neither NOR nor TAL: action #5 \"TAL\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:27:1: note: verb \"TAL\" of action #5 is also the verb of action #3, line 17 [duplicate-verb]\n"
         "S.ACT: 19 actions counted, 19 compiled, 0 abandoned; 1 fault (1 error, 0 warnings); 16 actions "
         "affected; compiled file 620 bytes\n"},
        {"one missing, later one extra", insert(erase(lines, 17), 60, "x"),
         "S.ACT:21:1: error: a line is missing between lines 16 and 20: from line 21 on every action is read one "
         "line late: 9 actions get a verb as their type [misaligned]\n"
         "S.ACT:21:1: note: type line \"v4\" begins with neither NOR nor TAL: action #4 \"r4\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:26:1: note: type line \"v5\" begins with neither NOR nor TAL: action #5 \"r5\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:31:1: note: type line \"v6\" begins with neither NOR nor TAL: action #6 \"r6\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:66:1: error: a line is extra between lines 60 and 66: from line 66 on the actions are read in "
         "line again [misaligned]\n"
         "S.ACT: 20 actions counted, 20 compiled, 0 abandoned; 2 faults (2 errors, 0 warnings); 9 actions "
         "affected; compiled file 655 bytes\n"},
        // Past 20 actions read off, the finding does not wait for their
        // count; their invalid types are still folded into it up to the next
        // finding, and an odd type line after that is reported.
        {"of 40 actions, one missing, 26 later one extra, then an odd type",
         replace(insert(erase(source(40), 17), 150, "x"), 166, "xyz"),
         "S.ACT:21:1: error: a line is missing between lines 16 and 20: from line 21 on every action is read one "
         "line late: more than 20 actions get a verb as their type [misaligned]\n"
         "S.ACT:21:1: note: type line \"v4\" begins with neither NOR nor TAL: action #4 \"r4\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:26:1: note: type line \"v5\" begins with neither NOR nor TAL: action #5 \"r5\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:31:1: note: type line \"v6\" begins with neither NOR nor TAL: action #6 \"r6\" gets type 255 "
         "[invalid-type]\n"
         "S.ACT:156:1: error: a line is extra between lines 150 and 156: from line 156 on the actions are read "
         "in line again [misaligned]\n"
         "S.ACT: 40 actions counted, 40 compiled, 0 abandoned; 2 faults (2 errors, 0 warnings); 27 actions "
         "affected; compiled file 1275 bytes\n",
         "S.ACT:166:1: warning: type line \"xyz\" begins with neither NOR nor TAL: action #33 \"v33\" gets type "
         "255 [invalid-type]\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string src = cfg;
        for (const std::string& l : c.lines) src += l + "\n";
        write_file(dir / "S.ACT", src);
        const RunResult r = run_vkctool({"check", "-S", "error", "S.ACT"}, dir.path);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(without_notes(r.out), c.out) << c.name;
        // Each finding has its note: where to look, after its consequences.
        const size_t at = r.out.find(":1: note: look between the two lines named");
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\n"), c.out.find("\n")) << c.name;
        EXPECT_LT(r.out.find("\n"), at) << c.name;
        // Without -S the invalid-type findings it explains are its
        // consequences, not findings of their own.
        const std::string all = without_notes(run_vkctool({"check", "S.ACT"}, dir.path).out);
        std::string invalid;
        std::istringstream in(all);
        for (std::string l; std::getline(in, l);)
            if (l.ends_with("[invalid-type]") && l.find(": note: ") == std::string::npos) invalid += l + "\n";
        EXPECT_EQ(invalid, c.invalid_types) << c.name;
    }
}
