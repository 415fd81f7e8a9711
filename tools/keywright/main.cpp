#include "platform/os_base.h"
#include "tools/keywright/keywright.h"

int main(int argc, char** argv)
{
    kvExitProcess(keywrightMain(argc, argv));
}
