;; Indicator kernel: an EMA(14) and a Wilder RSI(14) updated bar by bar over n bars
;; (at most 1,048,576) of synthetic closes, as a script's bar loop does: f64
;; arithmetic, loads, a branch per bar. The closes are a random walk made first.
(module
  (memory 128)
  (func (export "run") (param $n i32) (result f64)
    (local $i i32) (local $x i32) (local $m i32)
    (local $p f64) (local $c f64) (local $prev f64) (local $ema f64)
    (local $up f64) (local $dn f64) (local $d f64) (local $rsi f64) (local $acc f64)
    (local.set $m (select (local.get $n) (i32.const 1048576) (i32.lt_u (local.get $n) (i32.const 1048576))))
    (local.set $x (i32.const 12345))
    (local.set $p (f64.const 100))
    (block $made
      (br_if $made (i32.eqz (local.get $m)))
      (loop $gen
        (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 1103515245)) (i32.const 12345)))
        (local.set $p (f64.add (local.get $p)
                               (f64.mul (f64.convert_i32_s (i32.shr_s (local.get $x) (i32.const 16))) (f64.const 0.0001))))
        (f64.store (i32.shl (local.get $i) (i32.const 3)) (local.get $p))
        (br_if $gen (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $m)))))
    (local.set $prev (f64.load (i32.const 0)))
    (local.set $ema (local.get $prev))
    (local.set $i (i32.const 1))
    (block $done
      (br_if $done (i32.le_u (local.get $m) (i32.const 1)))
      (loop $bar
        (local.set $c (f64.load (i32.shl (local.get $i) (i32.const 3))))
        (local.set $ema (f64.add (local.get $ema)
                                 (f64.mul (f64.const 0.13333333333333333) (f64.sub (local.get $c) (local.get $ema)))))
        (local.set $d (f64.sub (local.get $c) (local.get $prev)))
        (if (f64.gt (local.get $d) (f64.const 0))
          (then
            (local.set $up (f64.add (local.get $up) (f64.div (f64.sub (local.get $d) (local.get $up)) (f64.const 14))))
            (local.set $dn (f64.sub (local.get $dn) (f64.div (local.get $dn) (f64.const 14)))))
          (else
            (local.set $dn (f64.add (local.get $dn)
                                    (f64.div (f64.sub (f64.neg (local.get $d)) (local.get $dn)) (f64.const 14))))
            (local.set $up (f64.sub (local.get $up) (f64.div (local.get $up) (f64.const 14))))))
        (local.set $rsi
          (select (f64.const 50)
                  (f64.sub (f64.const 100)
                           (f64.div (f64.const 100) (f64.add (f64.const 1) (f64.div (local.get $up) (local.get $dn)))))
                  (f64.eq (local.get $dn) (f64.const 0))))
        (local.set $acc (f64.add (local.get $acc) (f64.add (local.get $ema) (local.get $rsi))))
        (local.set $prev (local.get $c))
        (br_if $bar (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $m)))))
    (local.get $acc)))
