// Writes Parquet files with outside writers into a folder and prints, for each, what
// DuckDB reads back, so that a test can compare our reader's values with DuckDB's.
//   node write_matrix.mjs <folder> [rows]
// Files: DuckDB COPY in every codec, PARQUET_VERSION V1 and V2 and two row-group
// sizes; hyparquet-writer files with each encoding it can choose, uncompressed and
// snappy (DuckDB reads BYTE_STREAM_SPLIT on doubles only). Columns: i32 INT32, i64 INT64, f64 DOUBLE (NaN, infinities, -0.0, nulls),
// txt VARCHAR (nulls, empty texts), key VARCHAR of few values (dictionaries).
// Output, one fact a line:
//   file <name>
//   meta <row group>\t<column>\t<encodings>\t<compression>
//   col <name>\t<values>   space-separated: integers in decimal, doubles as 16 hex
//                          digits of their bits ("nan" for any NaN), texts as hex ("-"
//                          empty), "null" for a null
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetWriteBuffer } from 'hyparquet-writer';

const dir = process.argv[2];
const rows = Number(process.argv[3] ?? 5000);
const out = [];
const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);
const bits = (x) => {
  if (Number.isNaN(x)) return 'nan';
  f64[0] = x;
  return u32[1].toString(16).padStart(8, '0') + u32[0].toString(16).padStart(8, '0');
};
const hex = (s) => (s.length ? Buffer.from(s, 'utf8').toString('hex') : '-');

const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const q = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJS();
await con.run(`CREATE TABLE t AS SELECT
  (i * 7919 - 20000)::INTEGER AS i32,
  ((i * 1000003)::BIGINT * 9176543 - 4611686018427387904) AS i64,
  CASE WHEN i % 17 = 0 THEN NULL WHEN i % 23 = 0 THEN 'nan'::DOUBLE WHEN i % 29 = 0 THEN 'inf'::DOUBLE
       WHEN i % 31 = 0 THEN '-inf'::DOUBLE WHEN i % 37 = 0 THEN -0.0::DOUBLE ELSE i * 0.37 - 100 END AS f64,
  CASE WHEN i % 13 = 0 THEN NULL WHEN i % 19 = 0 THEN '' ELSE 'k' || (i % 50)::VARCHAR || repeat('x', i % 7) END AS txt,
  'series_' || (i // 400)::VARCHAR AS key
FROM range(0, ${rows}) r(i)`);

const lit = (p) => `'${p.replaceAll("'", "''")}'`;
async function report(name) {
  const path = join(dir, name);
  out.push(`file ${name}`);
  for (const m of await q(`SELECT * FROM parquet_metadata(${lit(path)})`))
    out.push(`meta ${m.row_group_id}\t${m.path_in_schema}\t${m.encodings}\t${m.compression}`);
  const types = await q(`DESCRIBE SELECT * FROM read_parquet(${lit(path)})`);
  const cols = types.map((t) => {
    const n = `"${t.column_name}"`;
    return t.column_type === 'BIGINT' ? `${n}::VARCHAR AS ${n}` : n;
  });
  const reader = await con.runAndReadAll(`SELECT ${cols.join(', ')} FROM read_parquet(${lit(path)})`);
  const data = reader.getColumnsJS();
  types.forEach((t, i) => {
    const vals = (data[i] ?? []).map((v) => {
      if (v === null || v === undefined) return 'null';
      if (t.column_type === 'DOUBLE') return bits(v);
      if (t.column_type === 'VARCHAR') return hex(v);
      return String(v);
    });
    out.push(`col ${t.column_name}\t${vals.join(' ')}`);
  });
}

for (const codec of ['uncompressed', 'snappy', 'gzip', 'zstd', 'brotli', 'lz4']) {
  for (const version of ['V1', 'V2']) {
    for (const group of [2048, 100000]) {
      const name = `duck_${codec}_${version}_${group}.parquet`;
      await con.run(`COPY t TO ${lit(join(dir, name))} (FORMAT parquet, COMPRESSION ${codec}, PARQUET_VERSION ${version}, ROW_GROUP_SIZE ${group})`);
      await report(name);
    }
  }
}

// hyparquet-writer: the same rows, each column in an encoding it is asked for.
const all = (await con.runAndReadAll('SELECT i32, i64, f64, txt, key FROM t')).getColumnsJS();
const [i32, i64, dbl, txt, key] = all;
const variants = [
  { name: 'plain', enc: { i32: 'PLAIN', i64: 'PLAIN', f64: 'PLAIN', txt: 'PLAIN', key: 'PLAIN' } },
  { name: 'delta', enc: { i32: 'DELTA_BINARY_PACKED', i64: 'DELTA_BINARY_PACKED', f64: 'BYTE_STREAM_SPLIT', txt: 'DELTA_LENGTH_BYTE_ARRAY', key: 'DELTA_BYTE_ARRAY' } },
  { name: 'split', enc: { i32: 'PLAIN', i64: 'PLAIN', f64: 'BYTE_STREAM_SPLIT', txt: 'DELTA_BYTE_ARRAY', key: 'DELTA_LENGTH_BYTE_ARRAY' } },
  { name: 'dict', enc: {} },
];
for (const v of variants) {
  for (const codec of ['UNCOMPRESSED', 'SNAPPY']) {
    const name = `hyp_${v.name}_${codec.toLowerCase()}.parquet`;
    const buf = parquetWriteBuffer({
      codec,
      statistics: false,
      rowGroupSize: [1000, 2500],
      pageSize: 4096,
      columnData: [
        { name: 'i32', data: i32, type: 'INT32', encoding: v.enc.i32 },
        { name: 'i64', data: i64.map((x) => BigInt(x)), type: 'INT64', encoding: v.enc.i64 },
        { name: 'f64', data: dbl, type: 'DOUBLE', encoding: v.enc.f64 },
        { name: 'txt', data: txt, type: 'STRING', encoding: v.enc.txt },
        { name: 'key', data: key, type: 'STRING', encoding: v.enc.key },
      ],
    });
    writeFileSync(join(dir, name), Buffer.from(buf));
    await report(name);
  }
}
for (const line of out) process.stdout.write(line + '\n');
