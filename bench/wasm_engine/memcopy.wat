;; memory.copy-heavy: moves 4 KiB blocks around 1 MiB of memory n times.
(module
  (memory 16)
  (func (export "run") (param $n i32) (result i32)
    (local $i i32) (local $src i32) (local $dst i32)
    (memory.fill (i32.const 0) (i32.const 0x5A) (i32.const 1048576))
    (block $done
      (br_if $done (i32.eqz (local.get $n)))
      (loop $l
        (local.set $src (i32.and (i32.mul (local.get $i) (i32.const 4100)) (i32.const 0xFEFFF)))
        (local.set $dst (i32.and (i32.mul (local.get $i) (i32.const 12292)) (i32.const 0xFEFFF)))
        (memory.copy (local.get $dst) (local.get $src) (i32.const 4096))
        (i32.store8 (local.get $dst) (local.get $i))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $l (i32.lt_u (local.get $i) (local.get $n)))))
    (i32.load (i32.const 4096))))
