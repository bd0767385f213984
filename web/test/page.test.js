// The page in headless Chromium (the chromium on PATH, driven by
// playwright-core), served from build-web/site by a static server on the
// loopback: findings at their lines and columns, a fix applied, the console
// as a terminal shows rirevov's, the download byte for byte, a compiled file
// opened and decompiled, a Latin-1 source compiled from its bytes, a shared
// link. It also measures what the budgets are about and leaves a screenshot
// in build-web/screenshot.png.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { nativeBuild, root, runNative, site } from "./support.js";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
let server;
let browser;
let base;

before(async () => {
  server = createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    if (name.includes("..") || name.includes("/")) return res.writeHead(404).end();
    try {
      const body = readFileSync(path.join(site, name));
      res.writeHead(200, { "content-type": types[path.extname(name)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}/`;
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  browser = await chromium.launch({ executablePath, chromiumSandbox: process.getuid?.() !== 0 });
});

after(async () => {
  await browser?.close();
  server?.close();
});

const tmp = mkdtempSync(path.join(tmpdir(), "rirevov-page-"));
const text = (b) => Buffer.from(b).toString("latin1");
// The console as a terminal shows it, rendered by col(1) from the native bytes.
const rendered = (bytes) =>
  spawnSync("col", ["-bx"], { input: Buffer.from(bytes) })
    .stdout.toString()
    .replace(/ +$/gm, "");

async function openPage(url = base) {
  const page = await browser.newPage({ acceptDownloads: true, viewport: { width: 1400, height: 800 } });
  page.on("pageerror", (e) => assert.fail(`page error: ${e}`));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.shown);
  return page;
}

// Waits until the page shows a result newer than the one shown now.
async function nextResult(page, act) {
  const before = await page.evaluate(() => Number(document.body.dataset.shown ?? 0));
  await act();
  await page.waitForFunction((n) => Number(document.body.dataset.shown ?? 0) > n, before);
}

async function download(page) {
  const [d] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  return readFileSync(await d.path());
}

test("typed faults are shown at their lines and columns, and a fix applies", async () => {
  const page = await openPage();
  // The shipped example's faults, and a verb too long in its first action:
  // a fault of its own, with a fix.
  const damaged = readFileSync(path.join(root, "examples/DAMAGED.ACT"))
    .toString("latin1")
    .replace("wave\r\n", "wave at everyone\r\n");
  await nextResult(page, async () => {
    await page.click(".cm-content");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    await page.keyboard.insertText(damaged);
  });
  const native = JSON.parse(text(runNative("vkctool", ["check", "--json", "SAMPLE.ACT"], { "SAMPLE.ACT": damaged }).out));
  const want = native.files[0].findings.map((f) => ({ line: f.line, column: f.column, severity: f.severity, code: f.code, fix: !!f.fix }));
  const key = (d) => `${d.line}:${d.column}:${d.code}`;
  const shown = await page.evaluate(() => window.playground.diagnostics());
  assert.deepEqual(shown.map(key).sort(), want.map(key).sort());
  assert.deepEqual(shown.find((d) => d.code === "long-verb"), want.find((d) => d.code === "long-verb"));

  await nextResult(page, () => page.evaluate(() => window.playground.fix("long-verb")));
  assert.equal(
    await page.evaluate(() => window.playground.view.state.doc.toString()),
    damaged.replace(/\r\n/g, "\n").replace("wave at everyone\n", "wave at ev\n"),
  );
  const after = await page.evaluate(() => window.playground.diagnostics());
  assert.ok(!after.some((d) => d.code === "long-verb"));
  await page.close();
});

test("the sample: the console as a terminal shows it, the raw bytes, the download", async () => {
  const page = await openPage();
  const sample = readFileSync(path.join(root, "examples/SAMPLE.ACT"));
  const native = runNative("rirevov", ["SAMPLE.ACT"], { "SAMPLE.ACT": sample });
  assert.equal(await page.textContent("#console"), rendered(native.out));
  await page.screenshot({ path: path.join(root, "build-web/screenshot.png") });
  await page.check("#raw");
  assert.match(await page.textContent("#console"), /Counting actions\.\.\. {4}0\\b\\b\\b\\b\\b {4}1/);
  assert.deepEqual(await download(page), readFileSync(path.join(root, "tests/data/sample.vkc")));
  assert.equal(await page.textContent("#list-name"), "Sample list");
  assert.match(await page.textContent("#dump"), /ActionCount {8}2/);
  await page.close();
});

test("a compiled file opened is decompiled into the editor", async () => {
  const page = await openPage();
  const vkc = path.join(root, "tests/data/vkc/abandoned.vkc");
  const native = runNative("vkctool", ["decompile", "--lf", "ABANDONED.VKC"], { "ABANDONED.VKC": readFileSync(vkc) });
  await nextResult(page, () => page.setInputFiles("#open", vkc));
  assert.equal(await page.evaluate(() => window.playground.view.state.doc.toString()), text(native.out));
  assert.match(await page.textContent("#dump"), /slot/);
  await page.close();
});

test("a Latin-1 source with CR LF line ends is compiled from its bytes", async () => {
  const page = await openPage();
  const bytes = Buffer.from("Caf\xe9 list\r\n10\r\nMAXSEC\r\n1\r\nMAXPER\r\nNOR\r\ncaf\xe9\r\nVous \xeates l\xe0.\r\nN/A\r\nN/A\r\n", "latin1");
  const file = path.join(tmp, "latin.act");
  writeFileSync(file, bytes);
  await nextResult(page, () => page.setInputFiles("#open", file));
  const native = runNative("rirevov", ["latin.act"], { "latin.act": bytes });
  assert.deepEqual(await download(page), Buffer.from(native.files["LATIN.VKC"]));
  assert.equal(await page.textContent("#list-name"), "Café list");
  await page.close();
});

test("a shared link opens the same source", async () => {
  const page = await openPage();
  await nextResult(page, async () => {
    await page.click(".cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.insertText("TAL\nbow\nYou bow.\nOne bow.\nBows.\n");
  });
  const url = await page.evaluate(() => window.playground.shareUrl());
  const source = await page.evaluate(() => window.playground.view.state.doc.toString());
  const other = await openPage(url);
  assert.equal(await other.evaluate(() => window.playground.view.state.doc.toString()), source);
  assert.deepEqual(await download(other), await download(page));
  await page.close();
  await other.close();
});

// The CPU time (user and system, from wait4) of `rounds` runs of the native
// rirevov on `source` in `dir`, each without an output file before it and
// its console to /dev/null, as bench/run measures it: in ms, sorted.
function nativeCpu(dir, source, rounds) {
  const script = `
import os, sys
bin, src, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = os.path.splitext(src)[0] + ".VKC"
null = os.open(os.devnull, os.O_WRONLY)
times = []
for _ in range(rounds):
    if os.path.exists(out): os.unlink(out)
    pid = os.posix_spawn(bin, [bin, src], {"PATH": "/usr/bin:/bin"}, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, ru = os.wait4(pid, 0)
    assert status == 0, status
    times.append((ru.ru_utime + ru.ru_stime) * 1000)
print(" ".join(str(t) for t in sorted(times)))
`;
  const out = execFileSync("python3", ["-c", script, path.join(nativeBuild, "rirevov"), source, String(rounds)], { cwd: dir });
  return out.toString().trim().split(" ").map(Number);
}

// The budgets, measured: the page's weight compressed, a compile of 10,000
// actions in the page against the native one, and an edit of that source
// shown after the editor's pause. Printed; only the weight is held to its
// budget here (times depend on the machine). The compile in the page is the
// worker's whole run of rirevov: the source copied into the module, the
// compile, the console and the compiled file copied out; the native one the
// CPU time of the whole process: start, reading the source, the compile,
// writing the compiled file; since the page pays the module's start once, not
// per compile, the ratio is also given against the native time less a
// process's start (the CPU time of a compile of the two-action sample).
test("budgets", async () => {
  let gz = 0;
  for (const f of readdirSync(site)) gz += gzipSync(readFileSync(path.join(site, f)), { level: 9 }).length;
  console.log(`# page: ${(gz / 1024).toFixed(0)} KB gzip`);
  assert.ok(gz <= 450 * 1024, `the page is ${gz} bytes gzip`);

  const big = path.join(tmp, "BIG.ACT");
  execFileSync("python3", [path.join(root, "bench/gen.py"), "10000", big]);
  const rounds = 15;
  const native = nativeCpu(tmp, "BIG.ACT", rounds);
  writeFileSync(path.join(tmp, "SAMPLE.ACT"), readFileSync(path.join(root, "examples/SAMPLE.ACT")));
  const start = nativeCpu(tmp, "SAMPLE.ACT", rounds);
  const page = await openPage();
  const inPage = [];
  const steps = { in: [], run: [], out: [] };
  for (let i = 0; i < rounds; ++i) {
    await nextResult(page, () => page.setInputFiles("#open", big));
    const ms = await page.evaluate(() => window.playground.lastResult().ms);
    inPage.push(ms.compile);
    for (const k of Object.keys(steps)) steps[k].push(ms.compileSteps[k]);
  }
  const latency = [];
  for (let i = 0; i < 5; ++i) {
    await nextResult(page, async () => {
      await page.click(".cm-content");
      await page.keyboard.press("Control+Home");
      await page.keyboard.insertText("x");
    });
    latency.push(await page.evaluate(() => window.playground.lastLatency));
  }
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const split = Object.entries(steps).map(([k, v]) => `${k} ${median(v).toFixed(1)}`).join(", ");
  const [p, n, s] = [median(inPage), median(native), median(start)];
  console.log(
    `# 10,000 actions: compile in the page ${p.toFixed(1)} ms (${split}), native ${n.toFixed(1)} ms CPU ` +
      `(${s.toFixed(1)} of it a process's start): ${(p / n).toFixed(1)}x, ${(p / (n - s)).toFixed(1)}x without the start`,
  );
  console.log(`# an edit shown ${median(latency).toFixed(0)} ms after the pause (check, compile and dump)`);
  await page.close();
});
