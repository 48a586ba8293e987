// The screensaver's resource numbers, shared by lightshow_scr.rc and the code.
#pragma once

#define IDD_SETTINGS 100
#define IDC_SCENE 101
#define IDC_SPEED 102
