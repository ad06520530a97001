#include <windows.h>

#include <stdlib.h>

#include "platform/proc_address_win.h"
#include "settings/c_number.h"

namespace hw {
namespace {

// msvcrt's own locale functions, looked up at run time (mingw's import library lacks them).
using CreateLocaleFn = void* (__cdecl*)(int category, const char* name);
using WcstodLFn = double(__cdecl*)(const wchar_t* text, wchar_t** end, void* locale);
constexpr int kLcNumeric = 4;  // LC_NUMERIC

struct CNumeric {
    WcstodLFn wcstodL = nullptr;
    void* locale = nullptr;
};

const CNumeric& NumericC() {
    // Created once, thread-safely, and kept for the life of the process.
    static const CNumeric c = [] {
        CNumeric r;
        HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
        auto create = platform::ProcAddress<CreateLocaleFn>(crt, "_create_locale");
        r.wcstodL = platform::ProcAddress<WcstodLFn>(crt, "_wcstod_l");
        r.locale = create ? create(kLcNumeric, "C") : nullptr;
        return r;
    }();
    return c;
}

}  // namespace

double StrToDoubleC(const std::u16string& text, std::size_t& consumed) {
    const CNumeric& c = NumericC();
    const wchar_t* begin = reinterpret_cast<const wchar_t*>(text.c_str());
    wchar_t* end = nullptr;
    // Without the locale functions (older systems) the process's own locale applies, which is "C"
    // unless the game changed it.
    double value = (c.wcstodL && c.locale) ? c.wcstodL(begin, &end, c.locale) : wcstod(begin, &end);
    consumed = static_cast<std::size_t>(end - begin);
    return value;
}

}  // namespace hw
