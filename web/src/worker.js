// The page's worker: loads both tools (rirevov.js and rirevov.wasm, beside
// it) and runs them for the page, so that typing never waits for them. A
// source sent while one is being worked on replaces any other still waiting:
// only the newest is run.
/* global importScripts, createRirevov */
import { openTools } from "./tools.js";

importScripts("rirevov.js");
const ready = openTools(createRirevov);
const decoder = new TextDecoder();
const waiting = [];
let scheduled = false;

// The work for a source: check's JSON report, the compile (its console and
// the compiled file), and the compiled file as dump shows it.
function compileSource(tools, { name, bytes }) {
  const t0 = performance.now();
  const check = tools.run("vkctool", ["check", "--json", "--", name], { [name]: bytes });
  const t1 = performance.now();
  const compile = tools.run("rirevov", [name], { [name]: bytes });
  const t2 = performance.now();
  // The compiled file: what the compile added to the directory.
  const written = Object.keys(compile.files).filter((f) => f !== name);
  const vkcName = written.length === 1 ? written[0] : null;
  let dump = null;
  if (vkcName) {
    const d = tools.run("vkctool", ["dump", "--", vkcName], { [vkcName]: compile.files[vkcName] });
    dump = decoder.decode(d.out) + decoder.decode(d.err);
  }
  const t3 = performance.now();
  let report = null;
  try {
    report = JSON.parse(decoder.decode(check.out));
  } catch {
    report = null;
  }
  return {
    check: { status: check.status, report, err: decoder.decode(check.err) },
    console: compile.out,
    consoleErr: decoder.decode(compile.err),
    vkcName,
    vkc: vkcName ? compile.files[vkcName] : null,
    dump,
    ms: { check: t1 - t0, compile: t2 - t1, dump: t3 - t2, compileSteps: compile.ms },
  };
}

// A compiled file opened: its source as decompile writes it (LF line ends,
// for the editor) and its dump.
function openCompiled(tools, { name, bytes }) {
  const src = tools.run("vkctool", ["decompile", "--lf", "--", name], { [name]: bytes });
  const d = tools.run("vkctool", ["dump", "--", name], { [name]: bytes });
  return {
    status: src.status,
    source: src.out,
    err: decoder.decode(src.err),
    dump: decoder.decode(d.out) + decoder.decode(d.err),
  };
}

async function work() {
  const tools = await ready;
  const job = waiting.shift();
  scheduled = waiting.length > 0;
  if (scheduled) setTimeout(work, 0);
  if (!job) return;
  try {
    const result = job.kind === "vkc" ? openCompiled(tools, job) : compileSource(tools, job);
    self.postMessage({ id: job.id, kind: job.kind, result });
  } catch (e) {
    self.postMessage({ id: job.id, kind: job.kind, error: String(e) });
  }
}

self.onmessage = (e) => {
  const job = e.data;
  if (job.kind === "source") {
    const older = waiting.findIndex((j) => j.kind === "source");
    if (older >= 0) waiting.splice(older, 1);
  }
  waiting.push(job);
  if (!scheduled) {
    scheduled = true;
    setTimeout(work, 0);
  }
};
