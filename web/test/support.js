// What the web tests share: the native programs run in a fresh temporary
// directory, the wasm module loaded under node, and the paths of the tree.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openTools } from "../src/tools.js";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const nativeBuild = process.env.RIREVOV_BUILD ?? path.join(root, "build");
export const site = process.env.RIREVOV_SITE ?? path.join(root, "build-web/site");

// Runs build/rirevov or build/vkctool with `args` in a new directory holding
// `files`: {status, out, err, files} as the wasm glue returns them.
export function runNative(tool, args, files) {
  const dir = mkdtempSync(path.join(tmpdir(), "rirevov-web-"));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(dir, name), bytes);
    const r = spawnSync(path.join(nativeBuild, tool), args, { cwd: dir, env: { PATH: "/usr/bin:/bin" }, maxBuffer: 1 << 30 });
    const left = {};
    for (const name of readdirSync(dir).sort()) left[name] = new Uint8Array(readFileSync(path.join(dir, name)));
    return { status: r.status, out: new Uint8Array(r.stdout), err: new Uint8Array(r.stderr), files: left };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function wasmTools() {
  const require = createRequire(import.meta.url);
  const create = require(path.join(site, "rirevov.js"));
  return openTools(create, { wasmBinary: readFileSync(path.join(site, "rirevov.wasm")) });
}
