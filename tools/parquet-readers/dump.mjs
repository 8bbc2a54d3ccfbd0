// Reads one Parquet file with two independent readers (hyparquet, DuckDB) and prints
// what each sees, one fact a line, for the export tests to check against the store.
//   hp_meta <version>\t<num_rows>\t<row groups>\t<created_by>
//   hp_schema <name>\t<type>\t<repetition>\t<converted_type>\t<logical_type as JSON>
//   hp_chunk <group>\t<column>\t<file_offset>\t<codec>\t<encodings>\t<num_values>\t<data_page_offset>\t<size>
//   hp_kv <key hex>\t<value hex>
//   hp_col <name>\t<values>        values space-separated: integers in decimal,
//                                  doubles as 16 hex digits of their bits, texts hex
//   dk_type <name>\t<DuckDB type>
//   dk_schema <name>\t<type>\t<repetition>\t<converted_type>\t<logical_type>
//   dk_meta <row group>\t<rows>\t<path>\t<type>\t<encodings>\t<compression>\t<num_values>\t<stats_min>
//   dk_kv <key hex>\t<value hex>
//   dk_col <name>\t<values>        timestamps as epoch_ns, otherwise as for hp_col
import { readFileSync } from 'node:fs';
import { parquetMetadata, parquetRead } from 'hyparquet';
import { DuckDBInstance } from '@duckdb/node-api';

const file = process.argv[2];
const out = [];
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);
const bits = (x) => {
  f64[0] = x;
  return u32[1].toString(16).padStart(8, '0') + u32[0].toString(16).padStart(8, '0');
};
// kind: 'f' a double, 't' a text, anything else an integer
const value = (v, kind) => {
  if (kind === 'f') return typeof v === 'number' ? bits(v) : 'x' + String(v);
  if (kind === 't') {
    if (typeof v === 'string') return v.length ? hex(v) : '-';
    if (v instanceof Uint8Array) return v.length ? Buffer.from(v).toString('hex') : '-';
    return 'x' + String(v);
  }
  if (typeof v === 'bigint' || (typeof v === 'number' && Number.isInteger(v))) return v.toString();
  if (typeof v === 'string' && /^-?\d+$/.test(v)) return v;
  return 'x' + String(v);
};
const json = (o) => JSON.stringify(o, (k, v) => (typeof v === 'bigint' ? v.toString() : v));

const bytes = readFileSync(file);
const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const md = parquetMetadata(ab);
out.push(`hp_meta ${md.version}\t${md.num_rows}\t${md.row_groups.length}\t${md.created_by}`);
for (const s of md.schema)
  out.push(`hp_schema ${s.name}\t${s.type ?? ''}\t${s.repetition_type ?? ''}\t${s.converted_type ?? ''}\t${json(s.logical_type ?? null)}`);
md.row_groups.forEach((g, gi) => g.columns.forEach((c) => {
  const m = c.meta_data;
  out.push(`hp_chunk ${gi}\t${m.path_in_schema.join('.')}\t${c.file_offset}\t${m.codec}\t${m.encodings.join(',')}\t${m.num_values}\t${m.data_page_offset}\t${m.total_compressed_size}`);
}));
for (const kv of md.key_value_metadata ?? []) out.push(`hp_kv ${hex(kv.key)}\t${hex(kv.value ?? '')}`);
const leaves = md.schema.slice(1);
// Column by column: every chunk hyparquet decodes lands at its rows.
const columns = new Map(leaves.map((s) => [s.name, new Array(Number(md.num_rows))]));
await parquetRead({
  file: ab,
  parsers: { timestampFromNanoseconds: (v) => v },
  onChunk: ({ columnName, columnData, rowStart }) => {
    const col = columns.get(columnName);
    for (let i = 0; i < columnData.length; ++i) col[rowStart + i] = columnData[i];
  },
});
for (const s of leaves) {
  const kind = s.type === 'DOUBLE' ? 'f' : s.type === 'BYTE_ARRAY' ? 't' : 'i';
  out.push(`hp_col ${s.name}\t${columns.get(s.name).map((v) => value(v, kind)).join(' ')}`);
}

const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
const q = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJS();
const lit = `'${file.replaceAll("'", "''")}'`;
const types = await q(`DESCRIBE SELECT * FROM read_parquet(${lit})`);
for (const t of types) out.push(`dk_type ${t.column_name}\t${t.column_type}`);
for (const s of await q(`SELECT * FROM parquet_schema(${lit})`))
  out.push(`dk_schema ${s.name}\t${s.type ?? ''}\t${s.repetition_type ?? ''}\t${s.converted_type ?? ''}\t${s.logical_type ?? ''}`);
for (const m of await q(`SELECT * FROM parquet_metadata(${lit})`))
  out.push(`dk_meta ${m.row_group_id}\t${m.row_group_num_rows}\t${m.path_in_schema}\t${m.type}\t${m.encodings}\t${m.compression}\t${m.num_values}\t${m.stats_min ?? ''}`);
for (const kv of await q(`SELECT * FROM parquet_kv_metadata(${lit})`))
  out.push(`dk_kv ${Buffer.from(kv.key).toString('hex')}\t${Buffer.from(kv.value).toString('hex')}`);
const cols = types.map((t) => {
  const n = `"${t.column_name.replaceAll('"', '""')}"`;
  if (t.column_type.startsWith('TIMESTAMP')) return `epoch_ns(${n})::VARCHAR AS ${n}`;
  if (t.column_type === 'BIGINT' || t.column_type === 'UBIGINT') return `${n}::VARCHAR AS ${n}`;
  return n;
});
const reader = await con.runAndReadAll(`SELECT ${cols.join(', ')} FROM read_parquet(${lit})`);
const dkColumns = reader.getColumnsJS();
types.forEach((t, i) => {
  const kind = t.column_type === 'DOUBLE' ? 'f' : t.column_type === 'VARCHAR' ? 't' : 'i';
  out.push(`dk_col ${t.column_name}\t${(dkColumns[i] ?? []).map((v) => value(v, kind)).join(' ')}`);
});
for (const line of out) process.stdout.write(line + '\n');
