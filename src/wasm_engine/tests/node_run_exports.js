// Prints every no-argument export's results (or "trap") of a module run by Node's WebAssembly,
// one line per export in export order, for the differential test.
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
const m = new WebAssembly.Module(bytes);
const inst = new WebAssembly.Instance(m, {});
const f64 = new Float64Array(1), u64 = new BigUint64Array(f64.buffer);
function fmt(v) {
  if (typeof v === 'bigint') return 'i64:' + BigInt.asUintN(64, v).toString();
  if (Number.isNaN(v)) return 'num:nan';
  f64[0] = v;
  return 'num:' + u64[0].toString(16);
}
for (const e of WebAssembly.Module.exports(m)) {
  if (e.kind !== 'function') continue;
  const f = inst.exports[e.name];
  if (f.length !== 0) continue;
  let out;
  try {
    let r = f();
    if (!Array.isArray(r)) r = r === undefined ? [] : [r];
    out = r.map(fmt).join(' ');
  } catch (err) {
    out = (err instanceof WebAssembly.RuntimeError || err instanceof RangeError) ? 'trap' : 'error ' + err;
  }
  console.log(e.name + ' ' + out);
}
