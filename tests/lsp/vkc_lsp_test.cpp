// vkctool lsp at the protocol level: framing, JSON-RPC errors and the
// lifecycle, documents opened and changed (full and incremental, out of
// order), diagnostics equal to check's findings with positions in UTF-16 or
// UTF-8, quick fixes that mend, and the built server under a 100 MB
// document and a client that goes away.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_causes.h"
#include "check/vkc_check_codes.h"
#include "check/vkc_check_fix.h"
#include "lsp/vkc_lsp.h"
#include "lsp/vkc_lsp_text.h"
#include "lsp/vkc_lsp_wire.h"
#include "support.h"

using json = nlohmann::json;

namespace {

std::string framed(const json& j) { return lsp_frame(j.dump()); }

json request(int id, const std::string& method, json params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
json notify(const std::string& method, json params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}
json initialize(bool utf8 = false) {
    json caps = json::object();
    if (utf8) caps["general"] = {{"positionEncodings", {"utf-16", "utf-8"}}};
    return request(1, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
}
json open(const std::string& uri, const std::string& text, int version = 1) {
    return notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "act"}, {"version", version}, {"text", text}}}});
}
json doc(const std::string& uri) { return {{"uri", uri}}; }

// A client in memory: its messages read in the pieces given; what the
// server writes kept. With `eager`, the pieces not yet read are waiting (a
// check runs only once all are read); without, a piece is sent only once
// the server waits for it (a check runs before each read).
class script final : public lsp_io {
   public:
    std::vector<std::string> pieces;
    std::string out;
    bool eager = false;

    long read(char* buf, size_t n) override {
        if (next_ >= pieces.size()) return 0;
        const std::string& p = pieces[next_];
        const size_t k = std::min(n, p.size() - pos_);
        std::memcpy(buf, p.data() + pos_, k);
        pos_ += k;
        if (pos_ == p.size()) ++next_, pos_ = 0;
        return static_cast<long>(k);
    }
    bool waiting() override { return eager && next_ < pieces.size(); }
    bool write(std::string_view b) override {
        out.append(b);
        return true;
    }

   private:
    size_t next_ = 0, pos_ = 0;
};

// The messages of `bytes`, each framed as the server frames them.
std::vector<json> messages(const std::string& bytes) {
    std::vector<json> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const std::string head = "Content-Length: ";
        EXPECT_EQ(bytes.compare(at, head.size(), head), 0) << bytes.substr(at, 40);
        const size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        const size_t n = std::stoul(bytes.substr(at + head.size(), end - at - head.size()));
        out.push_back(json::parse(bytes.substr(end + 4, n)));
        at = end + 4 + n;
    }
    return out;
}

struct served {
    int status;
    std::vector<json> out;
    // The response to request `id`.
    json reply(int id) const {
        for (const json& m : out)
            if (m.contains("id") && m["id"] == id) return m;
        ADD_FAILURE() << "no reply to request " << id;
        return json::object();
    }
    std::vector<json> published() const {
        std::vector<json> p;
        for (const json& m : out)
            if (m.value("method", "") == "textDocument/publishDiagnostics") p.push_back(m["params"]);
        return p;
    }
};

// Serves the messages, each piece one framed message or raw bytes.
served serve(const std::vector<std::string>& pieces, bool eager = false) {
    script s;
    s.pieces = pieces;
    s.eager = eager;
    const int status = vkc_lsp_serve(s);
    return {status, messages(s.out)};
}
served serve(const std::vector<json>& msgs) {
    std::vector<std::string> pieces;
    for (const json& m : msgs) pieces.push_back(framed(m));
    return serve(pieces);
}

// The URI a client sends for an absolute path: "file:///x/A.ACT", on Windows
// "file:///C:/x/A.ACT" (the drive after a "/", forward slashes).
std::string file_uri(const std::string& path) {
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:///";
    for (char c : path) uri += c == '\\' ? '/' : c;
    return uri;
}

TEST(VkcLsp, Framing) {
    lsp_framer f;
    std::string body;
    const std::string two = lsp_frame("{\"a\":1}") + "Content-Type: x\r\ncontent-length:  2 \r\n\r\n{}";
    // Fed a byte at a time: nothing until a body is whole.
    int got = 0;
    for (char c : two) {
        f.feed(&c, 1);
        while (f.next(body) == lsp_framer::got::message) {
            EXPECT_EQ(body, got == 0 ? "{\"a\":1}" : "{}");
            ++got;
        }
    }
    EXPECT_EQ(got, 2);
    // A field whose name holds "Content-Length" is another field.
    for (const std::string head : {"X-Content-Length: 99\r\nContent-Length: 2\r\n\r\n{}",
                                    "Content-Length: 2\r\nContent-Length-Note: 5\r\n\r\n{}"}) {
        lsp_framer g;
        g.feed(head.data(), head.size());
        EXPECT_EQ(g.next(body), lsp_framer::got::message) << head;
        EXPECT_EQ(body, "{}");
    }
    // A broken header block is dropped, and reading goes on after it.
    const struct {
        std::string head;
        std::string why;
    } broken[] = {
        {"Content-Length: x1\r\n\r\n", "Content-Length is not a number"},
        {"Content-Length: -1\r\n\r\n", "Content-Length is not a number"},
        {"Content-Length: 99999999999\r\n\r\n", "Content-Length is larger than 2147483648 bytes"},
        {"Content-Type: a\r\n\r\n", "a header block without Content-Length"},
        {"garbage\r\n\r\n", "a header line without \":\""},
        {std::string(lsp_header_max + 10, 'x'), "bytes that are not a header before Content-Length"},
        // What is left of a body cut short, ending in LF, before the next
        // header: dropped, not the header with it.
        {"{\"a\":1}\n", "bytes that are not a header before Content-Length"},
        {"}Content-Type: x\r\n", "bytes that are not a header before Content-Length"},
    };
    for (const auto& b : broken) {
        lsp_framer g;
        const std::string bytes = b.head + lsp_frame("{}");
        g.feed(bytes.data(), bytes.size());
        ASSERT_EQ(g.next(body), lsp_framer::got::broken) << b.head.substr(0, 40);
        EXPECT_EQ(body, b.why);
        lsp_framer::got next;
        while ((next = g.next(body)) == lsp_framer::got::broken) {
        }
        EXPECT_EQ(next, lsp_framer::got::message) << b.head.substr(0, 40);
        EXPECT_EQ(body, "{}");
    }
}

TEST(VkcLsp, LongBodiesParseAsTheLibraryParsesThem) {
    // A text of more than 1 MiB with every kind of escape, and bodies that
    // are not JSON or not UTF-8.
    std::string text(1 << 20, 'a');
    text += "\"\\/\b\f\n\r\t\x01\xC3\xA9\xF0\x9F\x98\x80";
    const json msg = {{"jsonrpc", "2.0"}, {"params", {{"list", {1, "x"}}, {"text", text}}}, {"z", "small"}};
    for (const std::string& body : {msg.dump(), msg.dump(-1, ' ', true)}) EXPECT_EQ(lsp_parse(body), msg);
    const std::string good = msg.dump();
    for (const std::string& bad :
         {good.substr(0, good.size() - 1), good.substr(0, 200) + "\xFF" + good.substr(200),
          good.substr(0, 200) + "\\ud800" + good.substr(200), good.substr(0, 200) + "\\q" + good.substr(200)})
        EXPECT_TRUE(lsp_parse(bad).is_discarded());
}

TEST(VkcLsp, PositionsInUtf16AndUtf8) {
    // é is 2 bytes, one UTF-16 unit; U+1F600 4 bytes, two units; a line
    // that is not UTF-8 counts a unit a byte.
    const lsp_text t(std::string("a\xC3\xA9z\n\xF0\x9F\x98\x80x\r\n\xE9t\xE9\n"));
    const struct {
        uint64_t line, column, u16, u8;
    } cases[] = {
        {1, 1, 0, 0}, {1, 2, 1, 1}, {1, 4, 2, 3}, {1, 5, 3, 4}, {1, 99, 3, 4},
        {2, 5, 2, 4}, {2, 6, 3, 5}, {3, 2, 1, 1}, {3, 4, 3, 3},
        {1, 3, 2, 2},  // inside é: the character counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.at(c.line, c.column, lsp_encoding::utf16).character, c.u16) << c.line << ":" << c.column;
        EXPECT_EQ(t.at(c.line, c.column, lsp_encoding::utf8).character, c.u8) << c.line << ":" << c.column;
        EXPECT_EQ(t.at(c.line, c.column, lsp_encoding::utf8).line, c.line - 1);
    }
    EXPECT_EQ(t.line_end(2, lsp_encoding::utf16).character, 3u);  // the CR is not shown
    EXPECT_EQ(t.offset({1, 2}, lsp_encoding::utf16), 9u);
    EXPECT_EQ(t.offset({0, 2}, lsp_encoding::utf16), 3u);
    EXPECT_EQ(t.offset({0, 9}, lsp_encoding::utf16), 4u);
    EXPECT_EQ(t.offset({9, 0}, lsp_encoding::utf16), t.bytes().size());
}

TEST(VkcLsp, LoneCrEndsAProtocolLine) {
    // "a\rb\r\nc\n\rd": protocol lines a, b, c, "", d; compile lines
    // "a\rb\r", "c", "\rd".
    const lsp_text t(std::string("a\rb\r\nc\n\rd"));
    EXPECT_EQ(t.lines(), 3u);
    EXPECT_EQ(t.protocol_lines(), 5u);
    const struct {
        uint64_t line, column, pline, pchar;
    } at[] = {{1, 1, 0, 0}, {1, 2, 0, 1}, {1, 3, 1, 0}, {1, 4, 1, 1}, {2, 1, 2, 0}, {3, 1, 3, 0}, {3, 2, 4, 0}};
    for (const auto& c : at) {
        const lsp_pos p = t.at(c.line, c.column, lsp_encoding::utf16);
        EXPECT_EQ(p.line, c.pline) << c.line << ":" << c.column;
        EXPECT_EQ(p.character, c.pchar) << c.line << ":" << c.column;
    }
    const lsp_pos end = t.line_end(1, lsp_encoding::utf16);  // before its CR LF
    EXPECT_EQ(end.line, 1u);
    EXPECT_EQ(end.character, 1u);
    const struct {
        uint64_t line, character;
        size_t offset;
    } off[] = {{0, 0, 0}, {0, 5, 1}, {1, 0, 2}, {1, 9, 3}, {2, 0, 5}, {3, 0, 7}, {4, 0, 8}, {4, 1, 9}, {5, 0, 9}};
    for (const auto& c : off) EXPECT_EQ(t.offset({c.line, c.character}, lsp_encoding::utf16), c.offset) << c.line;
    EXPECT_EQ(t.line_of(7), 3u);

    // An edit below a lone CR lands where the editor made it: the verb of
    // the second action made the first's, a duplicate on its protocol line.
    TempDir dir;
    const std::string uri = file_uri(dir / "CR.ACT");
    const std::string text = "List\n1\n2\n3\n4\nNOR\nwave\nYou\rwave.\n\n\nNOR\nbow\nBow.\n\n\n";
    served s = serve(std::vector<json>{
        initialize(), open(uri, text),
        notify("textDocument/didChange",
               {{"textDocument", {{"uri", uri}, {"version", 2}}},
                {"contentChanges",
                 {{{"range", {{"start", {{"line", 12}, {"character", 0}}}, {"end", {{"line", 12}, {"character", 3}}}}},
                   {"text", "wave"}}}}}),
        request(2, "textDocument/hover", {{"textDocument", doc(uri)}, {"position", {{"line", 12}, {"character", 0}}}}),
        notify("exit")});
    const std::vector<json> p = s.published();
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(p[1]["diagnostics"].size(), 1u) << p[1];
    EXPECT_EQ(p[1]["diagnostics"][0]["code"], "duplicate-verb");
    EXPECT_EQ(p[1]["diagnostics"][0]["range"]["start"]["line"], 12);
    EXPECT_EQ(p[1]["diagnostics"][0]["relatedInformation"][0]["location"]["range"]["start"]["line"], 6);
    EXPECT_EQ(s.reply(2)["result"]["contents"]["value"],
              "verb of action #2 (slot 1), verb \"wave\", type 0 (NOR)\n\nduplicate-verb: " +
                  check_code_explain(check_code::duplicate_verb).means +
                  " ('vkctool check --explain duplicate-verb' tells more.)");
}

TEST(VkcLsp, Lifecycle) {
    // Before initialize: requests refused, notifications dropped.
    served a = serve(std::vector<json>{request(7, "textDocument/hover"), open("file:///x/A.ACT", "x\n"), initialize(),
                                       request(2, "shutdown"), request(3, "textDocument/hover"), notify("exit")});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.reply(7)["error"]["code"], -32002);
    EXPECT_EQ(a.reply(1)["result"]["capabilities"]["positionEncoding"], "utf-16");
    EXPECT_EQ(a.reply(2)["result"], nullptr);
    EXPECT_EQ(a.reply(3)["error"]["code"], -32600);
    EXPECT_TRUE(a.published().empty());
    // UTF-8 when the client offers it; exit without shutdown is status 1, as
    // is the end of input.
    served b = serve(std::vector<json>{initialize(true), notify("exit")});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.reply(1)["result"]["capabilities"]["positionEncoding"], "utf-8");
    EXPECT_EQ(serve(std::vector<json>{initialize(), request(2, "shutdown")}).status, 1);
}

TEST(VkcLsp, BadMessagesAreAnsweredAndServingGoesOn) {
    served s = serve(std::vector<std::string>{
        framed(initialize()),
        "Content-Length: nine\r\n\r\n",
        lsp_frame("{\"jsonrpc\":\"2.0\",\"id\":"),
        lsp_frame("[1,2]"),
        framed(request(2, "no/such")),
        framed(notify("no/such")),
        framed(notify("$/cancelRequest", {{"id", 2}})),
        framed(request(3, "textDocument/hover", {{"textDocument", 5}})),
        framed(request(4, "textDocument/hover", {{"textDocument", doc("file:///none")}, {"position", json::object()}})),
        framed(request(5, "textDocument/codeAction", {{"textDocument", doc("file:///none")}})),
        framed(notify("textDocument/didChange", {{"textDocument", 1}})),
        framed(request(6, "shutdown")),
        framed(notify("exit"))});
    EXPECT_EQ(s.status, 0);
    std::vector<int> codes;
    for (const json& m : s.out)
        if (m.contains("error")) codes.push_back(m["error"]["code"]);
    // The header, the JSON cut short, the array, the unknown method, and
    // the three requests with params that cannot serve.
    EXPECT_EQ(codes, (std::vector<int>{-32700, -32700, -32600, -32601, -32602, -32602, -32602}));
    EXPECT_EQ(s.reply(6)["result"], nullptr);
}

// The findings of check on the file, as the server should show them in
// UTF-16 (an ASCII source: byte columns are characters).
struct found {
    uint64_t line, character;
    std::string code;
    int severity;
    bool operator==(const found&) const = default;
};
class finding_list final : public check_sink {
   public:
    std::vector<found> f;
    void begin(const check_head&) override {}
    void finding(const check_finding& x) override {
        f.push_back({x.line == 0 ? 0 : x.line - 1, x.column == 0 ? 0 : x.column - 1, x.code,
                     x.severity == check_severity::error ? 1 : 2});
    }
    void end(const check_tail&) override {}
};
std::vector<found> shown(const json& params) {
    std::vector<found> out;
    for (const json& d : params["diagnostics"])
        out.push_back({d["range"]["start"]["line"], d["range"]["start"]["character"], d.value("code", ""),
                       d["severity"]});
    return out;
}

TEST(VkcLsp, DiagnosticsAreChecksFindings) {
    TempDir dir;
    const std::string text = read_file(std::string(RIREVOV_EXAMPLES) + "/DAMAGED.ACT");
    write_file(dir / "DAMAGED.ACT", text);
    finding_list want;
    check_causes roots(want);
    vkc_check(dir / "DAMAGED.ACT", roots);
    ASSERT_FALSE(want.f.empty());

    // Not on disk under the document's name: a diagnostic per root, the
    // text being the editor's.
    const std::string uri = file_uri(dir / "UNSAVED.ACT");
    served s = serve(std::vector<json>{initialize(), open(uri, text), request(2, "shutdown"), notify("exit")});
    ASSERT_EQ(s.published().size(), 1u);
    const json p = s.published()[0];
    EXPECT_EQ(p["uri"], uri);
    EXPECT_EQ(p["version"], 1);
    EXPECT_EQ(shown(p), want.f);
    bool long_line = false;
    for (const json& d : p["diagnostics"]) {
        EXPECT_EQ(d["codeDescription"]["href"], "man:vkctool(1)");
        if (d["code"] != "long-line") continue;
        // Its consequences, where they are: the group line 13 drops, and
        // the action shifted, which pass 1 counted from lines 20-24.
        long_line = true;
        EXPECT_EQ(d["message"], "line is 548 bytes long, more than 510: rirevov reads it as 2 lines");
        const json& rel = d.at("relatedInformation");
        ASSERT_EQ(rel.size(), 7u);
        EXPECT_EQ(rel[0]["location"]["uri"], uri);
        EXPECT_EQ(rel[0]["location"]["range"]["start"], json({{"line", 10}, {"character", 0}}));
        EXPECT_EQ(rel[0]["message"],
                  "[dropped-group] lines 11-14 are not counted as an action: line 13 is longer than 510 bytes");
        EXPECT_EQ(rel[3]["message"].get<std::string>().rfind("[shifted] ", 0), 0u);
    }
    EXPECT_TRUE(long_line);

    // More consequences than are shown (a line lost in the first group):
    // the first ten, and the count of the rest in the message; no
    // diagnostic for the lines they are on.
    std::string many = "List\n1\n2\n1\n2\nNOR\nv0\nYou.\nat.\n";
    for (int i = 1; i < 14; ++i) many += "NOR\nv" + std::to_string(i) + "\nYou.\nat.\nN/A\n";
    served m = serve(std::vector<json>{initialize(), open(uri, many), notify("exit")});
    ASSERT_EQ(m.published().size(), 1u);
    const json only = m.published()[0]["diagnostics"];
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["code"], "misaligned");
    EXPECT_EQ(only[0]["relatedInformation"].size(), 10u);
    const std::string message = only[0]["message"];
    EXPECT_EQ(message.substr(message.size() - 26), "; and 14 more consequences");
}

// A document under the working directory is named relative to it, as the
// author gives rirevov the name there: a "." in a folder above
// (C:\Users\first.last) changes no name. Outside it, the whole path is the
// name, and its "." ends the name.
TEST(VkcLsp, ADocumentIsNamedRelativeToTheWorkingDirectory) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directory(dir / "first.last");
    const std::string text = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");
    const std::string uri = file_uri(dir / "first.last/LIST.ACT");
    const fs::path cwd = fs::current_path();
    for (const bool under : {true, false}) {
        SCOPED_TRACE(under ? "under the working directory" : "outside it");
        fs::current_path(under ? fs::path(dir / "first.last") : fs::path(dir.path));
        served s = serve(std::vector<json>{initialize(), open(uri, text), request(2, "shutdown"), notify("exit")});
        fs::current_path(cwd);
        const std::vector<json> published = s.published();
        ASSERT_EQ(published.size(), 1u);
        bool output_name = false;
        for (const json& d : published[0]["diagnostics"]) output_name |= d["code"] == "output-name";
        EXPECT_EQ(output_name, !under) << published[0].dump();
    }
}

TEST(VkcLsp, RequestsWaitForTheCheckAndCanBeCancelled) {
    // All the messages are waiting before any check runs: the requests on
    // the changed document wait for its check, and a cancellation that
    // comes first answers one of them with RequestCancelled. They are
    // answered on the latest text, after its diagnostics, in order.
    TempDir dir;
    const std::string uri = file_uri(dir / "A.ACT");
    const std::string head = "List\n1\n2\n3\n4\nNOR\nwave\nYou wave.\n\n\nNOR\n";
    const json hover = {{"textDocument", doc(uri)}, {"position", {{"line", 11}, {"character", 0}}}};
    const json change = {{"textDocument", {{"uri", uri}, {"version", 2}}},
                         {"contentChanges", {{{"text", head + "wave\nAgain.\n\n\n"}}}}};
    std::vector<std::string> in;
    for (const json& m : {initialize(), notify("initialized"), open(uri, head + "bow\nYou bow.\n\n\n"),
                          request(2, "textDocument/hover", hover), notify("$/cancelRequest", {{"id", 2}}),
                          request(3, "textDocument/hover", hover), notify("$/cancelRequest", {{"id", 99}}),
                          notify("textDocument/didChange", change), request(4, "shutdown"), notify("exit")})
        in.push_back(framed(m));
    served s = serve(in, true);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.reply(2)["error"]["code"], -32800);
    EXPECT_NE(s.reply(3)["result"]["contents"]["value"].get<std::string>().find("verb \"wave\""),
              std::string::npos)
        << s.reply(3);
    // One check, of the latest text: the verb used twice points at its
    // first use, line 7.
    ASSERT_EQ(s.published().size(), 1u);
    const json p = s.published()[0];
    EXPECT_EQ(p["version"], 2);
    ASSERT_EQ(p["diagnostics"].size(), 1u) << p;
    EXPECT_EQ(p["diagnostics"][0]["code"], "duplicate-verb");
    EXPECT_EQ(p["diagnostics"][0]["relatedInformation"][0]["location"]["range"]["start"]["line"], 6);
    std::vector<std::string> order;
    for (const json& m : s.out)
        order.push_back(m.contains("method") ? m["method"].get<std::string>() : m["id"].dump());
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "textDocument/publishDiagnostics", "3", "4"}));
}

// The ids of the responses and the methods of the notifications, in the
// order written.
std::vector<std::string> order_of(const served& s) {
    std::vector<std::string> order;
    for (const json& m : s.out)
        order.push_back(m.contains("method") ? m["method"].get<std::string>() : m["id"].dump());
    return order;
}

TEST(VkcLsp, AnswersInTheOrderAskedAndNothingAfterShutdown) {
    // Every message waits before any check: the request on the changed
    // document waits for its check, and the errors asked after it wait too.
    // A document opened before shutdown and not yet checked is not checked
    // after it.
    TempDir dir;
    const std::string uri = file_uri(dir / "O.ACT");
    const json on_doc = {{"textDocument", doc(uri)}};
    served s = serve(
        {framed(initialize()), framed(open(uri, "List\n1\n2\n3\n4\n")),
         framed(request(2, "textDocument/foldingRange", on_doc)), framed(request(3, "no/such")),
         framed(request(4, "textDocument/hover", {{"textDocument", doc("file:///none")}, {"position", json::object()}})),
         framed(request(5, "textDocument/documentSymbol", on_doc)), framed(open(file_uri(dir / "P.ACT"), "x\n")),
         framed(request(6, "shutdown")), framed(notify("exit"))},
        true);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(order_of(s), (std::vector<std::string>{"1", "textDocument/publishDiagnostics", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(s.reply(3)["error"]["code"], -32601);
    EXPECT_EQ(s.reply(4)["error"]["code"], -32602);
}

TEST(VkcLsp, AChangeAppliesWholeOrNotAtAll) {
    // A change whose second entry cannot be applied applies neither and
    // keeps the version, so that the retry of the first applies it once.
    TempDir dir;
    const std::string uri = file_uri(dir / "W.ACT");
    const auto insert = [](uint64_t line, const std::string& text) {
        return json{{"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
                    {"text", text}};
    };
    const auto change = [&](int version, json entries) {
        return notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", std::move(entries)}});
    };
    json reversed = insert(6, "B");
    reversed["range"]["end"]["line"] = 5;
    json negative = insert(6, "B");
    negative["range"]["start"]["character"] = -1;
    const json bad[] = {reversed, negative, {{"range", insert(6, "")["range"]}}, {{"text", 5}}, json::array()};
    for (const json& second : bad) {
        served s = serve(std::vector<json>{
            initialize(), open(uri, "List\n1\n2\n3\n4\nNOR\nverb\nr\ns\np\n"),
            change(2, {insert(6, "A"), second}), change(2, {insert(6, "A")}),
            request(2, "textDocument/documentSymbol", {{"textDocument", doc(uri)}}), notify("exit")});
        EXPECT_EQ(s.reply(2)["result"][1]["name"], "Averb") << second;
        bool told = false;
        for (const json& m : s.out) told |= m.value("method", "") == "window/logMessage";
        EXPECT_TRUE(told) << second;
    }
}

TEST(VkcLsp, DeepJsonIsRefusedAndServingGoesOn) {
    // Nested as deep as the body allows, in the id, in the params, in a
    // body of more than 1 MiB (a document's text taken out apart): each a
    // ParseError, and the next request is answered.
    std::vector<std::string> in{framed(initialize())};
    for (size_t depth : {size_t{10000}, size_t{100000}, size_t{1000000}}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        in.push_back(lsp_frame("{\"jsonrpc\":\"2.0\",\"id\":" + deep + ",\"method\":\"shutdown\"}"));
        in.push_back(lsp_frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{"
                               "\"uri\":\"file:///d.act\",\"version\":1,\"text\":\"" +
                               std::string(1 << 20, 'x') + "\"},\"x\":" + deep + "}}"));
    }
    in.push_back(framed(request(2, "shutdown")));
    in.push_back(framed(notify("exit")));
    served s = serve(in);
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.out.size(), 8u);
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(s.out[i]["error"]["code"], -32700);
        EXPECT_EQ(s.out[i]["error"]["message"], "the message nests deeper than 128 levels");
    }
    EXPECT_EQ(s.reply(2)["result"], nullptr);
}

TEST(VkcLsp, NameRulesAreTheDocumentsPath) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions (a source of mode 0444)";
#else
    TempDir dir;
    const std::string text = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");
    write_file(dir / "RO.ACT", text);
    ASSERT_EQ(chmod((dir / "RO.ACT").c_str(), 0444), 0);
    served s = serve(std::vector<json>{initialize(), open(file_uri(dir / "RO.ACT"), text),
                                       open(file_uri(dir / "NEW.ACT"), text), notify("exit")});
    ASSERT_EQ(s.published().size(), 2u);
    std::vector<std::string> codes;
    for (const json& p : s.published())
        for (const json& d : p["diagnostics"]) codes.push_back(p["uri"].get<std::string>() + " " + d["code"].get<std::string>());
    if (geteuid() != 0) {  // root opens a read-only file for writing
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], file_uri(dir / "RO.ACT") + " read-only-source");
    }
    chmod((dir / "RO.ACT").c_str(), 0644);
#endif
}

TEST(VkcLsp, ChangesFullIncrementalAndOutOfOrder) {
    TempDir dir;
    const std::string uri = file_uri(dir / "E.ACT");
    const std::string text = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");
    auto edit = [&](int version, uint64_t line, uint64_t from, uint64_t to, const std::string& with) {
        return notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", version}}},
                       {"contentChanges",
                        {{{"range", {{"start", {{"line", line}, {"character", from}}}, {"end", {{"line", line}, {"character", to}}}}},
                          {"text", with}}}}});
    };
    // Line 2 (MinSec) made a word, then back; a change older than the
    // text is ignored; a full change replaces all.
    served s = serve(std::vector<std::string>{
        framed(initialize()), framed(open(uri, text)), framed(edit(2, 1, 0, 99, "ten")),
        framed(edit(3, 1, 0, 3, "1")), framed(edit(2, 1, 0, 1, "zzz")),
        framed(notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", 4}}}, {"contentChanges", {{{"text", "x\n"}}}}})),
        framed(request(2, "textDocument/foldingRange", {{"textDocument", doc(uri)}}))}, true);
    // Each message waits for the one before: a check runs between them
    // only when nothing waits, so only the last text is checked.
    const std::vector<json> p = s.published();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["version"], 4);
    std::vector<std::string> codes;
    for (const json& d : p[0]["diagnostics"]) codes.push_back(d["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"unreadable-config"}));
    bool logged = false;
    for (const json& m : s.out) logged |= m.value("method", "") == "window/logMessage";
    EXPECT_TRUE(logged);

    // Each edit checked on its own when the client waits between them.
    script one;
    for (const json& m : {initialize(), open(uri, text), edit(2, 1, 0, 99, "ten"), edit(3, 1, 0, 3, "1")})
        one.pieces.push_back(framed(m));
    EXPECT_EQ(vkc_lsp_serve(one), 1);
    std::vector<std::string> seen;
    for (const json& m : messages(one.out))
        if (m.value("method", "") == "textDocument/publishDiagnostics") {
            std::string codes_of;
            for (const json& d : m["params"]["diagnostics"]) codes_of += d["code"].get<std::string>() + " ";
            seen.push_back(std::to_string(m["params"]["version"].get<int>()) + ": " + codes_of);
        }
    EXPECT_EQ(seen, (std::vector<std::string>{"1: long-verb ", "2: not-a-number long-verb ", "3: long-verb "}));
}

TEST(VkcLsp, QuickFixesMend) {
    TempDir dir;
    const std::string uri = file_uri(dir / "F.ACT");
    // A verb too long, one used twice, and a last line without LF, whose
    // group is dropped.
    const std::string text =
        "List\nten\n1\n1\n2\nNOR\nwave at everyone\nr\ns\np\nNOR\nwave at ev\nr\ns\np\nNOR\nbow\nr\ns\np";
    const auto actions = [&](int id, const std::string& in, uint64_t from, uint64_t to) {
        const json range = {{"start", {{"line", from}, {"character", 0}}}, {"end", {{"line", to}, {"character", 0}}}};
        return request(id, "textDocument/codeAction",
                       {{"textDocument", doc(in)}, {"range", range}, {"context", {{"diagnostics", json::array()}}}});
    };
    // In the shipped example the findings with a fix are consequences (of
    // the long line, and of the group cut short): none is offered.
    const std::string damaged = file_uri(dir / "D.ACT");
    served s = serve(std::vector<json>{initialize(), open(uri, text), actions(2, uri, 19, 19), actions(3, uri, 0, 99),
                                       open(damaged, read_file(std::string(RIREVOV_EXAMPLES) + "/DAMAGED.ACT")),
                                       actions(4, damaged, 0, 99), notify("exit")});
    EXPECT_EQ(s.reply(4)["result"], json::array());
    const json one = s.reply(2)["result"];
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["kind"], "quickfix");
    EXPECT_EQ(one[0]["isPreferred"], true);
    EXPECT_EQ(one[0]["diagnostics"][0]["code"], "no-final-newline");
    const json all = s.reply(3)["result"];
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].contains("isPreferred"));
    // Applied as an editor applies them (last first), the source has
    // neither finding.
    lsp_text t(text);
    std::vector<json> edits;
    for (const json& a : all) edits.push_back(a["edit"]["changes"][uri][0]);
    std::sort(edits.begin(), edits.end(), [](const json& a, const json& b) {
        return a["range"]["start"]["line"] > b["range"]["start"]["line"];
    });
    for (const json& e : edits) {
        const auto pos = [](const json& p) { return lsp_pos{p["line"], p["character"]}; };
        t.replace(t.offset(pos(e["range"]["start"]), lsp_encoding::utf16),
                  t.offset(pos(e["range"]["end"]), lsp_encoding::utf16), e["newText"].get<std::string>());
    }
    write_file(dir / "F.ACT", t.bytes());
    finding_list after;
    vkc_check(dir / "F.ACT", after);
    for (const found& f : after.f) {
        EXPECT_NE(f.code, "no-final-newline");
        EXPECT_NE(f.code, "long-verb");
    }
}

TEST(VkcLsp, SymbolsFoldsHoverTokens) {
    TempDir dir;
    const std::string uri = file_uri(dir / "D.ACT");
    const std::string text = read_file(std::string(RIREVOV_EXAMPLES) + "/DAMAGED.ACT");
    const auto at = [&](int id, const char* method, uint64_t line) {
        return request(id, method, {{"textDocument", doc(uri)}, {"position", {{"line", line}, {"character", 0}}}});
    };
    served s = serve(std::vector<json>{
        initialize(), open(uri, text), request(2, "textDocument/documentSymbol", {{"textDocument", doc(uri)}}),
        request(3, "textDocument/foldingRange", {{"textDocument", doc(uri)}}),
        at(4, "textDocument/hover", 13), at(5, "textDocument/hover", 20), at(6, "textDocument/hover", 3),
        request(7, "textDocument/semanticTokens/full", {{"textDocument", doc(uri)}}),
        request(8, "textDocument/semanticTokens/range",
                {{"textDocument", doc(uri)},
                 {"range", {{"start", {{"line", 5}, {"character", 0}}}, {"end", {{"line", 5}, {"character", 9}}}}}}),
        notify("exit")});
    const json sym = s.reply(2)["result"];
    ASSERT_EQ(sym.size(), 4u);  // the block and three actions
    EXPECT_EQ(sym[0]["name"], "configuration");
    EXPECT_EQ(sym[0]["children"].size(), 5u);
    EXPECT_EQ(sym[1]["name"], "wave");
    EXPECT_EQ(sym[3]["name"], "nods at you.");
    EXPECT_EQ(sym[2]["detail"], "action #2, abandoned");
    EXPECT_EQ(s.reply(3)["result"].size(), 4u);
    // What the code of a fault on the line means, and where the rest is;
    // the verb cut on line 14 is a consequence of the long line 13, no fault
    // of its own, and line 21's bad type line is found though pass 2 never
    // reaches it.
    EXPECT_EQ(s.reply(4)["result"]["contents"]["value"],
              "verb of action #3 (slot 1), verb \"nods at yo\" (cut from \"nods at you.\"), type 255 (the line "
              "begins with neither NOR nor TAL)");
    EXPECT_EQ(s.reply(5)["result"]["contents"]["value"],
              "line 21: never compiled (not part of an action pass 2 builds)\n\ninvalid-type: " +
                  check_code_explain(check_code::invalid_type).means +
                  " ('vkctool check --explain invalid-type' tells more.)");
    EXPECT_EQ(s.reply(6)["result"]["contents"]["value"], "MinChan 1: a range keyword");
    // Every line has a token; line 6 (the first type line, "NOR..."): its
    // keyword.
    const json full = s.reply(7)["result"]["data"];
    EXPECT_EQ(full.size() % 5, 0u);
    EXPECT_EQ(s.reply(8)["result"]["data"], (json{5, 0, 3, 2, 0}));
}

// Text that is valid UTF-8 reaches the editor as itself, in diagnostics and
// hovers; a byte that is not (a verb cut in a character) is escaped.
TEST(VkcLsp, Utf8IsShownAsUtf8) {
    TempDir dir;
    const std::string uri = file_uri(dir / "U.ACT");
    const std::string text = "List\n1\n2\n3\n4\nNOR\nv\xC3\xA9rb v\xC3\xA9rb v\xC3\xA9rb\nr\ns\np\nNOR\nabcdefghi\xC3\xA9\nr\ns\np\n";
    served s = serve(std::vector<json>{
        initialize(), open(uri, text),
        request(2, "textDocument/hover", {{"textDocument", doc(uri)}, {"position", {{"line", 6}, {"character", 0}}}}),
        notify("exit")});
    ASSERT_FALSE(s.published().empty());
    const json d = s.published().back()["diagnostics"];
    ASSERT_EQ(d.size(), 2u) << s.published().back().dump();
    EXPECT_EQ(d[0]["message"],
              "verb \"v\u00e9rb v\u00e9rb v\u00e9rb\" is longer than 10 bytes; \"v\u00e9rb v\u00e9r\" is kept");
    EXPECT_EQ(d[1]["message"],
              "verb \"abcdefghi\u00e9\" is longer than 10 bytes; \"abcdefghi\\xc3\" is kept, which cuts a UTF-8 "
              "character in two");
    const std::string hover = s.reply(2)["result"]["contents"]["value"];
    EXPECT_EQ(hover.rfind("verb of action #1 (slot 0), verb \"v\u00e9rb v\u00e9r\" (cut from \"v\u00e9rb v\u00e9rb "
                          "v\u00e9rb\")",
                          0),
              0u)
        << hover;
}

TEST(VkcLsp, HoverOnALineReadAsTwo) {
    // Line 13 is 514 bytes: its first 511 are action #2's response (too
    // long: abandoned), its last 3 action #3's type line. Its head begins
    // with NOR, its tail does not: action #3 gets type 255.
    const auto group = [](const std::string& verb) { return "NOR\n" + verb + "\nr\ns\np\n"; };
    const std::string text = "List\n1\n2\n3\n4\n" + group("a") + "NOR\nb\nNOR" + std::string(508, 'x') +
                             "ail\ns\np\n" + group("c") + group("d");
    TempDir dir;
    const std::string uri = file_uri(dir / "L.ACT");
    const auto hover = [&](int id, uint64_t line) {
        return request(id, "textDocument/hover",
                       {{"textDocument", doc(uri)}, {"position", {{"line", line}, {"character", 0}}}});
    };
    served s = serve(std::vector<json>{initialize(), open(uri, text), hover(2, 12), hover(3, 13), notify("exit")});
    // Each code of the line's faults once, in the order of the faults: the
    // long line, whose consequences (an abandoned action, a shifted one, its
    // type) are not faults of their own.
    const std::string role =
        "response text of action #2 (abandoned), verb \"b\", type 0 (NOR); this text is 510 bytes; its last "
        "read, \"ail\", is the type line of action #3 (slot 1), type 255 (the line begins with neither NOR nor "
        "TAL)";
    std::string codes;
    for (const check_code c : {check_code::long_line})
        codes += std::string("\n\n") + check_code_name(c) + ": " + check_code_explain(c).means +
                 " ('vkctool check --explain " + check_code_name(c) + "' tells more.)";
    EXPECT_EQ(s.reply(2)["result"]["contents"]["value"], role + codes);
    EXPECT_EQ(s.reply(3)["result"]["contents"]["value"],
              "verb of action #3 (slot 1), verb \"s\", type 255 (the line begins with neither NOR nor TAL)");
}

// Where the text alone misleads: a line of 1,029 bytes read as three (its
// middle read abandons an action of its own), a bound above 65535, a verb
// line read as two, and a line of 520 bytes whose 20 CRs the reader drops
// (one read of 500 bytes: none of it is read as a line of its own).
TEST(VkcLsp, HoverAndTokensAsTheCompileReadTheLines) {
    std::string cr_line;
    for (int i = 0; i < 20; ++i) cr_line += std::string(25, 'r') + "\r";
    std::string text = "List\n70000\n2\n3\n4\n"                                     // 1-5
                       "NOR\nb\n" + std::string(1022, 'y') + "TALtail\ns\nN/A\n"    // 6-10
                       "x\np\nNOR\n" + std::string(600, 'v') + "\n"                 // 11-14
                       "NOR\nc\nr\ns\np\nNOR\nd\n" + cr_line + "\ns\np\n";          // 15-24
    for (int i = 0; i < 4; ++i) text += "NOR\nq\nr\ns\np\n";  // pass 1 counts enough windows
    TempDir dir;
    const std::string uri = file_uri(dir / "R.ACT");
    const struct {
        uint64_t line;  // from 1
        const char* says;
    } cases[] = {
        {2, "MinSec 4464: cut to 16 bits from 70000"},
        {8, "response text of action #1 (abandoned), verb \"b\", type 0 (NOR); this text is 510 bytes; its read "
            "from byte 512 is the type line of action #2 (abandoned); its last read, \"TALtail\", is the type "
            "line of action #3 (slot 0), type 1 (TAL)"},
        {10, "response text of action #3 (slot 0), verb \"s\", type 1 (TAL); this text is stored as empty (N/A)"},
        {15, "verb of action #5 (slot 1), verb \"NOR\", type 255 (the line begins with neither NOR nor TAL)"},
        {22, "singular text of action #6 (slot 2), verb \"NOR\", type 255 (the line begins with neither NOR nor "
             "TAL); this text is 500 bytes"},
    };
    std::vector<json> msgs = {initialize(), open(uri, text)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json at = {{"line", cases[i].line - 1}, {"character", 0}};
        msgs.push_back(
            request(static_cast<int>(i) + 2, "textDocument/hover", {{"textDocument", doc(uri)}, {"position", at}}));
    }
    msgs.push_back(request(50, "textDocument/semanticTokens/full", {{"textDocument", doc(uri)}}));
    msgs.push_back(notify("exit"));
    served s = serve(msgs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        const std::string got = s.reply(static_cast<int>(i) + 2)["result"]["contents"]["value"];
        EXPECT_EQ(got.substr(0, got.find("\n\n")), cases[i].says);
    }
    // The protocol lines of line 22 (its lone CRs end 19 of them): each a
    // readonly string, none a comment for bytes read as another line.
    const json t = s.reply(50)["result"]["data"];
    uint64_t line = 0;
    size_t pieces = 0;
    for (size_t i = 0; i + 5 <= t.size(); i += 5) {
        line += t[i].get<uint64_t>();
        if (line < 21 || line > 40) continue;
        ++pieces;
        EXPECT_EQ(t[i + 2], 25) << line;
        EXPECT_EQ(t[i + 3], 4) << line;  // string
        EXPECT_EQ(t[i + 4], 4) << line;  // readonly
    }
    EXPECT_EQ(pieces, 20u);
}

TEST(VkcLsp, ServerAloneWithLargeDocumentAndVanishingClient) {
    TempDir dir;
    // A 100 MB document of valid groups with 100-byte texts.
    std::string text = "Big\n1\n2\n3\n4\n";
    const std::string line(100, 't');
    while (text.size() < (size_t{100} << 20))
        text += "NOR\n" + std::to_string(text.size()) + "\n" + line + "\n" + line + "\n" + line + "\n";
    const std::string uri = file_uri(dir / "BIG.ACT");
    std::string input = framed(initialize()) + framed(open(uri, text)) +
                        framed(request(2, "textDocument/hover",
                                       {{"textDocument", doc(uri)}, {"position", {{"line", 7}, {"character", 0}}}})) +
                        framed(request(4, "textDocument/documentSymbol", {{"textDocument", doc(uri)}})) +
                        framed(request(5, "textDocument/semanticTokens/full", {{"textDocument", doc(uri)}})) +
                        framed(request(3, "shutdown")) + framed(notify("exit"));
    write_file(dir / "in", input);
    input.clear();
    input.shrink_to_fit();
    RunOptions how;
    how.input_file = dir / "in";
    how.output_file = dir / "out";
    how.seconds = 120;
    const RunResult r = run_program(VKCTOOL_BIN, {"lsp"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    {
        const std::string wrote = read_file(dir / "out");
        const std::vector<json> out = messages(wrote);
        ASSERT_EQ(out.size(), 6u) << wrote.substr(0, 2000);
        EXPECT_EQ(out[1]["params"]["diagnostics"], json::array());
        EXPECT_EQ(out[2]["result"]["contents"]["value"],
                  "response text of action #1 (slot 0), verb \"12\", type 0 (NOR); this text is 100 bytes");
        // The configuration and every action; every line a token.
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(out[3]["result"].size(), 1 + (lines - 5) / 5);
        EXPECT_GE(out[4]["result"]["data"].size(), 5 * lines);
    }
#ifndef RIREVOV_SANITIZED
    // As vkctool(1) says: the message read (twice the document while it is
    // parsed), 8 bytes a line, 18 an action and 16 MiB; the answers of
    // hundreds of megabytes (symbols, tokens) are written as they are made.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LE(r.hwm_kib, long(2 * (text.size() >> 10) + ((8 * lines + 18 * (lines / 5)) >> 10) + 16 * 1024));
#endif
    std::printf("100 MB document: peak %ld KiB, %.2f s\n", r.hwm_kib, r.wall_s);

    // A client that goes: its end of input in the middle of a message, and
    // a pipe nobody reads.
    const std::string cut = framed(initialize()).substr(0, 30);
    RunOptions gone;
    gone.input = &cut;
    EXPECT_EQ(run_program(VKCTOOL_BIN, {"lsp"}, gone).status, 1);
    const std::string talk = framed(initialize()) + framed(open(uri, "x\n")) + framed(notify("exit"));
    gone.input = &talk;
    gone.closed_pipe = true;
    const RunResult g = run_program(VKCTOOL_BIN, {"lsp"}, gone);
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.signal, 0);
}

// A clean document of `n` actions, each with a verb of its own.
std::string clean_actions(size_t n) {
    std::string text = "List\n1\n2\n3\n4\n";
    for (size_t i = 0; i < n; ++i) text += "NOR\nv" + std::to_string(i) + "\nr\ns\np\n";
    return text;
}

json insert_at(const std::string& uri, int version, uint64_t line, const std::string& text) {
    return notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", version}}},
                   {"contentChanges",
                    {{{"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
                      {"text", text}}}}});
}

TEST(VkcLsp, DiagnosticsOfEveryActionAreWrittenAsTheyAreMade) {
    // 600 bytes pasted into action 1 of a clean 100,000-action document:
    // every action after it is shifted, each a consequence or more of the
    // one long line, which is the one diagnostic; the server holds neither
    // the consequences nor the answer.
    TempDir dir;
    const std::string text = clean_actions(100000);
    const std::string uri = file_uri(dir / "S.ACT");
    const std::string input = framed(initialize()) + framed(open(uri, text)) +
                              framed(insert_at(uri, 2, 7, std::string(600, 'x'))) +
                              framed(request(3, "textDocument/foldingRange", {{"textDocument", doc(uri)}})) +
                              framed(request(2, "shutdown")) + framed(notify("exit"));
    RunOptions how;
    how.input = &input;
    how.output_file = dir / "out";
    how.seconds = 120;
    const RunResult r = run_program(VKCTOOL_BIN, {"lsp"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string wrote = read_file(dir / "out");
    const std::vector<json> out = messages(wrote);
    ASSERT_EQ(out.size(), 4u);
    const json& last = out[1];
    ASSERT_EQ(last["params"]["version"], 2);
    const json& diagnostics = last["params"]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0]["code"], "long-line");
    EXPECT_EQ(diagnostics[0]["relatedInformation"].size(), 10u);
    EXPECT_TRUE(diagnostics[0]["message"].get<std::string>().ends_with(" more consequences"));
#ifndef RIREVOV_SANITIZED
    // The document, the message that opened it while it was read, and 16
    // MiB: not the findings, nor the answer.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LE(r.hwm_kib, long(2 * (text.size() >> 10) + (8 * lines >> 10) + 16 * 1024));
#endif
    std::printf("shifting edit: %zu bytes written, peak %ld KiB, %.2f s\n", wrote.size(), r.hwm_kib, r.wall_s);
}

#ifndef _WIN32
TEST(VkcLsp, RealPipeDeepJsonBytewiseFramesAndOutOfMemory) {
    // Through a pipe: a body nested a million deep, a request written a
    // byte at a time, each answered as it should be.
    std::vector<std::string> pieces{framed(initialize()),
                                    lsp_frame("{\"id\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}")};
    for (char c : framed(request(2, "shutdown"))) pieces.emplace_back(1, c);
    pieces.push_back(framed(notify("exit")));
    RunOptions how;
    how.pieces = &pieces;
    how.stream_out = true;
    RunResult r = run_program(VKCTOOL_BIN, {"lsp"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out = messages(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out.substr(0, 500);
    EXPECT_EQ(out[1]["error"]["code"], -32700);
    EXPECT_EQ(out[2]["id"], 2);

#ifndef RIREVOV_SANITIZED
    // A document the memory left cannot hold: answered with an error, and
    // the server lives on to serve a document that fits.
    TempDir dir;
    const std::string big(size_t{150} << 20, 't');
    const std::string uri = file_uri(dir / "M.ACT");
    const std::string input = framed(initialize()) + framed(open(file_uri(dir / "BIG.ACT"), big)) +
                              framed(open(uri, "List\n1\n2\n3\n4\nNOR\nv\nr\ns\np\n")) +
                              framed(request(2, "textDocument/documentSymbol", {{"textDocument", doc(uri)}})) +
                              framed(request(3, "shutdown")) + framed(notify("exit"));
    RunOptions tight;
    tight.input = &input;
    tight.as_limit = uint64_t{256} << 20;
    r = run_program(VKCTOOL_BIN, {"lsp"}, tight);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    out = messages(r.out);
    bool told = false;
    for (const json& m : out) told |= m.contains("error") && m["error"]["code"] == -32603;
    EXPECT_TRUE(told) << r.out.substr(0, 2000) << r.err;
    json symbols;
    for (const json& m : out)
        if (m.value("id", json()) == 2) symbols = m;
    EXPECT_EQ(symbols["result"].size(), 2u) << symbols;
#endif
}

TEST(VkcLsp, TypingStormStillSeesDiagnosticsAndAnswers) {
    // A change and two requests every 20 ms on a document whose check
    // takes longer than that: diagnostics still come while typing, and no
    // answer waits for long.
    TempDir dir;
    const std::string uri = file_uri(dir / "T.ACT");
    std::vector<std::string> pieces{framed(initialize()) + framed(open(uri, clean_actions(300000)))};
    const int storm = 150;
    for (int i = 0; i < storm; ++i) {
        const json hover = {{"textDocument", doc(uri)}, {"position", {{"line", 6}, {"character", 0}}}};
        const json range = {{"textDocument", doc(uri)},
                            {"range", {{"start", {{"line", 5}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}}}};
        pieces.push_back(framed(insert_at(uri, 2 + i, 6, "a")) + framed(request(2 * i + 10, "textDocument/hover", hover)) +
                         framed(request(2 * i + 11, "textDocument/semanticTokens/range", range)));
    }
    pieces.push_back(framed(request(2, "shutdown")) + framed(notify("exit")));
    RunOptions how;
    how.pieces = &pieces;
    how.gap_ms = 20;
    how.stream_out = true;
    how.seconds = 120;
    const RunResult r = run_program(VKCTOOL_BIN, {"lsp"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    // When each message came: the time its last byte was read.
    const auto came = [&](uint64_t end) {
        for (const auto& [bytes, at] : r.out_times)
            if (bytes >= end) return at;
        return r.wall_s;
    };
    double longest = 0;
    int answers = 0, during = 0;
    const double storm_end = r.piece_times.at(storm);
    size_t at = 0;
    for (const json& m : messages(r.out)) {
        at += lsp_frame(m.dump()).size();  // the server's frames, re-made (same length: ASCII JSON)
        if (m.value("method", "") == "textDocument/publishDiagnostics") {
            during += came(at) < storm_end;
            continue;
        }
        if (!m.contains("id") || m["id"].get<int>() < 10) continue;
        const int piece = (m["id"].get<int>() - 10) / 2 + 1;
        longest = std::max(longest, came(at) - r.piece_times.at(piece));
        ++answers;
    }
    EXPECT_EQ(answers, 2 * storm);
    EXPECT_GE(during, 3);
    EXPECT_LT(longest, 2.5);
    std::printf("typing storm: %d diagnostics while typing, longest wait %.3f s\n", during, longest);
}
#endif

}  // namespace
