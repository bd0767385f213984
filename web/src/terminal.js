// Console bytes as a terminal shows them: a backspace moves back one cell,
// a CR to the line's start, what follows overwrites; and as raw bytes, each
// control byte spelled out.

export function renderConsole(bytes) {
  const text = new TextDecoder("utf-8").decode(bytes);
  const lines = [];
  let cells = [];
  let col = 0;
  for (const ch of text) {
    if (ch === "\n") {
      lines.push(cells.join(""));
      cells = [];
      col = 0;
    } else if (ch === "\r") {
      col = 0;
    } else if (ch === "\b") {
      if (col > 0) --col;
    } else {
      while (cells.length < col) cells.push(" ");
      cells[col++] = ch;
    }
  }
  if (cells.length) lines.push(cells.join(""));
  return lines.map((l) => l.replace(/ +$/, "")).join("\n") + (text.endsWith("\n") ? "\n" : "");
}

const named = { 8: "\\b", 9: "\\t", 13: "\\r", 27: "\\e" };

export function rawConsole(bytes) {
  let s = "";
  for (const b of bytes) {
    if (b === 10) s += "\\n\n";
    else if (named[b]) s += named[b];
    else if (b < 32 || b >= 127) s += "\\x" + b.toString(16).padStart(2, "0");
    else s += String.fromCharCode(b);
  }
  return s;
}
