;; Golden script module, written by hand: the smallest module that uses every
;; part of the script-module ABI (both imports, all exports, the memory map, the
;; out-buffer with plot, mark, log and order records, the text area, the
;; sequence page, the line register and every status). The compiler's output
;; and the host are both tested against it.
;;
;; State: region A (bar state) at 0x45100, 32 bytes: +0 bars seen, +8 last
;; at_price(0, close), +16 sum of field 0 of every item of sequence 0.
;; Its committed copy (region C) at 0x45120.
;; Input 0 is the strategy's `size`.
(module
  (import "qx" "at_price" (func $at_price (param i32 f64) (result f64)))
  (import "qx" "seq" (func $seq (param i32 i32) (result i32)))
  (memory (export "memory") 5 512)
  (global $line (export "qx_line") (mut i32) (i32.const 0))

  (func $qx_abi_version (export "qx_abi_version") (result i32)
    i32.const 2)

  (func $qx_kind (export "qx_kind") (result i32)
    i32.const 5)

  (func $qx_on_bar (export "qx_on_bar") (param $phase i32) (result i32)
    (local $addr i32) (local $used i32) (local $text i64)
    (local $cursor i32) (local $count i32) (local $i i32) (local $guard i32) (local $sum f64)
    ;; phases 1..3 only
    local.get $phase
    i32.const 1
    i32.sub
    i32.const 2
    i32.gt_u
    if
      i32.const -1
      return
    end
    ;; restore the committed bar state
    i32.const 0x45100
    i32.const 0x45120
    i32.const 32
    memory.copy
    i32.const 1
    global.set $line
    i32.const 0x45100
    i32.const 0x45100
    f64.load
    f64.const 1
    f64.add
    f64.store

    ;; plot 0: close
    i32.const 2
    global.set $line
    i32.const 0x3000
    i32.load
    local.set $used
    local.get $used
    i32.const 1
    i32.add
    i32.const 4096
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
    else
      i32.const 0x3000
      local.get $used
      i32.const 1
      i32.add
      i32.store
      local.get $used
      i32.const 32
      i32.mul
      i32.const 0x3010
      i32.add
      local.set $addr
      local.get $addr
      i32.const 1
      i32.store
      local.get $addr
      i32.const 0
      i32.store offset=4
      local.get $addr
      i32.const 0x1098
      f64.load
      f64.store offset=8
      local.get $addr
      f64.const 0
      f64.store offset=16
      local.get $addr
      i64.const 0
      i64.store offset=24
    end

    ;; mark 0 above the bar with the text "hi" (static data at 0x450C0)
    i32.const 3
    global.set $line
    i32.const 0x3004
    i32.load
    local.set $used
    i32.const 2
    i32.const 65536
    local.get $used
    i32.sub
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
      local.get $used
      i64.extend_i32_u
      i64.const 32
      i64.shl
      local.set $text
    else
      local.get $used
      i32.const 0x24000
      i32.add
      i32.const 0x450C0
      i32.const 2
      memory.copy
      i32.const 0x3004
      local.get $used
      i32.const 2
      i32.add
      i32.store
      local.get $used
      i64.extend_i32_u
      i64.const 32
      i64.shl
      i64.const 2
      i64.or
      local.set $text
    end
    i32.const 0x3000
    i32.load
    local.set $used
    local.get $used
    i32.const 1
    i32.add
    i32.const 4096
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
    else
      i32.const 0x3000
      local.get $used
      i32.const 1
      i32.add
      i32.store
      local.get $used
      i32.const 32
      i32.mul
      i32.const 0x3010
      i32.add
      local.set $addr
      local.get $addr
      i32.const 4
      i32.store
      local.get $addr
      i32.const 0
      i32.store offset=4
      local.get $addr
      f64.const nan
      f64.store offset=8
      local.get $addr
      f64.const 0
      f64.store offset=16
      local.get $addr
      local.get $text
      i64.const 32
      i64.shr_u
      i32.wrap_i64
      i32.store offset=24
      local.get $addr
      local.get $text
      i32.wrap_i64
      i32.store offset=28
    end

    ;; order 0: go_long size with tag 1 and stop_loss 2.0 as a price distance
    i32.const 4
    global.set $line
    i32.const 0x3000
    i32.load
    local.set $used
    local.get $used
    i32.const 4
    i32.add
    i32.const 4096
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
    else
      i32.const 0x3000
      local.get $used
      i32.const 4
      i32.add
      i32.store
      local.get $used
      i32.const 32
      i32.mul
      i32.const 0x3010
      i32.add
      local.set $addr
      local.get $addr
      i32.const 20
      i32.store
      local.get $addr
      i32.const 1
      i32.store offset=4
      local.get $addr
      i32.const 0x2000
      f64.load
      f64.store offset=8
      local.get $addr
      f64.const 0
      f64.store offset=16
      local.get $addr
      f64.const 0
      f64.store offset=24
      local.get $addr
      f64.const 2
      f64.store offset=32
      local.get $addr
      f64.const 0
      f64.store offset=40
      local.get $addr
      f64.const 0
      f64.store offset=48
      local.get $addr
      f64.const 0
      f64.store offset=56
      local.get $addr
      f64.const 0
      f64.store offset=64
      local.get $addr
      f64.const 0
      f64.store offset=72
      local.get $addr
      f64.const 0
      f64.store offset=80
      ;; given: size (bit 0) and stop_loss (bit 3)
      local.get $addr
      i32.const 9
      i32.store offset=88
      local.get $addr
      i32.const 1
      i32.store offset=92
      local.get $addr
      i32.const 0
      i32.store offset=96
      local.get $addr
      i32.const 100
      i32.add
      i32.const 0
      i32.const 28
      memory.fill
    end

    ;; price query 0 at the close
    i32.const 5
    global.set $line
    i32.const 0x45108
    i32.const 0
    i32.const 0x1098
    f64.load
    call $at_price
    f64.store

    ;; sum field 0 of every item of sequence 0, page by page while `more` is set
    i32.const 6
    global.set $line
    i32.const 0
    local.set $cursor
    i32.const 0
    local.set $guard
    f64.const 0
    local.set $sum
    block $done
      loop $page
        i32.const 0
        local.get $cursor
        call $seq
        local.set $count
        i32.const 0
        local.set $i
        block $items_done
          loop $item
            local.get $i
            local.get $count
            i32.ge_u
            br_if $items_done
            local.get $guard
            i32.const 1
            i32.add
            local.set $guard
            local.get $guard
            i32.const 100000
            i32.gt_u
            if
              i32.const -3
              return
            end
            local.get $sum
            local.get $i
            i32.const 64
            i32.mul
            i32.const 0x34010
            i32.add
            f64.load
            f64.add
            local.set $sum
            local.get $i
            i32.const 1
            i32.add
            local.set $i
            br $item
          end
        end
        i32.const 0x34004
        i32.load
        i32.eqz
        br_if $done
        local.get $cursor
        local.get $count
        i32.add
        local.set $cursor
        br $page
      end
    end
    i32.const 0x45110
    local.get $sum
    f64.store

    ;; a closing phase commits the bar state
    local.get $phase
    i32.const 1
    i32.ne
    if
      i32.const 0x45120
      i32.const 0x45100
      i32.const 32
      memory.copy
    end
    i32.const 0x3008
    i32.load
    if
      i32.const -2
      return
    end
    i32.const 0)

  ;; on touch: log the label of the zone or ray
  (func $on_event_0 (result i32)
    (local $len i32) (local $used i32) (local $text i64) (local $addr i32)
    i32.const 8
    global.set $line
    i32.const 0x2430
    f64.load
    i32.trunc_sat_f64_u
    local.set $len
    local.get $len
    i32.const 200
    i32.gt_u
    if
      i32.const 200
      local.set $len
    end
    i32.const 0x3004
    i32.load
    local.set $used
    local.get $len
    i32.const 65536
    local.get $used
    i32.sub
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
      local.get $used
      i64.extend_i32_u
      i64.const 32
      i64.shl
      local.set $text
    else
      local.get $used
      i32.const 0x24000
      i32.add
      i32.const 0x2438
      local.get $len
      memory.copy
      i32.const 0x3004
      local.get $used
      local.get $len
      i32.add
      i32.store
      local.get $used
      i64.extend_i32_u
      i64.const 32
      i64.shl
      local.get $len
      i64.extend_i32_u
      i64.or
      local.set $text
    end
    i32.const 0x3000
    i32.load
    local.set $used
    local.get $used
    i32.const 1
    i32.add
    i32.const 4096
    i32.gt_u
    if
      i32.const 0x3008
      i32.const 1
      i32.store
    else
      i32.const 0x3000
      local.get $used
      i32.const 1
      i32.add
      i32.store
      local.get $used
      i32.const 32
      i32.mul
      i32.const 0x3010
      i32.add
      local.set $addr
      local.get $addr
      i32.const 6
      i32.store
      local.get $addr
      i32.const 0
      i32.store offset=4
      local.get $addr
      f64.const 0
      f64.store offset=8
      local.get $addr
      f64.const 0
      f64.store offset=16
      local.get $addr
      local.get $text
      i64.const 32
      i64.shr_u
      i32.wrap_i64
      i32.store offset=24
      local.get $addr
      local.get $text
      i32.wrap_i64
      i32.store offset=28
    end
    i32.const 0x3008
    i32.load
    if
      i32.const -2
      return
    end
    i32.const 0)

  ;; every 1000 ms: a loop that never ends by itself, stopped by its guard
  (func $on_timer_0 (result i32)
    (local $guard i32)
    i32.const 9
    global.set $line
    loop $forever
      local.get $guard
      i32.const 1
      i32.add
      local.set $guard
      local.get $guard
      i32.const 100000
      i32.gt_u
      if
        i32.const -3
        return
      end
      br $forever
    end
    i32.const 0)

  (func $qx_on_event (export "qx_on_event") (param $n i32) (result i32)
    local.get $n
    i32.eqz
    if
      call $on_event_0
      return
    end
    i32.const -1)

  (func $qx_on_timer (export "qx_on_timer") (param $n i32) (result i32)
    local.get $n
    i32.eqz
    if
      call $on_timer_0
      return
    end
    i32.const -1)

  ;; a `size` not above 0 (or na) fails the check of line 3
  (func $qx_init (export "qx_init") (result i32)
    i32.const 3
    global.set $line
    i32.const 0x2000
    f64.load
    f64.const 0
    f64.gt
    i32.eqz
    if
      unreachable
    end
    i32.const 0x45100
    i32.const 0
    i32.const 32
    memory.fill
    i32.const 0x45120
    i32.const 0x45100
    i32.const 32
    memory.copy
    i32.const 0x3000
    i32.const 0
    i32.const 16
    memory.fill
    i32.const 0)

  (data (i32.const 0x45000) "na-inftruefalse")
  (data (i32.const 0x450C0) "hi"))
