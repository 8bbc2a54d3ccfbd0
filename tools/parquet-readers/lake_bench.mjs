// DuckDB's and hyparquet-writer's sides of the lake reading benchmark.
//   node lake_bench.mjs write <path> <rows> <keys>   an exact macro_v2 file with
//        hyparquet-writer (snappy pages, dictionaries where they halve the size), row i:
//        key i * keys / rows, period_start i * 1e9, lags 86400e9 / 3600e9 / 0,
//        ingested_at period end + 7200e9, value i * 0.5 (null every 97th row, status
//        1), quality i mod 3, publication 0, batch 1 (the same rows as the C++ side's
//        PLAIN file)
//   node lake_bench.mjs sum <path> <runs>   DuckDB on one thread summing every column
//        of the file, each run's seconds on a line "sum <secs> <rows>"
//   node lake_bench.mjs zstd <path> <rows>   a six-column file written by DuckDB with
//        ZSTD pages (its default encodings: dictionaries where they pay), row i:
//        series_key "SERIES_<i * 2000 / rows, five digits>|lin|D", period_start i * 1e9,
//        value i * 0.5 (null every 97th row), quality i mod 3, ingested_at
//        i * 1e9 + 93600e9 + (i * 7919 mod 1000003), batch_id 1 + i / 100000
//   node lake_bench.mjs sum6 <path> <runs>   DuckDB on one thread summing every column
//        of that file, as "sum" prints
import { writeFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetWriteBuffer } from 'hyparquet-writer';

const [cmd, path, a, b] = process.argv.slice(2);
if (cmd === 'write') {
  const n = Number(a), keys = Number(b);
  const key = new Array(n), start = new BigInt64Array(n), len = new BigInt64Array(n), plag = new BigInt64Array(n);
  const vlag = new BigInt64Array(n), ing = new BigInt64Array(n), val = new Array(n), st = new Int32Array(n);
  const q = new Int32Array(n), pub = new Int32Array(n), batch = new BigInt64Array(n);
  const names = [...Array(keys).keys()].map((k) => `SERIES_${String(k).padStart(5, '0')}|lin|D`);
  for (let i = 0; i < n; ++i) {
    key[i] = names[Math.floor((i * keys) / n)];
    start[i] = BigInt(i) * 1000000000n;
    len[i] = 86400000000000n;
    plag[i] = 3600000000000n;
    ing[i] = start[i] + len[i] + plag[i] + 7200000000000n;
    const nul = i % 97 === 0;
    val[i] = nul ? null : i * 0.5;
    st[i] = nul ? 1 : 0;
    q[i] = i % 3;
    batch[i] = 1n;
  }
  const schema = [
    { name: 'macro_v2', num_children: 11 },
    { name: 'series_key', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'REQUIRED' },
    ...['period_start', 'period_len', 'publish_lag', 'vintage_lag', 'ingested_at'].map((name) => ({ name, type: 'INT64', repetition_type: 'REQUIRED' })),
    { name: 'value', type: 'DOUBLE', repetition_type: 'OPTIONAL' },
    ...['status', 'quality', 'publication'].map((name) => ({ name, type: 'INT32', repetition_type: 'REQUIRED' })),
    { name: 'batch_id', type: 'INT64', repetition_type: 'REQUIRED' },
  ];
  const buf = parquetWriteBuffer({
    schema, statistics: false, rowGroupSize: 131072, codec: 'SNAPPY',
    columnData: [
      { name: 'series_key', data: key }, { name: 'period_start', data: start }, { name: 'period_len', data: len },
      { name: 'publish_lag', data: plag }, { name: 'vintage_lag', data: vlag }, { name: 'ingested_at', data: ing },
      { name: 'value', data: val }, { name: 'status', data: st }, { name: 'quality', data: q },
      { name: 'publication', data: pub }, { name: 'batch_id', data: batch },
    ],
  });
  writeFileSync(path, Buffer.from(buf));
} else if (cmd === 'zstd') {
  const n = Number(a);
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run(`COPY (SELECT 'SERIES_' || lpad((i * 2000 // ${n})::VARCHAR, 5, '0') || '|lin|D' AS series_key,
    i * 1000000000 AS period_start, CASE WHEN i % 97 = 0 THEN NULL ELSE i * 0.5 END::DOUBLE AS value,
    (i % 3)::INTEGER AS quality, i * 1000000000 + 93600000000000 + (i * 7919) % 1000003 AS ingested_at,
    1 + i // 100000 AS batch_id FROM range(0, ${n}) r(i))
    TO '${path.replaceAll("'", "''")}' (FORMAT parquet, COMPRESSION zstd)`);
} else if (cmd === 'sum6') {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run('SET threads = 1');
  const lit = `'${path.replaceAll("'", "''")}'`;
  const sql = `SELECT count(*)::VARCHAR, sum(length(series_key))::VARCHAR, sum(period_start)::VARCHAR,
    sum(value)::VARCHAR, sum(quality)::VARCHAR, sum(ingested_at)::VARCHAR, sum(batch_id)::VARCHAR
    FROM read_parquet(${lit})`;
  for (let i = 0; i < Number(a); ++i) {
    const t0 = process.hrtime.bigint();
    const rows = (await con.runAndReadAll(sql)).getRowsJS();
    const secs = Number(process.hrtime.bigint() - t0) / 1e9;
    console.log(`sum ${secs} ${rows[0][0]}`);
  }
} else {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run('SET threads = 1');
  const lit = `'${path.replaceAll("'", "''")}'`;
  const sql = `SELECT count(*)::VARCHAR, sum(length(series_key))::VARCHAR, sum(period_start)::VARCHAR, sum(period_len)::VARCHAR,
    sum(publish_lag)::VARCHAR, sum(vintage_lag)::VARCHAR, sum(ingested_at)::VARCHAR, sum(value)::VARCHAR, sum(status)::VARCHAR,
    sum(quality)::VARCHAR, sum(publication)::VARCHAR, sum(batch_id)::VARCHAR FROM read_parquet(${lit})`;
  for (let i = 0; i < Number(a); ++i) {
    const t0 = process.hrtime.bigint();
    const rows = (await con.runAndReadAll(sql)).getRowsJS();
    const secs = Number(process.hrtime.bigint() - t0) / 1e9;
    console.log(`sum ${secs} ${rows[0][0]}`);
  }
}
