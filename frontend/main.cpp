/*
 * Hands the command line to voipconv_main and returns its result as the exit status.
 */
#include "frontend/voipconv.h"

int main(int argc, char** argv)
{
    return voipconv_main(argc, argv);
}
