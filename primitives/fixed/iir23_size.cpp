// Size query of the second- and third-order IIR section record.
#include "primitives/fixed/fixed_prims.h"

PrimStatus iir_state_size_i16(std::int32_t order, std::int32_t* size)
{
    if (size == nullptr)
        return PRIM_ERR_NULL;
    if (order != 2 && order != 3)
        return PRIM_ERR_BAD_ARG;
    *size = static_cast<std::int32_t>(sizeof(Iir23State));
    return PRIM_OK;
}
