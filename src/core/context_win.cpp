/*
 * Collects the facts about the running executable and the system from Windows, Wine and the
 * processor. ReadSystemContext passes one SystemContext through four readers, each filling fields
 * of its own. A query that fails leaves its fields empty or 0 and does not stop the readers after
 * it, so the result may be partial.
 */
#include <windows.h>

#include <cpuid.h>

#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "platform/module.h"
#include "platform/proc_address_win.h"
#include "platform/system_library_win.h"
#include "platform/text.h"

namespace hw {
namespace {

// Wine's strings are cut to this length, and Narrow hands it on as the limit of its conversion.
constexpr std::size_t kShownBytes = 160;

// The cast relies on wchar_t being a 16-bit UTF-16 unit, as it is on Windows.
std::string Narrow(const wchar_t* text) {
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text), kShownBytes);
}

// Read from the loaded image: its file header carries the link time.
uint32_t PeTimeStamp(HMODULE image) {
    // A module handle is the address the image is mapped at, so the headers can be read as plain
    // memory. Either signature failing to match gives 0.
    auto* base = reinterpret_cast<const unsigned char*>(image);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    // e_lfanew is the offset of the NT headers from the image base.
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt->FileHeader.TimeDateStamp : 0;
}

// The fixed file version from the version resource, through version.dll loaded now (not imported:
// the library keeps to the system DLLs it needs at load), from the system folder only.
std::string FileVersion(const wchar_t* path) {
    using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    HMODULE version = platform::LoadSystemLibrary(L"version.dll");
    auto size = platform::ProcAddress<SizeFn>(version, "GetFileVersionInfoSizeW");
    auto info = platform::ProcAddress<InfoFn>(version, "GetFileVersionInfoW");
    auto query = platform::ProcAddress<QueryFn>(version, "VerQueryValueW");
    // Without all three functions the version stays empty, which FormatContextLines words as "no
    // file version".
    if (!size || !info || !query) return {};
    DWORD handle = 0;
    // 0 means there is no version information to read; otherwise it is the size of the buffer the
    // next call fills.
    const DWORD bytes = size(path, &handle);
    if (bytes == 0) return {};
    std::vector<unsigned char> data(bytes);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedBytes = 0;
    // The query for the root block sets fixed to point into data, so it is valid only while data
    // lives. The size check makes sure the whole structure is there before its fields are read.
    if (!info(path, 0, bytes, data.data()) ||
        !query(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) || !fixed ||
        fixedBytes < sizeof(VS_FIXEDFILEINFO))
        return {};
    char text[64];
    // Each 32-bit half packs two 16-bit numbers: dwFileVersionMS 0x00010002 gives "1.2".
    FormatBounded(text, sizeof text, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
                  fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                  fixed->dwFileVersionLS & 0xFFFF);
    return text;
}

void ReadExecutable(SystemContext& c) {
    HMODULE exe = GetModuleHandleW(nullptr);
    const std::u16string fullPath = exe ? platform::ExtendedLengthPath(platform::ModuleFilePath(exe)) : u"";
    // Without a path nothing about the executable is filled in, and the empty exeName later drops
    // the whole line.
    if (fullPath.empty()) return;
    const wchar_t* path = reinterpret_cast<const wchar_t*>(fullPath.c_str());
    const wchar_t* name = std::wcsrchr(path, L'\\');
    // The part after the last backslash, or the whole path when it has none.
    c.exeName = Narrow(name ? name + 1 : path);
    c.fileVersion = FileVersion(path);
    c.peTimeStamp = PeTimeStamp(exe);
    c.loadAddress = reinterpret_cast<uintptr_t>(exe);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // On failure the size stays 0.
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &attributes))
        c.fileSize = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
}

// RtlGetVersion tells the true version (GetVersionEx is shimmed by the game's manifest); Wine's own
// exports exist only under Wine.
void ReadSystem(SystemContext& c) {
    // ntdll is mapped into every Windows process, so its handle can be asked for without loading
    // anything.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (auto get = platform::ProcAddress<RtlGetVersionFn>(ntdll, "RtlGetVersion")) {
        OSVERSIONINFOW v;
        std::memset(&v, 0, sizeof v);
        // The caller must set the structure's size before the call.
        v.dwOSVersionInfoSize = sizeof v;
        // 0 is STATUS_SUCCESS; otherwise windowsMajor stays 0 and FormatContextLines leaves out
        // the Windows line, Wine part included.
        if (get(&v) == 0) {
            c.windowsMajor = v.dwMajorVersion;
            c.windowsMinor = v.dwMinorVersion;
            c.windowsBuild = v.dwBuildNumber;
        }
    }
    using WineVersionFn = const char*(CDECL*)();
    using WineHostFn = void(CDECL*)(const char** sysname, const char** release);
    if (auto wine = platform::ProcAddress<WineVersionFn>(ntdll, "wine_get_version")) {
        const char* version = wine();
        // A null result still becomes a non-empty text, because a non-empty wineVersion is what
        // marks the system as Wine.
        c.wineVersion = version ? std::string(version).substr(0, kShownBytes) : "(unknown)";
        if (auto host = platform::ProcAddress<WineHostFn>(ntdll, "wine_get_host_version")) {
            const char* sysname = nullptr;
            const char* release = nullptr;
            host(&sysname, &release);
            if (sysname) c.wineHost = std::string(sysname).substr(0, kShownBytes);
            if (release) c.wineHost += " " + std::string(release).substr(0, kShownBytes);
        }
    }
}

void ReadCpu(SystemContext& c) {
    unsigned int regs[12] = {};
    // Asks for the highest extended leaf. The brand string needs leaves 0x80000002 to 0x80000004,
    // so a lower answer leaves cpuBrand empty.
    unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
    if (highest >= 0x80000004) {
        // Each leaf returns 16 bytes in four registers; leaf 1 fills regs[4] to regs[7]. Stored in
        // this order, the 12 registers are the 48 characters of the brand.
        for (unsigned int leaf = 0; leaf < 3; ++leaf)
            __get_cpuid(0x80000002 + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                        &regs[leaf * 4 + 3]);
        // The 49th byte stays 0 and ends the string even when the processor fills all 48.
        char brand[49] = {};
        std::memcpy(brand, regs, 48);
        std::string text = brand;
        // The brand may be padded with spaces, so both ends are trimmed; one made only of spaces
        // becomes empty.
        const std::size_t first = text.find_first_not_of(' ');
        c.cpuBrand =
            first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
    }
    // Counts over all processor groups; a single group holds at most 64 logical processors.
    c.logicalProcessors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

// Read before the display detours are installed, so this call is not counted among the game's.
void ReadDisplayAdapter(SystemContext& c) {
    // The enumeration ends at the first index that has no device; 16 is the upper bound on the
    // tries.
    for (DWORD i = 0; i < 16; ++i) {
        DISPLAY_DEVICEW device;
        std::memset(&device, 0, sizeof device);
        // EnumDisplayDevicesW requires cb to be set before the call.
        device.cb = sizeof device;
        if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
            c.displayAdapter = Narrow(device.DeviceString);
            return;
        }
    }
}

}  // namespace

SystemContext ReadSystemContext() {
    SystemContext c;
    ReadExecutable(c);
    ReadSystem(c);
    ReadCpu(c);
    ReadDisplayAdapter(c);
    return c;
}

}  // namespace hw
