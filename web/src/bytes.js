// A source's bytes and the editor's text: a source is shown as UTF-8 when it
// is valid UTF-8, else byte for character (Latin-1); CR LF line ends are
// shown as LF and put back when the text is encoded again. Columns of the
// tools' findings are bytes from 1; the editor's are characters.

const utf8 = new TextDecoder("utf-8", { fatal: true });
const encoder = new TextEncoder();

export function decodeSource(bytes) {
  let text;
  let latin1 = false;
  try {
    text = utf8.decode(bytes);
  } catch {
    latin1 = true;
    text = "";
    for (let i = 0; i < bytes.length; i += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  const crlf = text.includes("\r\n");
  if (crlf) text = text.replace(/\r\n/g, "\n");
  return { text, mode: { latin1, crlf } };
}

// A character's bytes: one for a Latin-1 source's characters up to U+00FF,
// UTF-8 for every other.
function charBytes(code, latin1) {
  if (latin1 && code <= 0xff) return 1;
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code >= 0xd800 && code <= 0xdfff ? 2 : 3;
}

export function encodeSource(text, mode) {
  if (mode.crlf) text = text.replace(/\n/g, "\r\n");
  if (!mode.latin1) return encoder.encode(text);
  const out = [];
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code <= 0xff) out.push(code);
    else for (const b of encoder.encode(ch)) out.push(b);
  }
  return Uint8Array.from(out);
}

// The offset in `line` (a line of the editor's text) of byte column `column`
// (from 1); a column past the line's end gives its end.
export function columnOffset(line, column, mode) {
  let bytes = 0;
  let i = 0;
  while (i < line.length && bytes < column - 1) {
    const code = line.codePointAt(i);
    bytes += code > 0xffff ? 4 : charBytes(code, mode.latin1);
    i += code > 0xffff ? 2 : 1;
  }
  return i;
}

// Bytes as text in a URL fragment (base64url), and back.
export function toBase64Url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromBase64Url(text) {
  const s = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
}
