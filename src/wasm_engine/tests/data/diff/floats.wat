;; Float arithmetic, rounding, signed zeros, NaN and conversions.
(module
  (global $h (mut i64) (i64.const 0))
  (func $mixf (param $v f64)
    (global.set $h (i64.add (i64.mul (i64.xor (global.get $h) (i64.reinterpret_f64
      ;; NaN payloads differ between engines; count every NaN the same
      (select (f64.const 12345) (local.get $v) (f64.ne (local.get $v) (local.get $v)))))
      (i64.const 1099511628211)) (i64.const 7))))
  (func $mixf32 (param $v f32) (call $mixf (f64.promote_f32 (local.get $v))))
  (func (export "f64_grid") (result i64)
    (local $i i32) (local $j i32) (local $a f64) (local $b f64)
    (global.set $h (i64.const 0))
    (loop $li
      (local.set $j (i32.const 0))
      (loop $lj
        (local.set $a (f64.load (i32.shl (local.get $i) (i32.const 3))))
        (local.set $b (f64.load (i32.shl (local.get $j) (i32.const 3))))
        (call $mixf (f64.add (local.get $a) (local.get $b)))
        (call $mixf (f64.sub (local.get $a) (local.get $b)))
        (call $mixf (f64.mul (local.get $a) (local.get $b)))
        (call $mixf (f64.div (local.get $a) (local.get $b)))
        (call $mixf (f64.min (local.get $a) (local.get $b)))
        (call $mixf (f64.max (local.get $a) (local.get $b)))
        (call $mixf (f64.copysign (local.get $a) (local.get $b)))
        (call $mixf (f64.nearest (local.get $a)))
        (call $mixf (f64.ceil (local.get $a)))
        (call $mixf (f64.floor (local.get $b)))
        (call $mixf (f64.trunc (local.get $b)))
        (call $mixf (f64.sqrt (local.get $a)))
        (call $mixf (f64.convert_i64_s (i64.trunc_sat_f64_s (local.get $a))))
        (call $mixf (f64.convert_i64_u (i64.trunc_sat_f64_u (local.get $a))))
        (call $mixf (f64.convert_i32_s (i32.trunc_sat_f64_s (local.get $b))))
        (call $mixf (f64.convert_i32_u (i32.trunc_sat_f64_u (local.get $b))))
        (call $mixf32 (f32.demote_f64 (local.get $a)))
        (call $mixf32 (f32.min (f32.demote_f64 (local.get $a)) (f32.demote_f64 (local.get $b))))
        (call $mixf32 (f32.max (f32.demote_f64 (local.get $a)) (f32.demote_f64 (local.get $b))))
        (call $mixf32 (f32.nearest (f32.demote_f64 (local.get $a))))
        (call $mixf32 (f32.mul (f32.demote_f64 (local.get $a)) (f32.demote_f64 (local.get $b))))
        (call $mixf32 (f32.convert_i64_u (i64.reinterpret_f64 (local.get $a))))
        (call $mixf32 (f32.convert_i64_s (i64.reinterpret_f64 (local.get $b))))
        (call $mixf (f64.convert_i64_u (i64.reinterpret_f64 (local.get $b))))
        (call $mixf (f64.reinterpret_i64 (i64.extend_i32_u (f64.eq (local.get $a) (local.get $b)))))
        (call $mixf (f64.reinterpret_i64 (i64.extend_i32_u (f64.lt (local.get $a) (local.get $b)))))
        (br_if $lj (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 24))))
      (br_if $li (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 24))))
    (global.get $h))
  (memory 1)
  (data (i32.const 0)
    "\00\00\00\00\00\00\00\00" ;; 0
    "\00\00\00\00\00\00\00\80" ;; -0
    "\00\00\00\00\00\00\f0\3f" ;; 1
    "\00\00\00\00\00\00\f0\bf" ;; -1
    "\00\00\00\00\00\00\04\40" ;; 2.5
    "\00\00\00\00\00\00\0c\c0" ;; -3.5
    "\00\00\00\00\00\00\e0\3f" ;; 0.5
    "\00\00\00\00\00\00\f8\3f" ;; 1.5
    "\00\00\00\00\00\00\f0\7f" ;; inf
    "\00\00\00\00\00\00\f0\ff" ;; -inf
    "\00\00\00\00\00\00\f8\7f" ;; nan
    "\01\00\00\00\00\00\00\00" ;; min subnormal
    "\ff\ff\ff\ff\ff\ff\ef\7f" ;; max
    "\00\00\00\00\00\00\e0\43" ;; 2^63
    "\00\00\00\00\00\00\e0\c3" ;; -2^63
    "\00\00\e0\ff\ff\ff\ef\41" ;; 4294967295.5-ish
    "\00\00\00\00\00\00\f0\41" ;; 2^32
    "\00\00\00\00\00\00\e0\c1" ;; -2^31
    "\9a\99\99\99\99\99\b9\3f" ;; 0.1
    "\00\00\00\00\00\00\34\43" ;; 2^52
    "\01\00\00\00\00\00\34\43" ;; 2^52 + 1
    "\00\00\00\00\00\00\10\00" ;; min normal
    "\00\00\00\00\00\00\f0\47" ;; big beyond f32
    "\00\00\00\00\00\00\60\40" ;; 128
  )
  (func (export "nearest_half_even") (result f64)
    (f64.add (f64.nearest (f64.const 2.5)) (f64.nearest (f64.const -0.5))))
  (func (export "min_zeros") (result f64) (f64.min (f64.const 0) (f64.const -0)))
  (func (export "max_zeros") (result f32) (f32.max (f32.const -0) (f32.const 0)))
  (func (export "trunc_nan") (result i32) (i32.trunc_f32_s (f32.const nan)))
  (func (export "trunc_big") (result i64) (i64.trunc_f64_u (f64.const 1.9e19)))
  (func (export "trunc_edge") (result i32) (i32.trunc_f64_s (f64.const -2147483648.9)))
  (func (export "sat_edge") (result i64) (i64.trunc_sat_f32_s (f32.const -1e30)))
)
