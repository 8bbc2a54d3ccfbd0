// Writes an exact macro_v2 data file with hyparquet-writer: the message's root name,
// its annotations, value OPTIONAL with nulls where status is not 0, dictionaries where
// they pay, snappy pages. Row i: key "S<i mod 7>|lin|D", period_start i * 1000,
// period_len 10, publish_lag i mod 3, vintage_lag 0, ingested_at period end + 5,
// value i * 0.25 (null when i mod 11 is 0, status 1), quality i mod 5, batch 1.
//   node write_macro_v2.mjs <path> <rows>
import { writeFileSync } from 'node:fs';
import { parquetWriteBuffer } from 'hyparquet-writer';

const [path, n] = [process.argv[2], Number(process.argv[3])];
const idx = [...Array(n).keys()];
const I64 = (f) => idx.map((i) => BigInt(f(i)));
const I32 = (f) => idx.map((i) => f(i));
const schema = [
  { name: 'macro_v2', num_children: 11 },
  { name: 'series_key', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'REQUIRED' },
  { name: 'period_start', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'period_len', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'publish_lag', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'vintage_lag', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'ingested_at', type: 'INT64', repetition_type: 'REQUIRED' },
  { name: 'value', type: 'DOUBLE', repetition_type: 'OPTIONAL' },
  { name: 'status', type: 'INT32', repetition_type: 'REQUIRED' },
  { name: 'quality', type: 'INT32', repetition_type: 'REQUIRED' },
  { name: 'publication', type: 'INT32', repetition_type: 'REQUIRED' },
  { name: 'batch_id', type: 'INT64', repetition_type: 'REQUIRED' },
];
const buf = parquetWriteBuffer({
  schema,
  statistics: false,
  rowGroupSize: [1000, 1500],
  columnData: [
    { name: 'series_key', data: idx.map((i) => `S${i % 7}|lin|D`) },
    { name: 'period_start', data: I64((i) => i * 1000) },
    { name: 'period_len', data: I64(() => 10) },
    { name: 'publish_lag', data: I64((i) => i % 3) },
    { name: 'vintage_lag', data: I64(() => 0) },
    { name: 'ingested_at', data: I64((i) => i * 1000 + 10 + (i % 3) + 5) },
    { name: 'value', data: idx.map((i) => (i % 11 === 0 ? null : i * 0.25)) },
    { name: 'status', data: I32((i) => (i % 11 === 0 ? 1 : 0)) },
    { name: 'quality', data: I32((i) => i % 5) },
    { name: 'publication', data: I32(() => 0) },
    { name: 'batch_id', data: I64(() => 1) },
  ],
});
writeFileSync(path, Buffer.from(buf));
