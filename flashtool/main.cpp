#include "Platform.h"

int main()
{
    VeltraneInstrument::Platform::Instance();
    return 0;
}
