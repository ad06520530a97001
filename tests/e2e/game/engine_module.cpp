// The stand-in game's engine: a console manager and console variables reached through tables of
// function pointers (FindVariable in slot 24 of the manager's table, GetInt 25 and GetFloat 26 of
// a variable's), the engine's pointer variable that holds the manager (null for the first ticks),
// code sites in this executable that load that pointer the way the real engine's code does, and
// the two value setters, whose first bytes are the real engine's. The setters are real functions:
// they format the value as text and then apply it, so a write through them really reaches the
// variable. Command-line options describe the variables and what the game does to them; the
// module prints each variable's final value and type and the writes it saw.
#include <windows.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "game_module.h"

// What the setters hand on from their formatting step to their applying step; the layout is the
// one their machine code builds on its stack (the record starts 0x38 below the entry stack pointer).
struct SetRecord {
    const wchar_t* text;  // +0x00, filled by the formatting step
    uint64_t kind;        // +0x08: 1 integer setter, 2 float setter
    uint32_t flags;       // +0x10, the caller's flags word
    uint8_t zero1;        // +0x14
    uint8_t pad1[3];
    void* reserved;       // +0x18, the caller's fourth argument
    uint8_t zero2;        // +0x20
    uint8_t pad2[3];
    uint32_t setByWord;   // +0x24, 0x0F000000
    uint32_t oneWord;     // +0x28, 0x01000000
};
static_assert(offsetof(SetRecord, flags) == 0x10 && offsetof(SetRecord, reserved) == 0x18 &&
              offsetof(SetRecord, setByWord) == 0x24 && offsetof(SetRecord, oneWord) == 0x28);

extern "C" {
// The engine's own pointer variable, and another one that a few code sites load second.
void* GEngineConsoleManager = nullptr;
void* GEngineOtherPointer = nullptr;
extern const wchar_t EngineIntFormat[] = L"%d";
extern const wchar_t EngineFloatFormat[] = L"%.9g";
void EngineCreateManager();
void EngineFormatInt(SetRecord* record, const wchar_t* format, int value);
void EngineFormatFloat(SetRecord* record, const wchar_t* format, uint64_t doubleBits);
void EngineApplySet(void* variable, SetRecord* record);
void EngineSetIntValue(void* variable, int32_t value, uint32_t flags, void* reserved);
void EngineSetFloatValue(void* variable, float value, uint32_t flags, void* reserved);
}

// Machine code. The setters' first bytes are spelt out with .byte where the assembler would pick
// another encoding of the same instruction (mov rax,rsp must be 48 8B C4, not 48 89 E0).
asm(R"(
    .text
    .p2align 4
    .globl EngineSetIntValue
EngineSetIntValue:
    .byte 0x48, 0x8B, 0xC4            # mov rax, rsp
    movq %rbx, 0x08(%rax)
    movq %rsi, 0x10(%rax)
    pushq %rdi
    subq $0x60, %rsp
    movl %r8d, -0x28(%rax)            # flags into the record
    .byte 0x48, 0x8B, 0xF1            # mov rsi, rcx: the variable
    .byte 0x44, 0x8B, 0xC2            # mov r8d, edx: the value, third argument of the formatting call
    movb $0, -0x24(%rax)
    leaq EngineIntFormat(%rip), %rdx
    movq %r9, -0x20(%rax)
    leaq -0x38(%rax), %rcx            # the record
    movb $0, -0x18(%rax)
    movl $0x0F000000, -0x14(%rax)
    movl $0x01000000, -0x10(%rax)
    call EngineFormatInt
    movq %rsi, %rcx
    leaq 0x30(%rsp), %rdx
    call EngineApplySet
    movq 0x70(%rsp), %rbx
    movq 0x78(%rsp), %rsi
    addq $0x60, %rsp
    popq %rdi
    ret

    .p2align 4
    .globl EngineSetFloatValue
EngineSetFloatValue:
    .byte 0x48, 0x8B, 0xC4            # mov rax, rsp
    movq %rbx, 0x08(%rax)
    movq %rsi, 0x10(%rax)
    pushq %rdi
    subq $0x60, %rsp
    xorps %xmm2, %xmm2
    movl %r8d, -0x28(%rax)
    cvtss2sd %xmm1, %xmm2             # the value, widened for the formatting call
    .byte 0x48, 0x8B, 0xF1            # mov rsi, rcx
    movb $0, -0x24(%rax)
    leaq EngineFloatFormat(%rip), %rdx
    movq %r9, -0x20(%rax)
    leaq -0x38(%rax), %rcx
    movb $0, -0x18(%rax)
    movl $0x0F000000, -0x14(%rax)
    movl $0x01000000, -0x10(%rax)
    movq %xmm2, %r8                   # a double passed as a variadic argument travels in r8
    call EngineFormatFloat
    movq %rsi, %rcx
    leaq 0x30(%rsp), %rdx
    call EngineApplySet
    movq 0x70(%rsp), %rbx
    movq 0x78(%rsp), %rsi
    addq $0x60, %rsp
    popq %rdi
    ret

# One access to the manager, as the engine's code has it at many places: load the pointer, make
# the manager if it is still null and load the pointer again, then load the manager's table.
    .macro MANAGER_SITE second
    .p2align 4
    movq GEngineConsoleManager(%rip), %rcx
    testq %rcx, %rcx
    jne 1f
    call EngineCreateManager
    movq \second(%rip), %rcx
1:  movq (%rcx), %rax
    ret
    .endm

    .globl EngineManagerSites
EngineManagerSites:
    .rept 18
    MANAGER_SITE GEngineConsoleManager
    .endr
    .rept 3
    MANAGER_SITE GEngineOtherPointer
    .endr
)");

namespace {

struct Variable {
    void* const* table;
    std::wstring name;
    bool isFloat = false;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    double initial = 0.0;
    bool refusesWrites = false;
    bool resetEveryFrame = false;
    bool churn = false;  // the game gives it a new value every frame
    int intWrites = 0, floatWrites = 0, refused = 0, badArguments = 0;

    double Value() const { return isFloat ? floatValue : intValue; }
    void Set(double v) {
        if (isFloat) floatValue = static_cast<float>(v);
        else intValue = static_cast<int32_t>(v);
    }
};

struct GameSet {
    std::wstring name;
    unsigned long long frame;
    double value;
};

struct Manager {
    void* const* table;
};

struct Options {
    bool on = false;
    unsigned long long managerAt = 30;
    bool breakIntSetter = false;
    std::string locale;
    // LOCALAPPDATA as the mod will see it: "" leaves Wine's own, "-" removes it, "+long" makes it
    // 400 characters long, anything else names a folder under the game's own folder.
    std::string localAppData;
    std::vector<GameSet> gameSets;
};

Options opts;
std::deque<Variable> variables;
Manager manager;
void* managerTable[25] = {};
void* variableTable[27] = {};
wchar_t formatted[64];

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

bool SameName(const wchar_t* a, const std::wstring& b) {
    return _wcsicmp(a, b.c_str()) == 0;  // the engine finds names regardless of case
}

Variable* Find(const std::wstring& name) {
    for (Variable& v : variables)
        if (SameName(name.c_str(), v.name)) return &v;
    return nullptr;
}

void* FindVariable(Manager* self, const wchar_t* name, bool trackFrequentCalls) {
    if (self != &manager || trackFrequentCalls || !name) return nullptr;
    return Find(name);
}
int32_t GetInt(Variable* v) { return v->isFloat ? static_cast<int32_t>(v->floatValue) : v->intValue; }
float GetFloat(Variable* v) { return v->isFloat ? v->floatValue : static_cast<float>(v->intValue); }

// NAME=i:VALUE or NAME=f:VALUE
void AddVariable(const std::string& arg) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq + 2 >= arg.size()) return;
    Variable v{variableTable, Wide(arg.substr(0, eq))};
    v.isFloat = arg[eq + 1] == 'f';
    v.initial = std::atof(arg.c_str() + eq + 3);
    v.Set(v.initial);
    variables.push_back(v);
}

// NAME=FRAME:VALUE
void AddGameSet(const std::string& arg) {
    size_t eq = arg.find('='), colon = arg.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos) return;
    opts.gameSets.push_back({Wide(arg.substr(0, eq)), std::strtoull(arg.c_str() + eq + 1, nullptr, 10),
                             std::atof(arg.c_str() + colon + 1)});
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--engine") opts.on = true;
    else if (a == "--engine-break-int-setter") opts.breakIntSetter = true;
    else if (a == "--engine-manager-at") return opts.managerAt = std::strtoull(next.c_str(), nullptr, 10), 2;
    else if (a == "--engine-locale") return opts.locale = next, 2;
    else if (a == "--engine-localappdata") return opts.localAppData = next, 2;
    else if (a == "--cvar") return AddVariable(next), 2;
    else if (a == "--cvar-game-sets") return AddGameSet(next), 2;
    else if (a == "--cvar-churn") {
        // N (at most 1296) integer variables q00, q01, ... qzz (base 36, short enough that a thousand
        // fit in one settings value), each changed by the game every frame.
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (int k = 0, n = std::atoi(next.c_str()); k < n && k < 36 * 36; ++k) {
            AddVariable(std::string("q") + digits[k / 36] + digits[k % 36] + "=i:0");
            variables.back().churn = true;
        }
        return 2;
    }
    else if (a == "--cvar-reset" || a == "--cvar-refuse") {
        for (Variable& v : variables)
            if (v.name == Wide(next)) (a == "--cvar-reset" ? v.resetEveryFrame : v.refusesWrites) = true;
        return 2;
    } else return 0;
    return 1;
}

void BeforeModLoad() {
    managerTable[24] = reinterpret_cast<void*>(&FindVariable);
    variableTable[25] = reinterpret_cast<void*>(&GetInt);
    variableTable[26] = reinterpret_cast<void*>(&GetFloat);
    manager.table = managerTable;
    if (!opts.locale.empty()) {
        const char* set = std::setlocale(LC_ALL, opts.locale.c_str());
        game::PrintLine("game: locale %s, decimal point '%s'", set ? set : "(not available)",
                        std::localeconv()->decimal_point);
    }
    if (opts.localAppData == "-") {
        SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    } else if (!opts.localAppData.empty()) {
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring folder = exe;
        folder = folder.substr(0, folder.find_last_of(L"\\/"));
        std::wstring value = opts.localAppData == "+long" ? folder + L"\\" + std::wstring(400, L'x')
                                                          : folder + L"\\" + Wide(opts.localAppData);
        SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
    }
    if (opts.breakIntSetter) {
        // A build whose integer setter begins differently: one byte of its first instruction changed.
        auto* code = reinterpret_cast<uint8_t*>(&EngineSetIntValue);
        DWORD old = 0;
        if (VirtualProtect(code, 4, PAGE_EXECUTE_READWRITE, &old)) {
            code[2] = 0xC5;
            VirtualProtect(code, 4, old, &old);
            FlushInstructionCache(GetCurrentProcess(), code, 4);
        }
    }
}

void PerFrame(unsigned long long call) {
    if (!opts.on) return;
    if (call >= opts.managerAt && !GEngineConsoleManager) {
        EngineCreateManager();
        game::PrintLine("game: console manager made at tick %llu", call);
    }
    for (Variable& v : variables)
        if (v.resetEveryFrame) v.Set(v.initial);
        else if (v.churn) v.Set(static_cast<double>(call % 1000));
    for (GameSet& s : opts.gameSets)
        if (s.frame == call) {
            if (Variable* v = Find(s.name)) v->Set(s.value);
            game::PrintLine("game: tick %llu sets %s to %g", call, Narrow(s.name).c_str(), s.value);
        }
}

void Report() {
    for (const Variable& v : variables)
        game::PrintLine("game: cvar %s %s %g (int writes %d, float writes %d, refused %d, bad arguments %d)",
                        Narrow(v.name).c_str(), v.isFloat ? "float" : "int", v.Value(), v.intWrites, v.floatWrites,
                        v.refused, v.badArguments);
}

const bool registered = game::RegisterModule({"engine", &ParseArg, &BeforeModLoad, nullptr, &PerFrame, &Report});

}  // namespace

extern "C" void EngineCreateManager() {
    // Published whole: the mod reads the pointer on the game thread, as the engine's code does.
    __atomic_store_n(&GEngineConsoleManager, static_cast<void*>(&manager), __ATOMIC_RELEASE);
}

extern "C" void EngineFormatInt(SetRecord* record, const wchar_t* format, int value) {
    _snwprintf(formatted, 63, format, value);
    record->text = formatted;
    record->kind = 1;
}

extern "C" void EngineFormatFloat(SetRecord* record, const wchar_t* format, uint64_t doubleBits) {
    double value;
    std::memcpy(&value, &doubleBits, sizeof value);
    _snwprintf(formatted, 63, format, value);
    record->text = formatted;
    record->kind = 2;
}

extern "C" void EngineApplySet(void* variable, SetRecord* record) {
    auto* v = static_cast<Variable*>(variable);
    (record->kind == 1 ? v->intWrites : v->floatWrites) += 1;
    if (record->flags != 0x0F000000u || record->reserved != nullptr || record->setByWord != 0x0F000000u ||
        record->oneWord != 0x01000000u)
        ++v->badArguments;
    if (v->refusesWrites) {
        ++v->refused;
        return;
    }
    const double parsed = std::wcstod(record->text, nullptr);
    v->Set(v->isFloat ? parsed : std::trunc(parsed));
}
