// DuckDB's side of the broker-versus-public comparison benchmark.
//   node compare_bench.mjs <lake root> <runs>   DuckDB on one thread reading the daily
//        closes of <root>/v2/schwab and <root>/v2/yahoo, and per symbol the common days
//        (public close above 0), the days more than 1 % apart and the median relative
//        difference (the upper middle of an even count); each run's seconds on a line
//        "run <secs>", then the last run's figures, "sym <symbol> <days> <over> <median>"
import { DuckDBInstance } from '@duckdb/node-api';

const [root, runs] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
await con.run('SET threads = 1');
const files = (source) => `'${`${root}/v2/${source}/data/*.parquet`.replaceAll("'", "''")}'`;
const closes = (source) => `SELECT split_part(series_key, '|', 1) AS sym, period_start // 86400000000000 AS day, value AS v
  FROM read_parquet(${files(source)}) WHERE list_contains(string_split(series_key, '|'), 'CLOSE') AND value IS NOT NULL`;
const sql = `WITH b AS (${closes('schwab')}), p AS (${closes('yahoo')}),
  j AS (SELECT b.sym, abs(b.v / p.v - 1) AS rel FROM b JOIN p USING (sym, day) WHERE p.v > 0)
  SELECT sym, count(*)::VARCHAR, sum(CASE WHEN rel > 0.01 THEN 1 ELSE 0 END)::VARCHAR,
         list_sort(list(rel))[count(*) // 2 + 1]::VARCHAR
  FROM j GROUP BY sym ORDER BY sym`;
let rows = [];
for (let i = 0; i < Number(runs); ++i) {
  const t0 = process.hrtime.bigint();
  const reader = await con.runAndReadAll(sql);
  rows = reader.getRows();
  console.log(`run ${Number(process.hrtime.bigint() - t0) / 1e9}`);
}
for (const r of rows) console.log(`sym ${r[0]} ${r[1]} ${r[2]} ${r[3]}`);
