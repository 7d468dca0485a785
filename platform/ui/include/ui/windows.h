// Windows, message queues, timers and dialog boxes, without a screen.
//
// Every window belongs to the thread that created it, and every thread has
// its own message queue (made at first use). A message sent to a window of
// another thread is delivered on the window's own thread when that thread
// takes messages (GetMessage, PeekMessage, a modal loop, or a SendMessage
// of its own that waits), while the sender waits; posted messages and timer
// ticks wait in the queue of the window's thread. Timers run on the
// platform's clock and their periods are scaled by ORV_TIME_SCALE like
// every other wait.
//
// Nothing is drawn: a window is its class, styles, text, children and
// state. Dialog boxes come from templates in a text form of our own,
// compiled into the library that owns them as RT_DIALOG resources
// (orv_add_dialogs in cmake/OrvResources.cmake). A modal dialog box runs
// its message loop on the calling thread; with no test driver set (see
// ui/driver.h) it is created, initialised and ended at once with IDCANCEL,
// as if the user had closed it without touching anything.
#pragma once

#include "win32/win32.h"

#define ORV_UI __attribute__((visibility("default")))

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_NO_SCROLLBARS 1447L

// ---------------------------------------------------------------------
// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSELAST 0x0209
#define WM_USER 0x0400
#define WM_APP 0x8000

// Keys that dialogs act on.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG, *PMSG;

// The header of every WM_NOTIFY record.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// ---------------------------------------------------------------------
// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L

#define CW_USEDEFAULT ((int)0x80000000)

// Class styles (accepted and kept).
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA, WNDCLASS;

typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA, *LPWNDCLASSEXA, WNDCLASSEX;

typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA, CREATESTRUCT, *LPCREATESTRUCT;

// Classes are process-wide; registering a name twice fails with
// ERROR_CLASS_ALREADY_EXISTS. The system's classes ("Button", "Edit",
// "Static", "ComboBox", "ScrollBar", "#32770", and the common controls of
// ui/controls.h) always exist.
ORV_UI WORD RegisterClassA(const WNDCLASSA* lpWndClass);
ORV_UI WORD RegisterClassExA(const WNDCLASSEXA* lpWndClass);
ORV_UI BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// A child window (WS_CHILD) takes hMenu as its identifier; a top-level
// window's parent argument is its owner. Positions and sizes are kept,
// never used.
ORV_UI HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam);
#define CreateWindowA(cls, name, style, x, y, w, h, parent, menu, inst, param) \
  CreateWindowExA(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
// Only the window's own thread may destroy it: owned windows go first,
// then WM_DESTROY (parent before children) and WM_NCDESTROY (children
// first). A window whose thread ends is removed without messages.
ORV_UI BOOL DestroyWindow(HWND hWnd);
ORV_UI BOOL IsWindow(HWND hWnd);
ORV_UI BOOL IsChild(HWND hWndParent, HWND hWnd);
ORV_UI HWND GetParent(HWND hWnd);
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
ORV_UI HWND GetAncestor(HWND hwnd, UINT gaFlags);
// A child (GW_CHILD: the one on top, which is the one made last) or a
// sibling below (GW_HWNDNEXT) or above (GW_HWNDPREV) it; NULL when there is
// none or the command is another.
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_CHILD 5
ORV_UI HWND GetWindow(HWND hWnd, UINT uCmd);
ORV_UI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
ORV_UI int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
ORV_UI LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
ORV_UI LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam);

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_USERDATA (-21)
// The words of a dialog window (pointer-sized).
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + (int)sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + (int)sizeof(DLGPROC))
#define DLGWINDOWEXTRA (DWLP_USER + (int)sizeof(LONG_PTR))
// Index >= 0 reads the class's extra bytes (cbWndExtra); a word beyond
// them fails with ERROR_INVALID_INDEX.
ORV_UI LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
ORV_UI LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
ORV_UI LONG GetWindowLongA(HWND hWnd, int nIndex);
ORV_UI LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);

// Text through WM_GETTEXT / WM_SETTEXT (a window of another thread gets
// them on its own thread). UTF-8; lengths in bytes; a cut text never ends
// inside a character.
ORV_UI int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
ORV_UI int GetWindowTextLengthA(HWND hWnd);
ORV_UI BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);

// Enabling, showing and the keyboard focus. Disabling or hiding the window
// that has the focus (or one of its ancestors), or destroying it, takes
// the focus away from it with WM_KILLFOCUS. The focus belongs to a thread:
// SetFocus on a window of another thread fails (NULL).
ORV_UI BOOL EnableWindow(HWND hWnd, BOOL bEnable);
ORV_UI BOOL IsWindowEnabled(HWND hWnd);
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
ORV_UI BOOL ShowWindow(HWND hWnd, int nCmdShow);
// TRUE when the window and every ancestor are shown.
ORV_UI BOOL IsWindowVisible(HWND hWnd);
ORV_UI HWND SetFocus(HWND hWnd);
ORV_UI HWND GetFocus();
// Recorded; the foreground window is the last one set.
ORV_UI BOOL SetForegroundWindow(HWND hWnd);
ORV_UI HWND GetForegroundWindow();
ORV_UI HWND SetActiveWindow(HWND hWnd);
ORV_UI HWND GetActiveWindow();

// Geometry is kept as given and reported back; nothing else uses it.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)
ORV_UI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
ORV_UI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
ORV_UI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
ORV_UI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
ORV_UI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
ORV_UI BOOL UpdateWindow(HWND hWnd);

// ---------------------------------------------------------------------
// Messages and queues.
ORV_UI LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
ORV_UI BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Fails (ERROR_INVALID_THREAD_ID) for a thread that has no queue yet.
ORV_UI BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
ORV_UI void PostQuitMessage(int nExitCode);
// Sent messages first, then posted ones in order, then WM_QUIT, then a
// due timer (one WM_TIMER per due timer, never piled up). A window filter
// takes the window and its descendants; 0, 0 as range takes every message.
ORV_UI BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
ORV_UI BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
ORV_UI BOOL WaitMessage();
ORV_UI BOOL TranslateMessage(const MSG* lpMsg);
ORV_UI LRESULT DispatchMessageA(const MSG* lpMsg);
#define ERROR_INVALID_THREAD_ID 1444L

// Timers. The period is at least 10 ms (USER_TIMER_MINIMUM), scaled by
// ORV_TIME_SCALE (never below 1 ms). A window's timer belongs to the
// window (its thread must be the caller's); a timer without a window gets
// a new identifier and belongs to the calling thread.
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
ORV_UI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
ORV_UI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ---------------------------------------------------------------------
// Dialog boxes.
#define DS_ABSALIGN 0x0001L
#define DS_SYSMODAL 0x0002L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_LOCALEDIT 0x0020L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_NOIDLEMSG 0x0100L
#define DS_SETFOREGROUND 0x0200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CONTEXTHELP 0x2000L

#define WC_DIALOG "#32770"
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#define IDHELP 9

// The template is an RT_DIALOG resource of hInstance (by name or
// MAKEINTRESOURCE). Returns what EndDialog was given, or -1 when the
// template is missing or wrong (a wrong one is reported on stderr). The
// owner (the top-level window of hWndParent) is disabled while the box
// is open.
ORV_UI INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define DialogBoxA(inst, name, parent, proc) DialogBoxParamA(inst, name, parent, proc, 0)
// A modeless dialog: created, initialised and shown when its template has
// WS_VISIBLE; the caller's message loop serves it (IsDialogMessage).
ORV_UI HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define CreateDialogA(inst, name, parent, proc) CreateDialogParamA(inst, name, parent, proc, 0)
// Ends a modal dialog box: it is hidden at once, and its loop returns
// nResult once the current message has been handled.
ORV_UI BOOL EndDialog(HWND hDlg, INT_PTR nResult);
ORV_UI LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Escape sends IDCANCEL, Return the default button (IDOK without one),
// Tab moves the focus; every other message of the dialog's windows is
// dispatched. FALSE when the message is not for the dialog.
ORV_UI BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg);

ORV_UI HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
ORV_UI int GetDlgCtrlID(HWND hWnd);
ORV_UI LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
ORV_UI UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
ORV_UI BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
// Leading blanks, an optional '-' (when signed), decimal digits up to the
// first other character. *lpTranslated FALSE (and 0) without digits or
// when the value does not fit.
ORV_UI UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
ORV_UI BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
ORV_UI BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
ORV_UI UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and clears every other button from nIDFirstButton
// to nIDLastButton.
ORV_UI BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
ORV_UI HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);

// ---------------------------------------------------------------------
// Sounds, help and bitmaps.

// Recorded (ui/driver.h reads the record); no sound.
ORV_UI BOOL MessageBeep(UINT uType);

#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_INDEX 0x0003L
#define HELP_CONTENTS 0x0003L
#define HELP_HELPONHELP 0x0004L
#define HELP_SETINDEX 0x0005L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FINDER 0x000BL
#define HELP_WM_HELP 0x000CL
#define HELP_KEY 0x0101L
// Recorded; no help viewer exists. Returns TRUE.
ORV_UI BOOL WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

// A bitmap is its RT_BITMAP resource: the handle names the resource data.
ORV_UI HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
ORV_UI BOOL DeleteObject(HGDIOBJ ho);

#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA
#define GetClassName GetClassNameA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define SetWindowText SetWindowTextA
#define SendMessage SendMessageA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define DialogBoxParam DialogBoxParamA
#define DialogBox DialogBoxA
#define CreateDialogParam CreateDialogParamA
#define CreateDialog CreateDialogA
#define DefDlgProc DefDlgProcA
#define IsDialogMessage IsDialogMessageA
#define SendDlgItemMessage SendDlgItemMessageA
#define GetDlgItemText GetDlgItemTextA
#define SetDlgItemText SetDlgItemTextA
#define WinHelp WinHelpA
#define LoadBitmap LoadBitmapA
