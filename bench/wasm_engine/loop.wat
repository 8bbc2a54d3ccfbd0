;; A tight integer loop: locals, arithmetic and one conditional branch per pass.
(module
  (func (export "run") (param $n i32) (result i32)
    (local $i i32) (local $acc i32)
    (block $done
      (br_if $done (i32.eqz (local.get $n)))
      (loop $l
        (local.set $acc (i32.xor (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $i))
                                 (i32.shr_u (local.get $i) (i32.const 3))))
        (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n)))))
    (local.get $acc)))
