// Fuzz target: vkctool's dump and decompile on arbitrary bytes taken as a
// compiled action file. The sanitizers catch crashes and reads out of
// bounds; besides, every result is checked:
//
// - the dump exits 0 exactly when the scan finds no problem, and its JSON
//   parses;
// - the decompiler tells as many differences as it counts, and calls a file
//   exact only when the scan finds nothing invalid in it;
// - every file it calls exact comes back byte for byte from compiling the
//   source it wrote (in-process, as rirevov compiles it).
#include <cstdint>
#include <memory>
#include <simdjson.h>
#include <string>

#include "compile.h"
#include "compiled/vkc_decompile.h"
#include "compiled/vkc_dump.h"
#include "compiled/vkc_scan.h"
#include "fuzz_check.h"
#include "memdir.h"
#include "pass2.h"
#include "reuse.h"


namespace {

// Files asking for more slots than this are dumped, not decompiled: their
// source, one group per slot, would take long to write and compile.
constexpr uint32_t decompile_slots_max = 100000;

// Compiles `source` as `rirevov S` does, in-process on an isolated
// in-memory directory (kept with its storage for the whole run); the
// compiled bytes (empty when the compile wrote none).
std::string compile(const std::string& source) {
    static memdir fs(memdir::mode::isolated);
    fs.install();
    fs.put("S.ACT", source);
    static fuzz_reused<console> con;
    static const pass2_room_ptr room = pass2_room_make();
    static const std::unique_ptr<actsrc> reader = std::make_unique<actsrc>();
    compile_options opt;
    opt.room = room.get();
    opt.reader = reader.get();
    actfile_compile("S.ACT", "S.VKC", con.make(), opt);
    con.end();
    FUZZ_CHECK(!fs.fault(), fs.fault());
    FUZZ_CHECK(fs.open_handles() == 0, "the compile left a file open");
    const auto out = fs.file("S.VKC");
    std::string bytes(out.value_or(std::string_view()));
    fs.uninstall();
    return bytes;
}

struct summary_of : vkc_visitor {
    void end(const vkc_summary& s) override { sum = s; }
    vkc_summary sum;
};

// Passes every call of one scan on to each of its visitors in turn.
template <size_t n>
struct tee : vkc_visitor {
    vkc_visitor* to[n];
    void header(const vkc_header& h) override { for (vkc_visitor* v : to) v->header(h); }
    void record(const vkc_record& r) override { for (vkc_visitor* v : to) v->record(r); }
    void run(const vkc_run& r) override { for (vkc_visitor* v : to) v->run(r); }
    void orphan(const vkc_orphan& o) override { for (vkc_visitor* v : to) v->orphan(o); }
    void problem(const vkc_problem& p) override { for (vkc_visitor* v : to) v->problem(p); }
    void end(const vkc_summary& s) override { for (vkc_visitor* v : to) v->end(s); }
};

const std::string dump_name = "fuzz.vkc";

// The bytes of the file, whose reads fail from the k-th on: a file that
// fails part way through its dump.
class failing_bytes final : public vkc_bytes {
   public:
    failing_bytes(vkc_bytes& inner, uint64_t k) : inner_(inner), left_(k) {}
    uint64_t size() const override { return inner_.size(); }
    void read(void* buf, size_t n, uint64_t pos) override {
        if (left_ == 0) throw vkc_failure(vkc_fail::read_error, "failed \"on purpose\"");
        --left_;
        inner_.read(buf, n, pos);
    }

   private:
    vkc_bytes& inner_;
    uint64_t left_;
};

// A dump's object as one document of a run holds it.
std::string& in_run(std::string& doc, const std::string& object) {
    doc = "{\"files\": [\n";
    doc += object;
    doc += "]}\n";
    return doc;
}
// The four dumps: text and JSON, texts cut and whole.
constexpr vkc_dump_options dump_options[4] = {{false, false}, {false, true}, {true, false}, {true, true}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    vkc_memory_bytes bytes(file);

    // One scan for the summary and the four dumps, as vkc_dump would make
    // each for itself.
    summary_of scan;
    // The dumps' texts, kept from input to input with their capacity.
    static vkc_string_out outs[4];
    std::unique_ptr<vkc_dump_visitor> dumps[4];
    tee<5> all;
    all.to[0] = &scan;
    for (int i = 0; i < 4; ++i) {
        outs[i].text.clear();
        dumps[i] = vkc_dump_visitor_make(bytes, dump_name, dump_options[i], outs[i]);
        all.to[i + 1] = dumps[i].get();
    }
    vkc_scan(bytes, all);
    // simdjson checks a whole text (its grammar and its UTF-8) several times
    // faster than nlohmann's accept(); its parser keeps its buffers.
    static simdjson::dom::parser json;
    static std::string doc;
    const bool problems = scan.sum.incomplete + scan.sum.invalid > 0;
    for (int i = 0; i < 4; ++i) {
        FUZZ_CHECK(dumps[i]->status() == (problems ? 1 : 0), "the dump's status does not follow its problems");
        if (dump_options[i].json)
            FUZZ_CHECK(json.parse(in_run(doc, outs[i].text)).error() == simdjson::SUCCESS,
                       "the JSON dump does not parse");
    }
    // A file whose reads fail part way (after as many reads as its first
    // byte says): its JSON object is closed with an "error" member, and the
    // document still parses.
    {
        failing_bytes failing(bytes, size > 0 ? data[0] % 16 : 0);
        static vkc_string_out cut;
        cut.text.clear();
        auto d = vkc_dump_visitor_make(failing, dump_name, dump_options[size > 1 && data[1] & 1 ? 3 : 2], cut);
        bool failed = false;
        try {
            vkc_scan(failing, *d, true);
        } catch (const vkc_failure& e) {
            d->fail(e.what());
            failed = true;
        }
        simdjson::dom::element root;
        FUZZ_CHECK(json.parse(in_run(doc, cut.text)).get(root) == simdjson::SUCCESS,
                   "the JSON dump of a file that failed part way does not parse");
        if (failed) {
            simdjson::dom::element file;
            FUZZ_CHECK(root["files"].at(0).get(file) == simdjson::SUCCESS &&
                           file["error"].get_string().value_unsafe() == "read error: failed \"on purpose\"",
                       "the JSON dump of a file that failed part way has no error member");
        }
    }

    if (size >= config_info_size) {
        const uint32_t count = uint32_t{data[51]} | uint32_t{data[52]} << 8 | uint32_t{data[53]} << 16 |
                               uint32_t{data[54]} << 24;
        if (count > decompile_slots_max) return 0;
    }
    vkc_string_out source;
    uint64_t told = 0;
    const vkc_decompile_result r = vkc_decompile(bytes, {}, source, [&](const std::string&) { ++told; });
    FUZZ_CHECK(told == r.differences, "differences told and counted differ");
    if (r.differences > 0) return 0;
    FUZZ_CHECK(scan.sum.invalid == 0, "a file with invalid parts called exact");
    FUZZ_CHECK(compile(source.text) == file, "a file called exact does not come back byte for byte");
    return 0;
}
