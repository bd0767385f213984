// The glue between JavaScript and the WebAssembly module of both tools
// (web/wasm/playground.cpp): files and arguments copied in (a file's bytes
// once, into the room the module gives for them), a tool run whole on the
// module's in-memory directory, its status, output and files copied out (a
// file the run left as it was put is not copied back: the caller's own bytes
// are returned). Used by the page's worker and by the parity test
// under node; it knows no rule of the tools, only how to call them.

const encoder = new TextEncoder();

// `createModule` is the factory rirevov.js defines (createRirevov);
// `options` go to it (locateFile, wasmBinary).
export async function openTools(createModule, options = {}) {
  const m = await createModule(options);
  const runner = m._pg_new();
  if (!runner) throw new Error("out of memory");

  // A NUL-terminated copy of `bytes` in the module's memory; freed by the caller.
  function copyIn(bytes, nul) {
    const p = m._pg_alloc(bytes.length + (nul ? 1 : 0));
    if (!p) throw new Error("out of memory");
    m.HEAPU8.set(bytes, p);
    if (nul) m.HEAPU8[p + bytes.length] = 0;
    return p;
  }
  const copyOut = (p, n) => m.HEAPU8.slice(p, p + n);
  function cString(p) {
    let end = p;
    while (m.HEAPU8[end]) ++end;
    return new TextDecoder().decode(m.HEAPU8.subarray(p, end));
  }

  // Runs "rirevov" or "vkctool" with `args` (strings) in a directory holding
  // `files` (name to Uint8Array, or string as UTF-8): {status, out, err,
  // files, ms}, out and err and each file's bytes as Uint8Array (for a file
  // the run neither wrote nor renamed, the very array given); ms the
  // time taken copying the files and arguments in, running, and copying the
  // output and files out.
  function run(tool, args, files = {}) {
    const t0 = performance.now();
    const given = new Map();
    for (const [name, data] of Object.entries(files)) {
      const n = copyIn(encoder.encode(name), true);
      const bytes = typeof data === "string" ? encoder.encode(data) : data;
      given.set(name, bytes);
      const b = m._pg_room(runner, n, bytes.length);
      m._pg_free(n);
      if (!b) throw new Error("out of memory");
      m.HEAPU8.set(bytes, b);  // HEAPU8 read after the call, which may have grown the memory
    }
    const parts = args.map((a) => encoder.encode(a));
    const joined = new Uint8Array(parts.reduce((k, p) => k + p.length + 1, 0));
    let at = 0;
    for (const p of parts) {
      joined.set(p, at);
      at += p.length + 1;
    }
    const a = copyIn(joined, false);
    const t1 = performance.now();
    const status = m._pg_run(runner, tool === "rirevov" ? 0 : 1, parts.length, a);
    const t2 = performance.now();
    m._pg_free(a);
    if (status < 0) throw new Error("out of memory");
    const out = copyOut(m._pg_out(runner), m._pg_out_size(runner));
    const err = copyOut(m._pg_err(runner), m._pg_err_size(runner));
    const left = {};
    const count = m._pg_names(runner);
    for (let i = 0; i < count; ++i) {
      const np = m._pg_name(runner, i);
      const name = cString(np);
      const kept = m._pg_as_put(runner, np) ? given.get(name) : undefined;
      left[name] = kept ?? copyOut(m._pg_file(runner, np), m._pg_file_size(runner, np));
    }
    const t3 = performance.now();
    return { status, out, err, files: left, ms: { in: t1 - t0, run: t2 - t1, out: t3 - t2 } };
  }

  return { run };
}
