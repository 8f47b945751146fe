/* Window messages and timers in place of the Windows ones: windows, their
   procedures, per-thread message queues, posting, sending, timers.

   One window table per process (this library is shared by the programs, the
   driver library and the simulated modules), so a message that a module's
   thread posts reaches the host's window. Windows belong to the thread that
   created them; each thread has one queue. Message numbers, results and
   error numbers are the Windows ones. Plain C interface. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hx_window_tag* HX_HWND; /* a number, never dereferenced, never reused */
typedef uintptr_t HX_WPARAM;
typedef intptr_t HX_LPARAM;
typedef intptr_t HX_LRESULT;
typedef HX_LRESULT (*HX_WNDPROC)(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);

typedef struct {
    HX_HWND hwnd;
    uint32_t message;
    HX_WPARAM wParam;
    HX_LPARAM lParam;
    uint32_t time; /* tick count (at the timer's resolution) when the message was queued or made */
} HX_MSG;

#define HX_WM_NULL 0x0000u
#define HX_WM_DESTROY 0x0002u
#define HX_WM_QUIT 0x0012u
#define HX_WM_TIMER 0x0113u
#define HX_WM_USER 0x0400u

#define HX_ERROR_INVALID_WINDOW_HANDLE 1400u
#define HX_ERROR_CANNOT_FIND_WND_CLASS 1407u
#define HX_ERROR_CLASS_ALREADY_EXISTS 1410u
#define HX_ERROR_WINDOW_OF_OTHER_THREAD 1408u
#define HX_ERROR_TIMER_NOT_FOUND 1402u

/* Registers a window class: 1 on success; 0 with last error 1410 when the
   name exists, 87 for a missing name or procedure. */
int hx_win_register_class(const char* className, HX_WNDPROC procedure);

/* Creates a window of a registered class owned by the calling thread; null
   with last error 1407 for an unknown class. messageOnly marks a window that
   only receives messages; the others are top-level windows with a title
   (UTF-8), hidden until shown. None has a parent, an area or a screen: there
   is no display here. */
HX_HWND hx_win_create(const char* className, const char* title, int messageOnly);

/* Destroys a window of the calling thread: its procedure gets WM_DESTROY,
   its queued messages, timers and properties go. 1, or 0 with last error
   1400 (no such window) or 1408 (a window of another thread). */
int hx_win_destroy(HX_HWND window);

int hx_win_is_window(HX_HWND window);
/* The id of the thread that owns the window, 0 for none. */
uint32_t hx_win_owner_thread(HX_HWND window);

/* EnumWindows: calls back with each top-level window that is not
   message-only, oldest first, until the callback returns 0. 1 when every
   window was seen, 0 when the callback stopped. */
int hx_win_enumerate(int (*callback)(HX_HWND window, void* user), void* user);
/* GetWindowTextA: copies at most size - 1 bytes of the title, terminated;
   the count copied, 0 for no window (1400) or no room. */
int hx_win_get_title(HX_HWND window, char* buffer, int size);
/* ShowWindow: shows or hides the window; 1 when it was visible before, else
   0 (also for no window, with 1400). */
int hx_win_show(HX_HWND window, int visible);
int hx_win_is_visible(HX_HWND window);

/* The foreground window of the desktop (SetForegroundWindow, null at
   first): set gives 1, or 0 with 1400 for no window. The active and the
   focus window of the calling thread (SetActiveWindow, SetFocus; the active
   window is GetGUIThreadInfo's hwndActive): a window of the calling thread
   or null; set gives the one before, or null with 1400 for no window and
   1408 for a window of another thread. A window that is destroyed stops
   being any of them. */
int hx_win_set_foreground(HX_HWND window);
HX_HWND hx_win_get_foreground(void);
HX_HWND hx_win_set_active(HX_HWND window);
HX_HWND hx_win_get_active(void);
HX_HWND hx_win_set_focus(HX_HWND window);
HX_HWND hx_win_get_focus(void);

/* Replaces the window's procedure (subclassing) and returns the old one;
   null with last error 1400 for no such window. */
HX_WNDPROC hx_win_set_procedure(HX_HWND window, HX_WNDPROC procedure);
HX_WNDPROC hx_win_get_procedure(HX_HWND window);
/* Calls a procedure as the window's own (CallWindowProc). */
HX_LRESULT hx_win_call_procedure(HX_WNDPROC procedure, HX_HWND window, uint32_t message, HX_WPARAM first,
                                 HX_LPARAM second);
/* What the system does with a message nobody handles: 0. */
HX_LRESULT hx_win_default_procedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);

/* Window properties by name: set gives 1 (0 and 1400 for no window); get
   gives the value or null; remove gives the value it removed or null. */
int hx_win_set_property(HX_HWND window, const char* name, void* value);
void* hx_win_get_property(HX_HWND window, const char* name);
void* hx_win_remove_property(HX_HWND window, const char* name);

/* Queues a message for the window from any thread: 1, or 0 with last error
   1400 when the window is gone. */
int hx_win_post(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);
/* Marks the calling thread's queue for WM_QUIT with the exit code. */
void hx_win_post_quit(int exitCode);

/* Calls the window's procedure and returns its result. On the owner's thread
   directly; from another thread the call waits until the owner takes it
   inside its hx_win_get or hx_win_peek (0 with last error 1400 when the
   window or its thread goes first). */
HX_LRESULT hx_win_send(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second);

/* GetMessage: waits for a message of the calling thread's queue for the
   window filter (null: any) in [minimum, maximum] (0, 0: all), handling sent
   messages meanwhile. WM_QUIT is seen whatever the filter. Returns 1, 0 for
   WM_QUIT, -1 with last error 1400 for a filter window that does not
   exist. Order: posted messages, WM_QUIT, then due timers. */
int hx_win_get(HX_MSG* message, HX_HWND filter, uint32_t minimum, uint32_t maximum);
/* PeekMessage: the same without waiting; remove 0 leaves the message
   queued (a timer's WM_TIMER stays due). 1 when a message was found. */
int hx_win_peek(HX_MSG* message, HX_HWND filter, uint32_t minimum, uint32_t maximum, int remove);
/* Calls the procedure of the message's window (nothing for none). */
HX_LRESULT hx_win_dispatch(const HX_MSG* message);

/* A timer of the window (of the calling thread): WM_TIMER (wParam the id)
   comes through hx_win_get / hx_win_peek when no posted message waits, at
   most one at a time. Setting an existing id restarts it. Returns the id, 0
   with last error 1400. kill: 1, or 0 with 1402 for no such timer. */
uintptr_t hx_win_set_timer(HX_HWND window, uintptr_t id, uint32_t intervalMs);
int hx_win_kill_timer(HX_HWND window, uintptr_t id);

/* The calling thread's last error of these functions. */
uint32_t hx_win_last_error(void);
void hx_win_set_last_error(uint32_t error);

#ifdef __cplusplus
}
#endif
