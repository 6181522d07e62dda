#pragma once
// Resource and control numbers shared by the resource script and the programs.
#define IDD_CLEANER_DIALOG 102
#define IDI_APPLICATION_ICON 128
#define IDR_X64_PROGRAM 131
#define IDC_PROCEED 1000
#define IDC_SAVE 1004
#define IDC_STATUS_PANE 1005
#define IDC_DESCRIPTION 1006
#define IDC_PROGRESS 1007
#define IDC_STAGE 1008
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
