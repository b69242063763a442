#pragma once

// Resource ids of the native window's program (ravik-update.rc).
#define RAVIK_IDI_MAINICON 1
#define RAVIK_IDR_BACKGROUND 101
#define RAVIK_IDR_LOGO 102
