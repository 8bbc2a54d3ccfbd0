// Ends the scope of loop_macros.hpp.
#undef LOOP_STATE
#undef LOOP_EXITS
#undef DISPATCH
#undef NEXT
#undef TRAP
#undef JUMP_TO
#undef CHARGE_BULK
#undef BULK_NEXT
#undef BULK_REFUND
#undef MEMORY_GROW_BODY
#undef MEMORY_INIT_BODY
#undef MEMORY_COPY_BODY
#undef MEMORY_FILL_BODY
#undef TABLE_INIT_BODY
#undef TABLE_COPY_BODY
#undef TABLE_FILL_BODY
#undef TABLE_GROW_BODY
