#pragma once

// Included once by each program's main.cpp: the exports must sit in the
// executable itself, where the drivers look for them.
#ifdef _WIN32
// Asks hybrid-graphics drivers for the discrete GPU.
extern "C" {
__declspec(dllexport) unsigned long NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}
#endif
