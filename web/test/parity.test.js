// The wasm module under node against the native programs: exit status,
// standard output, standard error and the files left, byte for byte, for
// rirevov and check --json on every source of the fuzz corpus, the examples
// and the fixtures, and for dump --json and decompile on every compiled file
// of the compiled-file corpus and the fixtures.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { root, runNative, wasmTools } from "./support.js";

function filesIn(dir, pattern = /./) {
  return readdirSync(path.join(root, dir))
    .filter((f) => pattern.test(f))
    .map((f) => path.join(root, dir, f));
}

const sources = [
  ...filesIn("fuzz/corpus"),
  ...filesIn("examples", /\.ACT$/),
  ...filesIn("tests/data", /\.act$/),
  ...filesIn("tests/data/check", /\.act$/),
  ...filesIn("tests/data/vkc", /\.act$/),
];
const compiled = [...filesIn("fuzz/corpus-vkc"), ...filesIn("tests/data", /\.vkc$/), ...filesIn("tests/data/vkc", /\.vkc$/)];

function same(tools, tool, args, files, what) {
  const w = tools.run(tool, args, files);
  const n = runNative(tool, args, files);
  const text = (b) => Buffer.from(b).toString("latin1");
  assert.equal(w.status, n.status, `${what}: status`);
  assert.equal(text(w.out), text(n.out), `${what}: standard output`);
  assert.equal(text(w.err), text(n.err), `${what}: standard error`);
  assert.deepEqual(Object.keys(w.files), Object.keys(n.files), `${what}: files`);
  for (const name of Object.keys(n.files)) assert.equal(text(w.files[name]), text(n.files[name]), `${what}: ${name}`);
}

test(`rirevov and check --json: ${sources.length} sources`, async () => {
  const tools = await wasmTools();
  for (const file of sources) {
    const files = { "S.ACT": readFileSync(file) };
    same(tools, "rirevov", ["S.ACT"], files, `rirevov ${file}`);
    same(tools, "vkctool", ["check", "--json", "S.ACT"], files, `check ${file}`);
  }
});

test(`dump --json and decompile: ${compiled.length} compiled files`, async () => {
  const tools = await wasmTools();
  for (const file of compiled) {
    const files = { "S.VKC": readFileSync(file) };
    same(tools, "vkctool", ["dump", "--json", "S.VKC"], files, `dump ${file}`);
    same(tools, "vkctool", ["decompile", "S.VKC"], files, `decompile ${file}`);
  }
});

// Usage errors and --help go through the command line's parser, which
// throws: WebAssembly's exceptions carry them as natively.
test("the command line's messages", async () => {
  const tools = await wasmTools();
  for (const args of [["--help"], ["check", "--help"], ["chek"], ["check", "-e", "nope", "S.ACT"], ["--version"]])
    same(tools, "vkctool", args, { "S.ACT": "x\n" }, args.join(" "));
  for (const args of [["--help"], [], ["MISSING"]]) same(tools, "rirevov", args, {}, `rirevov ${args.join(" ")}`);
});
