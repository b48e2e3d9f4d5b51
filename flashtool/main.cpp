// ksm7100flash: dumps, compares, programs and updates the FPGA configuration flash.
#include "FlashTool.h"

int main(int argc, char* argv[])
{
    return VeltraneKsm7100::RunFlashTool(argc, argv);
}
