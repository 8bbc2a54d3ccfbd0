;; Sums an array of 8192 doubles n times: loads and float adds.
(module
  (memory 1)
  (func (export "run") (param $n i32) (result f64)
    (local $i i32) (local $p i32) (local $s f64)
    (loop $init
      (f64.store (i32.shl (local.get $i) (i32.const 3)) (f64.convert_i32_u (local.get $i)))
      (br_if $init (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 8192))))
    (block $done
      (br_if $done (i32.eqz (local.get $n)))
      (loop $pass
        (local.set $p (i32.const 0))
        (loop $l
          (local.set $s (f64.add (local.get $s) (f64.load (local.get $p))))
          (br_if $l (i32.lt_u (local.tee $p (i32.add (local.get $p) (i32.const 8))) (i32.const 65536))))
        (br_if $pass (local.tee $n (i32.sub (local.get $n) (i32.const 1))))))
    (local.get $s)))
