// The listener thread: a hidden top-level window whose only work is to empty the mode cache when
// the display configuration changes.
#include <windows.h>

#include "display/display_hooks.h"
#include "display/display_mode_cache.h"
#include "platform/thread.h"

namespace hw {

LRESULT CALLBACK DisplayListenerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DISPLAYCHANGE)
        GuardedCall(displayStateForDetours->detours,
                    [] { displayStateForDetours->modeCache.Clear("WM_DISPLAYCHANGE"); });
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI DisplayListenerMain(LPVOID) {
    platform::NameCurrentThread(L"Hitchwarden display");
    HINSTANCE instance = GetModuleHandleW(nullptr);  // the executable, not this library
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &DisplayListenerWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"QVLPerfDisplayListener";
    RegisterClassW(&windowClass);
    // Top-level (not message-only), so that the display-change broadcast reaches it; never shown.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"QVLPerfDisplayListener", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void StartDisplayListener() {
    HANDLE thread = CreateThread(nullptr, 0, &DisplayListenerMain, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

}  // namespace hw
