// `vkctool dump` and the command line: the exact text and JSON of the
// fixtures, texts cut and whole, files that cannot be read or are not what
// a compile writes, and the usual options and usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support.h"
#include "test_bytes.h"
#include "vkc_file.h"

namespace {

// The bytes a JSON string stands for: each character U+0000-U+00FF is one
// byte.
std::string bytes_of(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "a character above U+00FF";
            out += static_cast<char>((c & 3) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    return out;
}

void expect_golden(const std::string& name, const std::string& text) {
    const std::string path = fixture_path(std::string("vkc/") + name);
    if (update_golden()) write_file(path, text);
    EXPECT_EQ(text, read_file(path)) << name;
}

// What dump --json writes for files one after the other: one document,
// {"files": [...]}, holding each file's object.
std::string one_run(std::initializer_list<std::string> objects) {
    std::string s = "{\"files\": [";
    bool first = true;
    for (std::string o : objects) {
        if (!o.empty() && o.back() == '\n') o.pop_back();
        s += first ? "\n" : ",\n";
        s += o;
        first = false;
    }
    return s + "]}\n";
}

struct golden_case {
    const char* file;
    int status;
};

// The compiled example, a compile with type lines that are neither NOR nor
// TAL, compiles that abandoned actions (slots never written, texts of no
// record, a file that ends inside its table), a file cut short, and a file
// no compile writes.
const golden_case golden_cases[] = {
    {"sample.vkc", 0},    {"type255.vkc", 0},   {"abandoned.vkc", 1},
    {"unwritten.vkc", 1}, {"truncated.vkc", 1}, {"invalid.vkc", 1},
};

TEST(VkcDump, TextAndJsonOfTheFixtures) {
    for (const golden_case& c : golden_cases) {
        const std::string base = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        RunResult text = run_vkctool({"dump", c.file}, fixture_path("vkc"));
        EXPECT_EQ(text.status, c.status) << c.file;
        EXPECT_EQ(text.err, "") << c.file;
        expect_golden(base + ".dump", text.out);

        RunResult js = run_vkctool({"dump", "--json", c.file}, fixture_path("vkc"));
        EXPECT_EQ(js.status, c.status) << c.file;
        EXPECT_EQ(js.err, "") << c.file;
        // The golden file holds the file's object alone.
        const auto whole = nlohmann::json::parse(js.out);
        ASSERT_EQ(whole["files"].size(), 1u) << c.file;
        const auto doc = whole["files"][0];
        const std::string head = "{\"files\": [\n", tail = "]}\n";
        if (update_golden() && js.out.size() > head.size() + tail.size())
            write_file(fixture_path("vkc/" + base + ".json"),
                       js.out.substr(head.size(), js.out.size() - head.size() - tail.size()) + "\n");
        EXPECT_EQ(js.out, one_run({fixture("vkc/" + base + ".json")})) << c.file;

        // Nothing is lost: the Name field and every record's texts in the
        // JSON give back the file's bytes.
        const std::string file = fixture(std::string("vkc/") + c.file);
        const auto& h = doc["header"];
        const std::string name = bytes_of(h.value("NameField", h["Name"].get<std::string>()));
        EXPECT_EQ(name, file.substr(8, name.size())) << c.file;
        const uint32_t pool = le32(file, 4);
        for (const auto& row : doc["rows"]) {
            if (row["kind"] != "record") continue;
            std::string texts;
            for (const char* t : {"response", "singular", "plural"}) texts += bytes_of(row[t]);
            const size_t at = pool + row["TextOffset"].get<size_t>();
            EXPECT_EQ(texts, file.substr(std::min(at, file.size()), texts.size())) << c.file << " slot " << row["slot"];
        }
    }
}

TEST(VkcDump, TextsAreCutUnlessFull) {
    TempDir dir;
    const std::string text(100, 'w');
    write_file(dir / "long.vkc",
              compile_with_rirevov(dir.path, "L\n1\n2\n3\n4\nNOR\nverb\n" + text + "\nN/A\nN/A\n"));
    const RunResult cut = run_vkctool({"dump", dir / "long.vkc"});
    EXPECT_NE(cut.out.find("  \"" + std::string(24, 'w') + "\"... \"\" \"\"\n"), std::string::npos) << cut.out;
    const RunResult full = run_vkctool({"dump", "--full", dir / "long.vkc"});
    EXPECT_NE(full.out.find("  \"" + text + "\" \"\" \"\"\n"), std::string::npos) << full.out;
}

TEST(VkcDump, FilesThatCannotBeReadAndOffsetsPastTheEnd) {
    TempDir dir;
    write_file(dir / "empty.vkc", "");
    // ActionCount 1000 and a TextPoolOffset far past the end of a file that
    // holds one slot.
    std::string far = fixture("vkc/sample.vkc").substr(0, 77);
    far[4] = far[5] = far[6] = '\xF0';
    far[51] = '\xE8';
    far[52] = '\x03';
    write_file(dir / "far.vkc", far);
    struct {
        std::string file;
        int status;
        std::string out_has;
        std::string err;
    } cases[] = {
        {dir / "empty.vkc", 1, "incomplete: the file is empty: the compile could not read the configuration block", ""},
        {dir.path, 2, "", "vkctool: " + dir.path + ": is a directory\n"},
        {dir / "missing.vkc", 2, "", "vkctool: " + dir / "missing.vkc" + ": No such file or directory\n"},
        {dir / "far.vkc", 1, "invalid: TextPoolOffset is 15790320, not 55 + 22 * ActionCount = 22055", ""},
        {dir / "far.vkc", 1, "invalid: slots 1-999 lie past the end of the file", ""},
    };
    for (const auto& c : cases)
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args{"dump", c.file};
            if (*json) args.push_back(json);
            const RunResult r = run_vkctool(args);
            EXPECT_EQ(r.status, c.status) << c.file << " " << json;
            EXPECT_EQ(r.err, c.err) << c.file << " " << json;
            if (!*json) {
                EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
            } else if (c.status == 1) {
                EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
            }
        }
}

TEST(VkcDump, A4GiBSparseFileIsReadOnlyAsFarAsShown) {
    TempDir dir;
    const std::string path = dir / "huge.vkc";
    write_file(path, fixture("vkc/sample.vkc"));
    std::filesystem::resize_file(path, uint64_t{4} << 30);
    for (std::vector<std::string> args : {std::vector<std::string>{"dump", path},
                                          std::vector<std::string>{"dump", "--json", path},
                                          std::vector<std::string>{"decompile", path}}) {
        const RunResult r = run_vkctool(args, "", 30);
        EXPECT_EQ(r.status, 1) << args[1] << r.err;
        // Reading the whole file would take 4 GiB of memory or far more time.
        EXPECT_LT(r.max_rss_kib, 256 * 1024) << args[1] << ": KiB";
    }
}

// Several files one after the other (a text dump parted from the next by
// an empty line, JSON documents in a row), the status the worst of theirs;
// "-" is standard input, a pipe or a file.
TEST(VkcDump, SeveralFilesAndStandardInput) {
    const std::string sample = fixture("vkc/sample.vkc");
    const std::string text = fixture("vkc/sample.dump"), json = fixture("vkc/sample.json");
    auto as_stdin = [](std::string dump, const std::string& from, const std::string& to) {
        return dump.replace(dump.find(from), from.size(), to);
    };
    struct {
        const char* what;
        std::vector<std::string> args;
        const std::string* input;
        std::string input_file;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"two files", {"dump", "sample.vkc", "invalid.vkc"}, nullptr, "", 1,
         text + "\n" + fixture("vkc/invalid.dump"), ""},
        {"two files as JSON", {"dump", "--json", "invalid.vkc", "sample.vkc"}, nullptr, "", 1,
         one_run({fixture("vkc/invalid.json"), json}), ""},
        {"a file that cannot be opened as JSON", {"dump", "--json", "sample.vkc", "nosuch.vkc", "sample.vkc"}, nullptr,
         "", 2, one_run({json, R"({"file": "nosuch.vkc", "error": "No such file or directory"})", json}),
         "vkctool: nosuch.vkc: No such file or directory\n"},
        {"a file that cannot be read between two", {"dump", "sample.vkc", "nosuch.vkc", "sample.vkc"}, nullptr, "",
         2, text + "\n" + text, "vkctool: nosuch.vkc: No such file or directory\n"},
        {"a pipe", {"dump", "-"}, &sample, "", 0, as_stdin(text, "sample.vkc", "-"), ""},
        {"a regular file", {"dump", "--json", "-"}, nullptr, fixture_path("vkc/sample.vkc"), 0,
         one_run({as_stdin(json, "\"sample.vkc\"", "\"-\"")}), ""},
        {"a directory", {"dump", "-"}, nullptr, fixture_path("vkc"), 2, "", "vkctool: -: is a directory\n"},
        {"after --, a file named -", {"dump", "--", "-"}, &sample, "", 0, as_stdin(text, "sample.vkc", "-"), ""},
    };
    for (const auto& c : cases) {
        RunOptions how;
        how.dir = fixture_path("vkc");
        how.input = c.input;
        how.input_file = c.input_file;
        const RunResult r = run_program(VKCTOOL_BIN, c.args, how);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// What a compile whose writes fail leaves (rirevov under a file-size limit,
// its file cut at every few bytes) is at most incomplete, never invalid.
TEST(VkcDump, WhatACompileCutShortLeavesIsIncomplete) {
#ifdef _WIN32
    GTEST_SKIP() << "the compiles are cut short by a file-size limit, which Windows does not set on a process";
#endif
    TempDir dir;
    std::string source = "Cut short\n1\n2\n3\n4\n";
    for (int g = 0; g < 12; ++g)
        source += std::string(g % 2 ? "TAL" : "NOR") + "\nverb" + std::to_string(g) + "\n" + std::string(g * 7 % 40, 'r') +
                  "\n" + (g % 3 ? "s" : "N/A") + "\n" + std::string(g * 13 % 30, 'p') + "\n";
    write_file(dir / "CUT.ACT", source);
    ASSERT_EQ(run_tool(dir.path, {"CUT.ACT"}).status, 0);
    const uint64_t whole = read_file(dir / "CUT.VKC").size();
    for (uint64_t limit = 1; limit < whole; limit += 11) {
        std::filesystem::remove(dir / "CUT.VKC");
        std::filesystem::remove(dir / "CUT.BAK");
        RunOptions how;
        how.dir = dir.path;
        how.fsize_limit = limit;
        how.output_file = "/dev/null";
        run_program(RIREVOV_BIN, {"CUT.ACT"}, how);
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args{"dump", dir / "CUT.VKC"};
            if (*json) args.push_back(json);
            const RunResult r = run_vkctool(args);
            EXPECT_EQ(r.status, 1) << limit;
            EXPECT_EQ(r.out.find("\"class\":\"invalid\""), std::string::npos) << limit << "\n" << r.out;
            EXPECT_EQ(r.out.find("invalid:"), std::string::npos) << limit << "\n" << r.out;
            EXPECT_EQ(r.out.find("past the end of the file ("), std::string::npos) << limit << "\n" << r.out;
        }
    }
}

// The bounds vkctool(1) states for an input of a given size, held on crafted
// files: memory at most 16 MiB; dump's output at most 1 KiB per slot the
// file holds and 300 KiB of problems, and with --json or --full each
// record's texts whole besides (3 * 65535 bytes, 6 bytes each at most), and
// with --full the orphan bytes (4 bytes each at most); decompile's output at
// most 4 times the file's size and 16 MiB, or nothing (status 1). None may
// take long: each run has 20 seconds.
// The peak memory a run on a hostile file stays under. A build under
// AddressSanitizer (vkctool is built as the tests are) adds its shadow memory
// and its quarantine of freed blocks (256 MiB by default) to every run: there
// the bound only tells a run that holds what it reads from one that does not.
#if defined(__SANITIZE_ADDRESS__)
constexpr long memory_bound_kib = 320 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long memory_bound_kib = 320 * 1024;
#else
constexpr long memory_bound_kib = 16 * 1024;
#endif
#else
constexpr long memory_bound_kib = 16 * 1024;
#endif

TEST(VkcDump, BoundsOnMemoryTimeAndOutput) {
    TempDir dir;
    const uint32_t max = 4294967295u;
    std::string overlapping = header_bytes("L", 0, 0, 0, 0, 200);
    for (int i = 0; i < 200; ++i) overlapping += record_bytes(0, "v", 0, 65535, 65535, 65535);
    overlapping += std::string(3 * 65535, 'a');
    std::string far = header_bytes("L", 0, 0, 0, 0, 3);
    for (int i = 0; i < 3; ++i) far += record_bytes(1, "v", max, 65535, 65535, 65535);
    struct {
        const char* what;
        std::string bytes;
        uint64_t sparse_size;  // extended with zeros to this size, when not 0
    } cases[] = {
        {"ActionCount 4294967295, the header alone", header_bytes("L", 0, 0, 0, 0, max), 0},
        {"ActionCount 4294967295, 1000 all-zero slots", header_bytes("L", 0, 0, 0, 0, max) + std::string(22000, '\0'),
         0},
        {"every offset and length at its most, past the end", far, 0},
        {"200 records naming the same 196605 bytes", overlapping, 0},
        {"a 4 GiB sparse file", header_bytes("L", 0, 0, 0, 0, 2), uint64_t{4} << 30},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.vkc", c.bytes);
        if (c.sparse_size) std::filesystem::resize_file(dir / "in.vkc", c.sparse_size);
        const uint64_t size = std::filesystem::file_size(dir / "in.vkc");
        const uint64_t slots = std::min<uint64_t>(le32(c.bytes, 51), (size - 55) / 22);
        const uint64_t base = 1024 * (slots + 2) + 300 * 1024, texts = 6 * uint64_t{3 * 65535} * slots;
        struct {
            std::vector<std::string> args;
            uint64_t bound;
        } runs[] = {
            {{"dump", "in.vkc"}, base},
            {{"dump", "--json", "in.vkc"}, base + texts},
            {{"dump", "--full", "in.vkc"}, base + texts + 4 * size},
            {{"decompile", "in.vkc"}, 4 * size + (uint64_t{16} << 20)},
        };
        for (const auto& run : runs) {
            if (c.sparse_size && run.args[1] == "--full") continue;  // every orphan byte: 16 GiB
            RunOptions how;
            how.dir = dir.path;
            how.seconds = 20;
            const RunResult r = run_program(VKCTOOL_BIN, run.args, how);
            const std::string what = std::string(c.what) + ": " + run.args[0] + " " + run.args[1];
            EXPECT_FALSE(r.hung) << what;
            EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
            EXPECT_LE(r.out.size(), run.bound) << what;
            EXPECT_LT(r.max_rss_kib, memory_bound_kib) << what;
        }
    }
}

TEST(VkcCommandLine, HelpVersionAndUsageErrors) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        std::string err_has;
    } cases[] = {
        {{"--version"}, 0, std::string("vkctool ") + RIREVOV_VERSION + "\n", ""},
        {{"--help"}, 0, "decompile", ""},
        {{"dump", "--help"}, 0, "JSON (--json), one document for the run, {\"files\": [...]}", ""},
        {{"decompile", "--help"}, 0, "The source written:", ""},
        {{}, 2, "", "vkctool: a subcommand is required\n"},
        {{"frob"}, 2, "", "vkctool: "},
        {{"dump"}, 2, "", "vkctool: dump: no FILE.VKC given\n"},
        {{"dump", "--bogus", "a.vkc"}, 2, "", "vkctool: "},
        {{"decompile", "a.vkc", "-o"}, 2, "", "vkctool: "},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vkctool(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << ": " << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << what;
        } else {
            EXPECT_EQ(r.out, "") << what;
        }
    }
}

}  // namespace
