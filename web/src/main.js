// The page: an editor whose text goes to the worker after each pause, the
// findings of `vkctool check --json` as the editor's diagnostics (the hint
// in the tooltip, a certain fix as its action), the console of `rirevov` as
// a terminal shows it, the compiled file's dump and its download; files
// opened, and a link carrying the source in its fragment.
import { Annotation, EditorState } from "@codemirror/state";
import { EditorView, keymap, lineNumbers, highlightSpecialChars, drawSelection } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { forEachDiagnostic, setDiagnostics, lintGutter } from "@codemirror/lint";
import sample from "../../examples/SAMPLE.ACT";
import { decodeSource, encodeSource, columnOffset, toBase64Url, fromBase64Url } from "./bytes.js";
import { renderConsole, rawConsole } from "./terminal.js";

const $ = (id) => document.getElementById(id);
// Marks the text the page puts in (a file opened), which is not an edit.
const pageText = Annotation.define();
const pause_ms = 150;
const worker = new Worker("worker.js");

// What the editor holds: the source's name, how its text is encoded, and,
// until the text is edited, the bytes of the file opened (sent as they are).
const doc = { name: "SAMPLE.ACT", mode: { latin1: false, crlf: false }, opened: null };
let sent = 0; // the id of the last source sent
let shown = 0;
let sentAt = 0;
let timer = 0;
let last = null; // the last result shown
let vkcUrl = null;

const view = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      EditorState.lineSeparator.of("\n"), // only LF ends a line, as for rirevov; a lone CR is shown
      lineNumbers(),
      highlightSpecialChars(),
      drawSelection(),
      history(),
      lintGutter(),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged || u.transactions.every((t) => t.annotation(pageText))) return;
        doc.opened = null;
        schedule();
      }),
    ],
  }),
});

function setText(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: pageText.of(true) });
}

function sourceBytes() {
  return doc.opened ?? encodeSource(view.state.doc.toString(), doc.mode);
}

function schedule() {
  clearTimeout(timer);
  timer = setTimeout(send, pause_ms);
}

function send() {
  clearTimeout(timer);
  sent += 1;
  sentAt = performance.now();
  worker.postMessage({ id: sent, kind: "source", name: doc.name, bytes: sourceBytes() });
}

// A finding's place in the editor: its line and byte column, to its end or,
// without one, to the end of its line.
function position(line, column) {
  const n = Math.min(Math.max(line, 1), view.state.doc.lines);
  const l = view.state.doc.line(n);
  return l.from + columnOffset(l.text, column, doc.mode);
}

// check's JSON keeps valid UTF-8 and gives every other byte b as the
// private-use character U+F700 + b: shown here as the byte's Latin-1
// character, as the editor shows a Latin-1 source.
function asShown(text) {
  return text.replace(/[\uF780-\uF7FF]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xf700));
}

function diagnostic(f) {
  const from = position(f.line, f.column);
  const to = f.end_line ? position(f.end_line, f.end_column) : view.state.doc.lineAt(from).to;
  const d = {
    from,
    to: Math.max(from, to),
    severity: f.severity === "error" ? "error" : f.severity === "warning" ? "warning" : "info",
    source: f.code,
    message: `${asShown(f.message)} [${f.code}]`,
    renderMessage() {
      const box = document.createElement("div");
      box.textContent = `${asShown(f.message)} [${f.code}]`;
      if (f.hint) {
        const hint = box.appendChild(document.createElement("div"));
        hint.className = "cm-diag-hint";
        hint.textContent = f.hint;
      }
      return box;
    },
  };
  if (f.fix) {
    const fix = f.fix;
    d.actions = [
      {
        name: "Fix",
        apply(v) {
          const a = position(fix.line, fix.column);
          const b = position(fix.end_line ?? fix.line, fix.end_column ?? fix.column);
          v.dispatch({ changes: { from: a, to: Math.max(a, b), insert: fix.text } });
        },
      },
    ];
  }
  return d;
}

function show(result) {
  last = result;
  const file = result.check.report?.files?.[0];
  const findings = file?.findings ?? [];
  view.dispatch(setDiagnostics(view.state, findings.map(diagnostic)));
  $("list-name").textContent = asShown(file?.config?.name ?? "");
  const r = result.check.report;
  $("summary").textContent = r
    ? `${r.errors} error${r.errors === 1 ? "" : "s"}, ${r.warnings} warning${r.warnings === 1 ? "" : "s"}`
    : result.check.err;
  showConsole();
  $("dump").textContent = result.dump ?? result.consoleErr;
  if (vkcUrl) URL.revokeObjectURL(vkcUrl);
  vkcUrl = result.vkc ? URL.createObjectURL(new Blob([result.vkc], { type: "application/octet-stream" })) : null;
  const a = $("download");
  a.href = vkcUrl ?? "#";
  a.download = result.vkcName ?? "";
  a.setAttribute("aria-disabled", vkcUrl ? "false" : "true");
  a.textContent = result.vkcName ? `Download ${result.vkcName}` : "Download .VKC";
}

function showConsole() {
  if (!last) return;
  $("console").textContent = $("raw").checked ? rawConsole(last.console) : renderConsole(last.console);
}

worker.onmessage = (e) => {
  const { id, kind, result, error } = e.data;
  if (error) {
    $("status").textContent = `the tools failed: ${error}`;
    return;
  }
  if (kind === "vkc") {
    doc.mode = { latin1: false, crlf: false };
    doc.opened = null;
    setText(decodeSource(result.source).text);
    send();
    $("dump").textContent = result.dump;
    if (result.status !== 0) $("status").textContent = result.err;
    return;
  }
  if (id !== sent || id <= shown) return; // a newer source is on its way
  shown = id;
  show(result);
  const ms = performance.now() - sentAt;
  window.playground.lastLatency = ms;
  $("status").textContent = `checked and compiled in ${ms.toFixed(0)} ms`;
  document.body.dataset.shown = String(id);
};

// Opens a source or a compiled file: a source is compiled from its bytes, a
// compiled file decompiled into the editor.
async function open(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = safeName(file.name);
  $("source-name").textContent = name;
  if (/\.vkc$/i.test(name)) {
    doc.name = name.replace(/\.vkc$/i, ".ACT");
    worker.postMessage({ id: 0, kind: "vkc", name, bytes });
    return;
  }
  load(name, bytes);
}

function load(name, bytes) {
  const { text, mode } = decodeSource(bytes);
  doc.name = name;
  doc.mode = mode;
  setText(text);
  doc.opened = bytes;
  $("source-name").textContent = name;
  send();
}

// A name from outside given to the tools as a file name alone: no folder,
// and none that would be read as an option; others are replaced.
function safeName(name) {
  const base = name.split(/[\\/]/).pop();
  return base && !base.startsWith("-") && base.length <= 200 ? base : "SOURCE.ACT";
}

$("open").addEventListener("change", (e) => {
  if (e.target.files[0]) open(e.target.files[0]);
  e.target.value = "";
});
$("raw").addEventListener("change", showConsole);
$("share").addEventListener("click", async () => {
  const url = shareUrl();
  history.replaceState(null, "", url);
  try {
    await navigator.clipboard.writeText(url);
    $("status").textContent = "link copied";
  } catch {
    $("status").textContent = "the link is in the address bar";
  }
});

function shareUrl() {
  const params = new URLSearchParams({ name: doc.name, src: toBase64Url(sourceBytes()) });
  return `${location.origin}${location.pathname}#${params}`;
}

function fromFragment() {
  const params = new URLSearchParams(location.hash.slice(1));
  const src = params.get("src");
  if (src === null) return false;
  try {
    load(safeName(params.get("name") ?? "SOURCE.ACT"), fromBase64Url(src));
    return true;
  } catch {
    return false;
  }
}

window.addEventListener("hashchange", fromFragment);
if (!fromFragment()) load("SAMPLE.ACT", new TextEncoder().encode(sample));
// For the tests: the diagnostics shown (line and column from 1, in
// characters), a fix applied as its button applies it, the last result.
window.playground = {
  view,
  shareUrl,
  lastResult: () => last,
  diagnostics() {
    const all = [];
    forEachDiagnostic(view.state, (d, from) => {
      const line = view.state.doc.lineAt(from);
      all.push({ line: line.number, column: from - line.from + 1, severity: d.severity, code: d.source, fix: !!d.actions });
    });
    return all;
  },
  fix(code) {
    let done = false;
    forEachDiagnostic(view.state, (d, from, to) => {
      if (!done && d.source === code && d.actions) {
        d.actions[0].apply(view, from, to);
        done = true;
      }
    });
    return done;
  },
};
