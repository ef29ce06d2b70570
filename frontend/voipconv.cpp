#include "frontend/voipconv.h"

int voipconv_main(int, char**)
{
    return 0;
}
