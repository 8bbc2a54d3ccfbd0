// Runs one SQL statement in an in-memory DuckDB (the tests write outside files with it).
//   node duck_sql.mjs "<statement>"
import { DuckDBInstance } from '@duckdb/node-api';

const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const reader = await con.runAndReadAll(process.argv[2]);
for (const row of reader.getRowsJS()) process.stdout.write(row.map(String).join('\t') + '\n');
