// Generates a deterministic corpus of URL inputs (with and without bases) and has Node's own URL
// parser, an independent implementation of the WHATWG URL Standard, compute the expected result
// of each.
//
//   node url_oracle.mjs CORPUS.tsv
//     One case per line, tab-separated: input (hex of its UTF-8 bytes), base (hex, or "-"),
//     notes ("-" or comma-separated tags), then "fail", or "ok" and the hex of href, protocol,
//     username, password, hostname, port, pathname, search and hash.
//
//   node url_oracle.mjs KNOWN.tsv --known=DIR/node_modules/whatwg-url
//     Writes the cases where Node's parser is known to be wrong (url_node_known.tsv), judged by
//     whatwg-url, the standard's reference implementation: input, base, reason, and "fail" or the
//     hex of the right href. Run it after changing the corpus, review the reasons, commit.
//
// Node 20's parser predates two later changes to the standard, which our parser follows; the
// expected values are brought up to date for exactly these, and each such case is tagged:
//   caret: "^" joined the path percent-encode set (so it is "%5E" in a hierarchical path);
//   space: a space right before "?" or "#" in an opaque path is "%20".
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const args = process.argv.slice(2);
const out = args.find((a) => !a.startsWith('--'));
if (!out) throw new Error('usage: node url_oracle.mjs OUTPUT.tsv [--known=WHATWG_URL_MODULE]');
const referencePath = args.find((a) => a.startsWith('--known='))?.slice(8);

// --- deterministic randomness -------------------------------------------------------------
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (list) => list[int(list.length)];
const chance = (p) => rand() < p;

// --- the corpus --------------------------------------------------------------------------
const cases = []; // { input: string | Uint8Array, base: string | null }
const add = (input, base = null) => cases.push({ input, base });

const special = ['http', 'https', 'ws', 'wss', 'ftp'];
const schemes = [...special, 'file', 'sc', 'foo', 'git+ssh', 'web+demo', 'mailto', 'data'];
const bases = [
  'https://host.example/pack/index.toml',
  'https://host.example/pack/index.toml?x=1#frag',
  'http://user:pw@host.example:8080/a/b/c',
  'http://host.example/',
  'http://host.example',
  'https://[::1]:444/dir/',
  'http://10.0.0.1/a/../b/',
  'ftp://ftp.example/pub/file',
  'ws://h/socket',
  'file:///C:/dir/file.txt',
  'file:///home/user/file.txt',
  'file://server/share/file',
  'file:///',
  'file:///C:',
  'sc://host/a/b',
  'sc://host',
  'sc:/a/b',
  'sc:/',
  'sc://u@h:99/p?q#f',
  'mailto:someone@example.org',
  'data:text/plain,hello',
  'javascript:void(0)',
  'about:blank',
  'sc:opaque?query',
  'web+demo:/.//not-a-host/',
];

// A. Hand-picked inputs that stress the corners of the state machine.
const handPicked = [
  '', ' ', 'http:', 'http:/', 'http://', 'http:///', 'http:////x', 'https:example.org',
  'https://////example.com///', 'https://example.com/././foo', 'hello:world',
  'https://EXAMPLE.com/../x', 'https://example.org//', 'https://example.com/[]?[]#[]',
  'https://example/%?%#%', 'https://example/%25?%25#%25', 'https://ex ample.org/',
  'https://example.com:demo', 'http://[www.example.com]/', 'file:///C|/demo',
  'file://loc%61lhost/', 'file://localhost/x', 'file://LOCALHOST/x', 'file://localhost.',
  'https://user:password@example.org/', 'https://example.org/foo bar', 'http://#fragment',
  'https://:443', 'https://user:pass@', 'https://@/example.org/', 'https://x@/', 'sc://@/',
  'sc://:/', 'sc://:1/', 'sc://', 'sc:', 'sc:/', 'sc://x', 'sc://x/', 'sc://?', 'sc://#',
  'http://?', 'http://#', 'http://a:/', 'http://a:0/', 'http://a:80/', 'https://a:80/',
  'https://a:443/', 'ws://a:80/', 'wss://a:443/', 'ftp://a:21/', 'file://a:80/',
  'http://a:65535/', 'http://a:65536/', 'http://a:000000000080/', 'http://a:-1/',
  'http://a:1a/', 'http://a: 1/', 'http://[::1]:80/', 'http://[::1]x/', 'http://[::1',
  'http://[::1]]/', 'http://[[::1]]/', 'http://a[b]/', 'sc://a[b]/', 'sc://[::1]/',
  'sc://[1:2::3]:4/p', 'http://0x7f.1/', 'http://127.1/', 'http://0177.0.0.1/',
  'http://0x/', 'http://0x.0x.0/', 'http://1.2.3.4.5/', 'http://1.2.3.4.5./',
  'http://foo.09/', 'http://foo.0x/', 'http://foo.0xg/', 'http://09.foo/', 'http://4294967295/',
  'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/', 'http://256.256.256.256/',
  'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.2.65535/', 'http://1.16777216/',
  'http://1.16777215/', 'http://999999999999999999999999/', 'http://1.2.3.4./', 'http://1..2/',
  'http://.1.2.3.4/', 'http://1.2.3.4../', 'http://%31.%32.%33.%34/', 'http://1.2.3.08/',
  'http://1.2.3.0x/', 'http://１２７.0.0.1/', 'http://a.b.c.1/', 'http://example.com./',
  'http://example.com../', 'http://./', 'http://../', 'http://.', 'http://..', 'http://a..b/',
  'data:text/html,<b>hi</b>', 'data:,a b ?c', 'data:a ?b', 'data:a #b', 'data:a  ?b',
  'data:a \t?b', 'data:a  ', 'sc:a b', 'javascript:alert(1)', 'javascript:  x  #y',
  'mailto:a@b.c?subject=hi there', 'mailto:', 'mailto:#', 'mailto:?', 'urn:isbn:9780307476463',
  'blob:https://example.org/uuid', 'about:blank', 'non-spec:/.//p', 'non-spec:/..//p',
  'non-spec:/a/..//p', 'web+demo:/.//not-a-host/', 'web+demo:/path/..//not-a-host/',
  'sc:/.//x', 'sc:/../x', 'sc:/./x', 'sc://h/./x', 'sc://h/../x', 'sc://h/x/..', 'sc://h/x/.',
  'http://h/x/..', 'http://h/x/.', 'http://h/x/%2e', 'http://h/x/%2E%2e', 'http://h/x/.%2e/y',
  'http://h/x/%2e./y', 'http://h/x/..%2f/y', 'http://h/x/.../y', 'http://h/..\\..\\x',
  'http://h\\x\\y', 'http:\\\\h\\x', 'http:/\\h/', 'sc:\\\\h\\x', 'sc://h\\x',
  'file:c:/x', 'file:/c:/x', 'file://c:/x', 'file:///c:/x', 'file:////c:/x', 'file:c|/x',
  'file://c|/x', 'file:///c|/x', 'file:/C|/../x', 'file:///C:/../..', 'file:///C:/..',
  'file:///C:', 'file:///C:/', 'file:C', 'file:C:', 'file:/C', 'file://host/C:/x',
  'file://host/C|/x', 'file://1.2.3.4/x', 'file://[::1]/x', 'file://ho%20st/', 'file://h:1/',
  'file://h@/', 'file://u@h/', 'file:', 'file:/', 'file://', 'file:///', 'file:////',
  'file:?q', 'file:#f', 'file:\\\\h\\x', 'file:/\\/h', 'FILE://H/X', 'HTTP://EXAMPLE.COM/A',
  'http://%41.com/', 'http://%zz/', 'http://%25/', 'http://a%2Eb/', 'http://a%00b/',
  'http://%C3%BC.de/', 'http://%EF%BB%BFa/', 'http://%ff/', 'http://%C2%AD/',
  'http://xn--/', 'http://xn--a-/', 'http://xn--abc/', 'http://xn--bcher-kva.de/',
  'http://XN--BCHER-KVA.DE/', 'http://xn--ls8h.la/', 'http://xn--a.b/', 'http://a.xn--/',
  'http://xn--zca.de/', 'http://xn--ascii-/', 'http://xn---/', 'http://xn--0/',
  'http://-a-.de/', 'http://ab--cd.de/', 'http://a_b.de/', 'http://a*b.de/', 'http://a$b/',
  'http://a,b/', 'http://a;b/', 'http://a=b/', 'http://a!b/', "http://a'b/", 'http://a(b)/',
  'http://a{b}/', 'http://a~b/', 'http://a+b/', 'http://a&b/', 'http://a"b/', 'http://a`b/',
  'http://a%b/', 'http://a^b/', 'http://a|b/', 'http://a<b/', 'http://a>b/',
  'http://user@host@x/', 'http://u:p:q@h/', 'http://:@h/', 'http://u:@h/', 'http://:p@h/',
  'http://@h/', 'http://%40@h/', 'http://a b@h/', 'http://u\\@h/', 'sc://u\\@h/',
  'http://ü:ö@h/', 'http://u@:80/', 'sc://u@:80/', 'http://h?a=b&c=d\'e', 'sc://h?\'',
  'http://h/#a#b', 'http://h/?a?b#c?d', 'http://h/?#', 'http://h/?', 'http://h/#',
  'https://h/%7e/%7E/~', 'http://h/ä?ä#ä', 'sc://h/ä?ä#ä', 'sc:ä?ä#ä',
  'http://\u{1F4A9}.la/', 'http://faß.de/', 'http://FAß.de/', 'http://ΣΑΣ.gr/',
  'http://İ.tr/', 'http://a\u00ADb/', 'http://a\u200Db/', 'http://a\u200Cb/',
  'http://\u0915\u094D\u200D\u0937/', 'http://a\u3002b/', 'http://a\uFF0Eb/',
  'http://a\uFF61b/', 'http://\uFF21\uFF22/', 'http://\u2126/', 'http://\u00BD/',
  'http://\u05D0\u05D1/', 'http://a\u05D0/', 'http://\u05D01/', 'http://1\u05D0/',
  'http://\u0627\u0661/', 'http://\u0627\u0031/', 'http://\u0301a/', 'http://a\u0301/',
  'http://\uFFFD/', 'http://\uFEFF/', 'http://\u200B/', 'http://\u2028/', 'http://\u00A0/',
  'http://\u3000/', 'http://a\u3000b/', 'http://\u0660.com/', 'http://\u0660\u06F0/',
  'http://\u{10FFFD}/', 'http://\uE000/', 'http://\u{E0001}/', 'http://\u1100\u1161/',
  'http://ｅｘａｍｐｌｅ．ｃｏｍ/', 'http://ex%E3%80%82ample/', 'http://%E2%80%8D/',
  'sc://ü/', 'sc://%C3%BC/', 'sc://a%b/', 'sc://a%zz/', 'sc://a b/', 'sc://a<b/',
  'sc://\u0000/', 'sc://a\u007Fb/', 'sc://a^b/', 'sc://a|b/', 'sc://a"b/',
  '  http://h/  ', '\u0000http://h/\u001F', '\thttp://h/\n', 'ht\ttp://h/', 'http://h\n/x',
  'http://h/x\r\ny', 'http:/\t/h/', 'http://h:\t8\n0/', 'h\ttp:x', '\u0001\u0002 x',
  'x y', ' \u0000 ', 'http://h/\u0000/\u001F\u007F', 'sc:\u0000\u001F\u007F',
  'http://h/?\u0000\u007F#\u0000\u007F', '//h/x', '///h/x', '/\\h/x', '\\\\h\\x',
  'a:b', 'a1+-.:x', '1a:x', '+a:x', 'a_b:x', 'a%3Ab:x', 'A:x', 'C:x', 'C:/x', 'C|/x',
];
for (const s of handPicked) {
  add(s);
  add(s, pick(bases));
}

// B. Every ASCII character in every component, raw and in the host also percent-encoded.
const componentTemplates = [
  (c) => `http://a${c}b@h/`, (c) => `http://u:a${c}b@h/`, (c) => `sc://a${c}b@h/`,
  (c) => `http://h${c}x/`, (c) => `https://h${c}/`, (c) => `sc://h${c}x/`, (c) => `file://h${c}x/`,
  (c) => `http://h:8${c}/`, (c) => `http://h/p${c}q`, (c) => `sc://h/p${c}q`, (c) => `sc:/p${c}q`,
  (c) => `file:///p${c}q`, (c) => `sc:p${c}q`, (c) => `http://h/?q${c}r`, (c) => `sc://h/?q${c}r`,
  (c) => `http://h/#f${c}g`, (c) => `sc:x#f${c}g`, (c) => `${c}http://h/`, (c) => `ht${c}p://h/`,
  (c) => `sc${c}:x`, (c) => `p${c}q`,
];
for (let code = 0; code < 128; ++code) {
  const c = String.fromCharCode(code);
  for (const t of componentTemplates) add(t(c));
  add(`q${c}r`, pick(bases));
  add(`http://h%${code.toString(16).padStart(2, '0')}x/`);
  add(`sc://h%${code.toString(16).padStart(2, '0').toUpperCase()}x/`);
}
for (let code = 128; code < 256; ++code) {
  add(`http://h%${code.toString(16)}x/`);
}

// C. Non-ASCII characters in every component.
const nonAscii = [
  'é', 'ß', 'ñ', 'Ü', 'ı', 'İ', 'ς', 'Σ', '中', '文', 'ア', 'ｱ', '한', '\u1100', '\u0301',
  '\u00A0', '\u00AD', '\u200B', '\u200C', '\u200D', '\u2028', '\u3000', '\u3002', '\uFF0E',
  '\uFF61', '\uFF21', '\u2126', '\u212A', '\u00BD', '\u2460', '\uFB01', '\uFEFF', '\uFFFD',
  '\uFFFF', '\uE000', '\u05D0', '\u0627', '\u0661', '\u06F1', '\u0915', '\u094D', '\u{1F4A9}',
  '\u{1F600}', '\u{10000}', '\u{10FFFF}', '\u{E0041}', '\u{1D400}', '\u2044', '\uFE63',
  '\u2215', '\uFF0F', '\uFF1F', '\uFF03', '\uFF20', '\uFF1A', '\u0080', '\u009F', '\u00A9',
];
for (const ch of nonAscii) {
  for (const t of componentTemplates) add(t(ch));
  add(`http://${ch}/`);
  add(`http://${ch}.example/`);
  add(`http://x${ch}.example/`);
  add(`http://${encodeURIComponent(ch)}.example/`);
}

// D. IPv4 in every legacy number form.
function ipv4Part() {
  const n = pick([0, 1, 7, 8, 9, 10, 127, 255, 256, 4095, 65535, 65536, 16777215, 16777216,
    4294967295, 4294967296, 2 ** 40, int(300), int(70000), int(2 ** 32)]);
  switch (int(9)) {
    case 0: return '0x' + n.toString(16);
    case 1: return '0X' + n.toString(16).toUpperCase();
    case 2: return '0' + n.toString(8);
    case 3: return '00' + n;
    case 4: return pick(['', '0x', '0X', '0', '00', '08', '09', '0x0g', 'a', '1a', '0xg', '-1',
      '+1', '1e2', ' 1', '0b1', '0o7', '%31', '１']);
    default: return String(n);
  }
}
for (let i = 0; i < 1500; ++i) {
  const parts = Array.from({ length: 1 + int(5) }, ipv4Part);
  let host = parts.join('.');
  if (chance(0.15)) host += '.';
  if (chance(0.05)) host = 'x.' + host;
  const scheme = pick(['http', 'https', 'file', 'sc', 'ws']);
  add(`${scheme}://${host}${pick(['/', ':81/p', '', '?q', '/x/../y'])}`);
}

// E. IPv6: valid, compressed, with embedded IPv4, and broken in every way.
function ipv6() {
  const piece = () => pick(['0', '00', '000', '0000', '1', 'a', 'A', 'ffff', 'FFFF', '12',
    '123', '1234', 'abcd', '12345', 'g', '', int(65536).toString(16)]);
  const count = int(10);
  const pieces = Array.from({ length: count }, piece);
  let text = pieces.join(':');
  if (chance(0.5)) {
    const at = int(count + 1);
    const left = pieces.slice(0, at).join(':');
    const right = pieces.slice(at).join(':');
    text = left + '::' + right;
  }
  if (chance(0.25)) {
    const v4 = Array.from({ length: pick([2, 3, 4, 4, 4, 5]) }, () =>
      pick(['0', '1', '127', '255', '256', '01', '00', '', 'x', '1000'])).join('.');
    text += (text.endsWith(':') || text === '' ? '' : ':') + v4;
  }
  if (chance(0.05)) text = text.replace(/:/, ':::');
  if (chance(0.05)) text = ':' + text;
  if (chance(0.05)) text += ':';
  if (chance(0.03)) text += '%25eth0';
  return text;
}
for (let i = 0; i < 1500; ++i) {
  const scheme = pick(['http', 'https', 'sc', 'file', 'ftp']);
  add(`${scheme}://${chance(0.1) ? 'u@' : ''}[${ipv6()}]${pick(['', '/', ':8080/x', '?q#f'])}`);
}
for (const v6 of ['::', '::1', '1::', '::ffff:1.2.3.4', '::1.2.3.4', '1:2:3:4:5:6:7:8',
  '1:2:3:4:5:6:7::', '::2:3:4:5:6:7:8', '1:0:0:2:0:0:0:3', '1:0:0:0:2:0:0:3', '0:0:1:0:0:1:0:0',
  '1:2:3:4:5:6:1.2.3.4', '1:2:3:4:5:6:7:1.2.3.4', '1:2:3:4:5::1.2.3.4', 'FEDC:BA98::7654:3210',
  '0000:0000:0000:0000:0000:0000:0000:0001', '1::2::3', ':1', '1:', ':::', '1:2:3',
  '::ffff:1.2.3', '::ffff:1.2.3.4.5', '::ffff:01.2.3.4', '::ffff:1.2.3.256', '::.1.2.3',
  'v1.x', '::%31', '%3A%3A1', '::1 ', ' ::1']) {
  add(`http://[${v6}]/`);
  add(`sc://[${v6}]/`);
}

// F. Dot segments in every spelling, on special, non-special and file URLs.
const segments = ['.', '..', '%2e', '%2E', '.%2e', '%2e.', '%2E%2e', '%2e%2E', '...', '.a',
  'a.', 'a', 'b', '', 'c|', 'C:', '%2e%2e%2e', '..%00', '%2f', '.\u0000', '..\t'];
for (let i = 0; i < 1500; ++i) {
  const segs = Array.from({ length: 1 + int(6) }, () => pick(segments));
  const sep = () => (chance(0.2) ? '\\' : '/');
  let path = segs.map((s) => s + (chance(0.85) ? sep() : '')).join('');
  if (chance(0.3)) path = path.replace(/[/\\]$/, '');
  const tail = pick(['', '', '?q', '#f', '?q#f']);
  const form = int(5);
  if (form === 0) add(`${pick(schemes)}://h/${path}${tail}`);
  else if (form === 1) add(`${pick(['sc', 'file', 'web+x'])}:/${path}${tail}`);
  else if (form === 2) add(`file:///${path}${tail}`);
  else add(path + tail, pick(bases));
}

// G. References resolved against every kind of base.
const references = ['', '?', '#', '?q', '#f', '?q#f', '/', '//', '///', '////', '//h', '//h/x',
  '//u@h:1/x', 'x', 'x/', './x', '../x', '../../../../x', '..', '.', './', '../', '/..', '/.',
  'a/./b/../c', '\\x', '\\\\h\\x', '/\\h', 'http:x', 'http:/x', 'http://x', 'https:x', 'sc:x',
  'sc:/x', 'sc://x', 'file:x', 'file:/x', 'file://x', 'C:/x', 'C|/x', '/C:/x', '//C:/x',
  'C:', '/C:', 'c|', 'x:y', 'x:/y', '1:y', 'mods/x.pw.toml', 'files/a.jar', '../mods/a.jar',
  'https://other.example/file', '//other.example/file', 'index.toml', '%2e%2e/x', '.%2E/x',
  'x?y#z', ' x ', '\tx\n', 'x y', 'ä', '%', '@', ':', ':x', '[', '[::1]', 'a@b', '?a=b&c=ü',
  '#ü', 'mailto:x', 'data:x', 'javascript:x'];
for (const base of bases) {
  for (const ref of references) add(ref, base);
}

// H. Tabs, newlines and other controls in the middle and at the ends.
const clean = ['https://host.example/pack/index.toml?x=1#f', 'http://u:p@h:81/a/b', 'sc://h/p',
  'file:///C:/x', 'mailto:a@b', 'http://[::1]/', 'http://1.2.3.4/', 'http://ü.de/'];
for (let i = 0; i < 600; ++i) {
  let s = pick(clean);
  for (let k = 1 + int(3); k > 0; --k) {
    const at = int(s.length + 1);
    s = s.slice(0, at) + pick(['\t', '\n', '\r', '\r\n']) + s.slice(at);
  }
  if (chance(0.3)) s = pick([' ', '\u0000', '\u001F', ' \t', '\u000B', '\u000C']) + s;
  if (chance(0.3)) s += pick([' ', '\u0000', '\u001F', ' \n', '\u000B', '\u000C']);
  if (chance(0.1)) s = s.replace('/', pick(['\u0000', '\u001F', '\u000B', ' ']));
  add(s, chance(0.3) ? pick(bases) : null);
}

// I. International domain names.
const labels = ['bücher', 'BÜCHER', 'faß', 'FASS', 'straße', 'ΣΑΣ', 'σας', 'İstanbul', 'ǅ',
  '\u{1F4A9}', '\u2603', '例え', '中国', 'рф', 'xn--bcher-kva', 'XN--BCHER-KVA', 'xn--abc',
  'xn--', 'xn--a-', 'xn--zca', 'xn--ls8h', 'xn--mnchen-3ya', 'xn--a-ecp.ru', 'xn--55qx5d',
  'xn--11b5bs3a9aj6g', 'xn--fa-hia', 'a\u00ADb', '\u00AD', 'a\u200Cb', 'a\u200Db',
  '\u0915\u094D\u200C', '\u05D0\u05D1', '\u05D0a', 'a\u05D0', '\u05D01', '1\u05D0', '\u0627\u0628',
  '\u0627\u0661\u06F1', '\u0301a', 'a\u0301', '\uFF21\uFF22', '\u2126', '\u00BD', '\uFB01',
  '\u212A', 'a', 'example', 'com', 'ab--cd', '-a', 'a-', 'a'.repeat(64), 'ü'.repeat(40),
  '\u200B', '\uFEFF', '\u{E0100}', '\u0338', 'ẞ', 'Ⅻ', '①', '\u2F00', '\u3164', '\uFFA0',
  '\u1160', '\u115F', '⒈', '\u{1F100}', 'ꭰ', '\u{16E40}', '\u0640', '\u07FA', 'ı', 'ſ',
  '\u0345', '\u03C2\u0301', 'ǈ', 'ǳ', '\u0130', '\u1E9E', '\u{1D7D9}', '\u2C5F', '\u{1E900}'];
const dots = ['.', '.', '.', '\u3002', '\uFF0E', '\uFF61', '%2E', '%E3%80%82'];
for (let i = 0; i < 1200; ++i) {
  let host = Array.from({ length: 1 + int(3) }, () => pick(labels))
    .map((l, k, all) => l + (k + 1 < all.length ? pick(dots) : '')).join('');
  if (chance(0.2)) host += pick(dots);
  if (chance(0.15)) host = encodeURIComponent(host);
  const scheme = pick(['http', 'https', 'http', 'file', 'sc', 'ws']);
  add(`${scheme}://${host}${pick(['/', '/x', ':8080/', '?q', ''])}`);
}
for (const l of labels) {
  add(`http://${l}/`);
  add(`http://${l}.example/`);
}

// J. File URLs.
for (let i = 0; i < 500; ++i) {
  const host = pick(['', '', 'localhost', 'LocalHost', 'h', 'C:', 'C|', 'c:', '1.2.3.4', '[::1]',
    'ü', 'a b', '%41', 'localhost.', 'h:1']);
  const slashes = pick(['', '/', '//', '///', '\\\\', '/\\', '////']);
  const path = pick(['', '/', '/x', 'x', 'C:/x', 'C|/x', '/C:/x', '/C|', '/C:', 'C:', 'C:x',
    '/C:/../x', '/C:/..', '/./C:/x', '/../C:/x', '/x/../../y', 'c:\\x\\y', '/%43:/x']);
  const authority = slashes.length >= 2 ? host : '';
  const text = `${pick(['file', 'FILE', 'File'])}:${slashes}${authority}${path}${pick(['', '?q', '#f'])}`;
  add(text, chance(0.4) ? pick(bases.filter((b) => b.startsWith('file'))) : null);
}

// K. Opaque paths.
for (let i = 0; i < 400; ++i) {
  const scheme = pick(['mailto', 'data', 'javascript', 'urn', 'sc', 'tel', 'news']);
  const body = Array.from({ length: int(6) }, () => pick(['a', ' ', '  ', '%20', ':', '@', '/',
    '\\', '<', '>', '"', '`', '{', '}', '^', '|', 'ü', '\u0000', '\u007F', '%', '%zz', ',', ';',
    '=', '&', '(', ')', "'"])).join('');
  const tail = pick(['', '?', '#', '?q', '#f', '?q#f', ' ?q', ' #f', '  ?q', ' ', '?q ', '#f ']);
  add(`${scheme}:${body}${tail}`, chance(0.2) ? pick(bases) : null);
}
for (const ref of ['#x', '#', '?x', 'x', '']) {
  for (const base of ['data:a ?b', 'data:a #b', 'mailto:x?y', 'sc:a b', 'javascript:x  ']) {
    add(ref, base);
  }
}

// L. Ports.
for (const scheme of [...special, 'file', 'sc']) {
  for (const port of ['', '0', '1', '21', '80', '443', '8080', '65535', '65536', '99999',
    '00000000000000000000443', '4294967377', ' 80', '80 ', '8 0', '0x50', '+80', '-80', '80a',
    '٨٠', '８０', '80%', '%38%30']) {
    add(`${scheme}://h:${port}/x`);
  }
}

// M. Userinfo.
for (let i = 0; i < 400; ++i) {
  const userinfo = Array.from({ length: 1 + int(4) }, () => pick(['u', 'p', ':', '@', '%40',
    '%3A', ' ', 'ü', '/', '?', '#', '[', ']', '\\', '^', '|', ';', '=', '`', '{', '%', '&', '$',
    '+', ',', '!', '~'])).join('');
  add(`${pick(['http', 'sc', 'file', 'https'])}://${userinfo}@${pick(['h', '', 'h:1', '[::1]'])}/x`);
}

// N. Token soup: random mixtures of the characters that steer the parser.
const tokens = ['http', 'https', 'file', 'sc', ':', ':', '/', '/', '//', '\\', '?', '#', '@', '[',
  ']', '.', '..', '%', '%2e', '%41', 'a', 'b', '1', '0x', '::', ' ', '\t', 'ü', 'C:', 'C|',
  'localhost', 'xn--', '\u3002', '\u0000', '^', '|', "'", '`', '{'];
for (let i = 0; i < 4000; ++i) {
  const text = Array.from({ length: 1 + int(10) }, () => pick(tokens)).join('');
  add(text, chance(0.5) ? pick(bases) : null);
}

// O. Ill-formed UTF-8 (passed to Node decoded, as the Encoding Standard decodes).
const badBytes = [[0x80], [0xff], [0xc3], [0xc0, 0x80], [0xe0, 0x80, 0x80], [0xed, 0xa0, 0x80],
  [0xf4, 0x90, 0x80, 0x80], [0xf0, 0x9f, 0x92], [0xe2, 0x82], [0xc3, 0x28], [0xfe, 0xfe, 0xff]];
for (const bad of badBytes) {
  for (const [pre, post] of [['http://h/', ''], ['http://h', '/'], ['sc://h', '/'], ['sc:', ''],
    ['http://h/?', ''], ['http://h/#', ''], ['http://', '@h/'], ['', '']]) {
    const bytes = new Uint8Array([...Buffer.from(pre), ...bad, ...Buffer.from(post)]);
    add(bytes);
    add(bytes, pick(bases));
  }
}

// --- expected results --------------------------------------------------------------------
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const decoder = new TextDecoder('utf-8');

// Node's result with the two later changes of the standard applied (see the top of this file).
function upToDate(url) {
  let href = url.href;
  let pathname = url.pathname;
  const tags = [];
  const start = url.protocol.length;
  const rest = href.slice(start).search(/[?#]/);
  const cut = rest < 0 ? href.length : start + rest;
  let head = href.slice(0, cut);
  const tail = href.slice(cut);
  const opaque = !href.slice(start).startsWith('/');
  if (!opaque && head.includes('^')) {
    head = head.replaceAll('^', '%5E');
    pathname = pathname.replaceAll('^', '%5E');
    tags.push('caret');
  }
  if (opaque && tail !== '' && head.endsWith(' ')) {
    head = head.slice(0, -1) + '%20';
    pathname = pathname.slice(0, -1) + '%20';
    tags.push('space');
  }
  href = head + tail;
  return { href, pathname, tags };
}

function parseWith(Impl, text, base) {
  let baseUrl = null;
  if (base !== null) {
    try {
      baseUrl = new Impl(base);
    } catch {
      return { baseFails: true };
    }
  }
  try {
    return { baseUrl, url: baseUrl === null ? new Impl(text) : new Impl(text, baseUrl) };
  } catch {
    return { baseUrl, url: null };
  }
}

// Why Node's answer differs from the reference implementation's; null when our parser, built on
// ICU 72, agrees with Node rather than with the reference's newer Unicode data.
function reasonFor(text, base, node, ref) {
  const host = (() => {
    const m = /^[a-z][a-z0-9+.-]*:[/\\]*([^/\\?#]*)/i.exec(text.trim().replace(/[\t\n\r]/g, ''));
    if (!m) return '';
    try {
      return decodeURIComponent(m[1].replace(/^.*@/, ''));
    } catch {
      return m[1];
    }
  })();
  // UTS #46 data newer than ICU 72: capital sharp s maps to "ß", Hangul fillers are ignored.
  if (/[\u1E9E\u115F\u1160\u3164\uFFA0]/u.test(host) && !(node.url && ref.url === null)) {
    return null;
  }
  if (base !== null && node.baseUrl && !/^[a-z][a-z0-9+.-]*:[/\\]/i.test(base) &&
      ref.url === null) {
    return 'opaque-base: Node resolves a reference against a base with an opaque path';
  }
  if (node.url && ref.url && ref.url.pathname === '/' && node.url.pathname === '') {
    return 'dot-dot: Node drops the empty last segment after ".." in a non-special path';
  }
  if (node.url && ref.url && node.url.protocol === 'file:' && /^\/[a-z]:./i.test(node.url.pathname)) {
    return 'drive-letter: Node keeps a segment that only begins with a drive letter when ".." follows';
  }
  if (node.url === null && ref.url && /^[\x00-\x7f]*$/.test(host)) {
    return 'ascii-domain: an ASCII domain is only lower-cased, "xn--" labels are not checked';
  }
  if (node.url && ref.url === null && /[^\x00-\x7f]/.test(host) && /(^|[.])xn--/i.test(host)) {
    return 'punycode: Node accepts an "xn--" label that does not decode to a valid non-ASCII label';
  }
  if (node.url && ref.url === null && /[^\x00-\x7f]/.test(host)) {
    return 'bidi: Node accepts a domain that breaks the bidi rule of UTS #46 (RFC 5893)';
  }
  return 'other: review by hand';
}

const reference = referencePath ? createRequire(import.meta.url)(referencePath).URL : null;
const lines = [];
const seen = new Set();
for (const { input, base } of cases) {
  const bytes = typeof input === 'string' ? Buffer.from(input, 'utf8') : input;
  const text = typeof input === 'string' ? input : decoder.decode(input);
  const key = hex(bytes) + '|' + base;
  if (seen.has(key)) continue;
  seen.add(key);
  const node = parseWith(globalThis.URL, text, base);
  if (node.baseFails) continue;
  const inputHex = hex(bytes);
  const baseHex = base === null ? '-' : hex(Buffer.from(base));

  if (reference) {
    const ref = parseWith(reference, text, base);
    const nodeHref = node.url ? upToDate(node.url).href : null;
    const refHref = ref.url ? ref.url.href : null;
    if (nodeHref === refHref) continue;
    const reason = reasonFor(text, base, node, ref);
    if (reason !== null) {
      const expected = refHref === null ? 'fail' : hex(Buffer.from(refHref));
      lines.push([inputHex, baseHex, reason, expected].join('\t'));
    }
    continue;
  }

  if (node.url === null) {
    lines.push([inputHex, baseHex, '-', 'fail'].join('\t'));
    continue;
  }
  const url = node.url;
  const { href, pathname, tags } = upToDate(url);
  const notes = [...new Set([...tags, ...(node.baseUrl ? upToDate(node.baseUrl).tags : [])])];
  const fields = [href, url.protocol, url.username, url.password, url.hostname, url.port, pathname,
    url.search, url.hash].map((f) => hex(Buffer.from(f)));
  lines.push([inputHex, baseHex, notes.length ? notes.join(',') : '-', 'ok', ...fields].join('\t'));
}
if (reference) lines.sort();
writeFileSync(out, lines.join('\n') + '\n');
console.log(`${lines.length} URL cases written to ${out}`);
