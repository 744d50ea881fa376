// Preloaded into a program, holds its process three seconds on its way out,
// after the program itself has ended: as a loaded machine holds a Windows
// program's host process under Wine, past the second wineserver gives it
// before it sends SIGKILL.
#include <unistd.h>

__attribute__((destructor)) static void slowExit()
{
    sleep(3);
}
