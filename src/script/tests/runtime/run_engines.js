// Runs exports of a module over argument rows with Node's WebAssembly.
// argv: module.wasm, jobs file. A job starts with a line "@<export> <result type>"
// (i32, i64, f64, none) followed by its rows: space-separated "type:hex-bits"
// arguments (i32, i64, f64), or "-" for none. Prints one line per row:
// "type:hex-bits" of the result, "none" or "trap".
const fs = require('fs');
const m = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
const inst = new WebAssembly.Instance(m, {});
const f64 = new Float64Array(1), u64 = new BigUint64Array(f64.buffer);
function parse(tok) {
  const [t, h] = tok.split(':');
  const b = BigInt('0x' + h);
  if (t === 'i32') return Number(BigInt.asIntN(32, b));
  if (t === 'i64') return BigInt.asIntN(64, b);
  u64[0] = b;
  return f64[0];
}
const lines = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
let f = null, want = 'none';
for (const line of lines) {
  if (line[0] === '@') {
    const [name, type] = line.slice(1).split(' ');
    f = inst.exports[name];
    want = type;
    continue;
  }
  const args = line === '-' ? [] : line.split(' ').map(parse);
  try {
    const r = f(...args);
    if (r === undefined) out.push('none');
    else if (want === 'i32') out.push('i32:' + (r >>> 0).toString(16));
    else if (want === 'i64') out.push('i64:' + BigInt.asUintN(64, r).toString(16));
    else { f64[0] = r; out.push('f64:' + u64[0].toString(16)); }
  } catch (e) {
    if (!(e instanceof WebAssembly.RuntimeError || e instanceof RangeError)) throw e;
    out.push('trap');
  }
}
process.stdout.write(out.join('\n') + '\n');
