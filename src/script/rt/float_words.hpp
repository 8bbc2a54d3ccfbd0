#pragma once
// Builders that take doubles apart and put them together in IR, for the
// emitters that transcribe fdlibm.
#include <cstdint>
#include <span>

#include "script/ir/ir.hpp"

namespace qx::script {

IrExpr ir_high_word(IrExpr x);                 // high 32 bits of an F64 as I32
IrExpr ir_low_word(IrExpr x);                  // low 32 bits as I32
IrExpr ir_clear_low_word(IrExpr x);            // x with its low word zero
IrExpr ir_set_high_word(IrExpr x, IrExpr hi);  // x with its high word replaced
IrExpr ir_from_words(IrExpr hi, IrExpr lo);    // the double with words hi:lo
// c[0] + x*(c[1] + x*(... + x*c[n-1])), n >= 2; x is copied into every product.
IrExpr ir_horner(IrExpr x, std::span<const double> c);

}  // namespace qx::script
