#include <windows.h>

#include "app/startup.h"
#include "platform/thread.h"

namespace {

DWORD WINAPI WorkerThreadStart(LPVOID module) {
    hw::platform::NameCurrentThread(L"Hitchwarden worker");
    hw::WorkerThreadMain(module);
}

}  // namespace

// Only the pin and the worker's creation run under the loader lock; everything else waits for the
// worker, which starts once the loader has let go.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // The library is pinned, so a detach means the process is ending; every other thread is gone.
    if (reason == DLL_PROCESS_DETACH) {
        try {
            hw::WriteOutputAtExit();
        } catch (...) {
            // Nothing may leave the entry point; what could not be written is lost.
        }
    }
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&DllMain), &pinned);
    HANDLE worker = CreateThread(nullptr, 0, &WorkerThreadStart, module, 0, nullptr);
    if (worker) CloseHandle(worker);
    return TRUE;
}
