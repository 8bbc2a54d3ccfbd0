// DuckDB's side of the export benchmark: loads a Parquet file into a table (not
// timed), then writes the table as uncompressed Parquet with 131,072-row groups on one
// thread, as often as asked, printing each COPY's seconds and the rows written.
//   node copy_bench.mjs <source.parquet> <target.parquet> <runs>
import { DuckDBInstance } from '@duckdb/node-api';
import { statSync } from 'node:fs';

const [source, target, runs] = process.argv.slice(2);
const lit = (s) => `'${s.replaceAll("'", "''")}'`;
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
await con.run('SET threads = 1');
await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${lit(source)})`);
const rows = (await con.runAndReadAll('SELECT count(*)::VARCHAR AS n FROM t')).getRowObjectsJS()[0].n;
for (let i = 0; i < Number(runs); ++i) {
  const t0 = process.hrtime.bigint();
  await con.run(
    `COPY t TO ${lit(target)} (FORMAT parquet, COMPRESSION uncompressed, ROW_GROUP_SIZE 131072)`);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`copy ${secs} ${rows} ${statSync(target).size}`);
}
