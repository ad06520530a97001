// The decoder against the GNU disassembler: over the code sections of real x64 binaries, every
// instruction objdump decodes must have the same length here, the same relative-branch target and
// the same RIP-relative target.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hook/decoder.h"
#include "test_support.h"

namespace hw::hook {
namespace {

// One line of objdump output: an instruction at an address, its bytes inside a contiguous run.
struct Listed {
    std::size_t run = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    uint64_t address = 0;
    std::string text;
};

struct ByteRun {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
};

struct Listing {
    std::vector<ByteRun> runs;
    std::vector<Listed> insns;
};

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// "  1234:\t48 8b 05 10 00 00 00 \tmov    0x10(%rip),%rax        # 124b <x>"
bool ParseLine(std::string_view line, uint64_t& address, std::vector<uint8_t>& bytes,
               std::string_view& text) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t addrStart = i;
    address = 0;
    while (i < line.size() && HexDigit(line[i]) >= 0) address = address * 16 + HexDigit(line[i++]);
    if (i == addrStart || i + 1 >= line.size() || line[i] != ':' || line[i + 1] != '\t') return false;
    i += 2;
    bytes.clear();
    while (i + 1 < line.size() && HexDigit(line[i]) >= 0 && HexDigit(line[i + 1]) >= 0) {
        bytes.push_back(static_cast<uint8_t>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
        i += 2;
        if (i < line.size() && line[i] == ' ') ++i;
    }
    if (bytes.empty()) return false;
    // An instruction's bytes are followed by a second tab and its text; a data object's dump (bytes,
    // then its ASCII after spaces) has no second tab and is no instruction.
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '\t') return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    text = line.substr(i);
    return true;
}

TEST(DecoderOracleListing, OnlyInstructionLinesAreRead) {
    struct Case {
        const char* line;
        bool instruction;
        std::size_t bytes;
    } cases[] = {
        {"  1234:\t48 8b 05 10 00 00 00 \tmov    0x10(%rip),%rax        # 124b <x>", true, 7},
        {"  1234:\tc3                   \tret", true, 1},
        {"  4a60:\t48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 00 00 00 00  Hello, world....", false, 0},
        {"  4a60:\t01 00 00 00                                      ....", false, 0},
        {"0000000000001234 <main>:", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
        std::string_view text;
        EXPECT_EQ(ParseLine(c.line, address, bytes, text), c.instruction) << c.line;
        if (c.instruction) {
            EXPECT_EQ(bytes.size(), c.bytes) << c.line;
        }
    }
}

// Runs objdump on the file and collects its instructions; bytes of consecutive lines form a run.
bool Disassemble(const std::string& args, Listing& out, std::string& error) {
    // The arguments come from this file only (fixed paths, a scratch file).
    const std::string cmd = "objdump -w --insn-width=16 " + args + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        error = "cannot run objdump";
        return false;
    }
    std::vector<uint8_t> bytes;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string_view line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        uint64_t address = 0;
        std::string_view text;
        if (!ParseLine(line, address, bytes, text)) continue;
        if (out.runs.empty() || out.runs.back().start + out.runs.back().bytes.size() != address) {
            out.runs.push_back(ByteRun{address, {}});
        }
        ByteRun& run = out.runs.back();
        out.insns.push_back(
            Listed{out.runs.size() - 1, run.bytes.size(), bytes.size(), address, std::string(text)});
        run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.end());
    }
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "objdump failed: " + cmd;
        return false;
    }
    return true;
}

// Words objdump prints for prefixes; a line made of these alone is a prefix it did not attach.
bool IsPrefixWord(std::string_view word) {
    static const std::set<std::string_view> kWords = {
        "cs",     "ds",      "es",       "ss",       "fs",    "gs",     "data16",
        "addr32", "lock",    "rep",      "repz",     "repnz", "repe",   "repne",
        "bnd",    "notrack", "xacquire", "xrelease", "{vex}", "{vex3}", "{evex}"};
    return kWords.count(word) != 0 || word.substr(0, 3) == "rex";
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool ParseHex(std::string_view s, uint64_t& value) {
    if (s.substr(0, 2) == "0x") s.remove_prefix(2);
    if (s.empty()) return false;
    value = 0;
    for (char ch : s) {
        const int d = HexDigit(ch);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

struct Verdict {
    bool compare = false;         // objdump decoded a whole instruction here
    bool relativeBranch = false;  // a direct jmp / jcc / call / loop / xbegin
    bool hasBranchTarget = false;
    uint64_t branchTarget = 0;
    bool ripRelative = false;
    bool hasRipTarget = false;
    uint64_t ripTarget = 0;
};

Verdict Judge(std::string_view text) {
    Verdict v;
    if (text.find("(bad)") != std::string_view::npos || text.substr(0, 5) == ".byte") return v;
    const std::vector<std::string_view> words = Words(text);
    std::size_t m = 0;
    while (m < words.size() && IsPrefixWord(words[m])) ++m;
    if (m == words.size()) return v;  // only prefixes: objdump left them standing alone
    v.compare = true;

    const std::string_view mnemonic = words[m];
    const std::string_view operand = m + 1 < words.size() ? words[m + 1] : std::string_view{};
    const bool direct = !operand.empty() && operand[0] != '*' && operand[0] != '%';
    if (direct && (mnemonic[0] == 'j' || mnemonic.substr(0, 4) == "call" || mnemonic.substr(0, 4) == "loop" ||
                   mnemonic.substr(0, 6) == "xbegin")) {
        v.relativeBranch = true;
        v.hasBranchTarget = ParseHex(operand, v.branchTarget);
    }
    if (text.find("(%rip)") != std::string_view::npos || text.find("(%eip)") != std::string_view::npos) {
        v.ripRelative = true;
        const std::size_t hash = text.find("# ");
        if (hash != std::string_view::npos) {
            const std::vector<std::string_view> after = Words(text.substr(hash + 2));
            v.hasRipTarget = !after.empty() && ParseHex(after[0], v.ripTarget);
        }
    }
    return v;
}

std::string HexBytes(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

struct Tally {
    std::size_t compared = 0;
    std::size_t skipped = 0;
    std::size_t branches = 0;
    std::size_t ripOperands = 0;
    std::size_t processorDiffers = 0;
    std::vector<std::string> disagreements;
};

// Where objdump and the processor part ways, the processor is followed; these cases are counted
// apart instead of as disagreements:
//  - 66, F2, F3, F0 or REX before VEX / EVEX / XOP: objdump ignores the prefix, the processor raises #UD;
//  - a prefixed FWAIT (9B) before an x87 opcode: objdump prints both as one instruction, but FWAIT is
//    an instruction of its own.
bool ProcessorDiffers(const uint8_t* at, std::size_t length) {
    std::size_t i = 0;
    bool vexBreaking = false;
    for (; i < length; ++i) {
        const uint8_t b = at[i];
        const bool rex = (b & 0xF0) == 0x40;
        if (b == 0x66 || b == 0xF2 || b == 0xF3 || b == 0xF0 || rex) {
            vexBreaking = true;
        } else if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65 && b != 0x67) {
            break;
        }
    }
    if (i >= length) return false;
    if (at[i] == 0x9B && i + 1 < length) return true;
    const bool vexFamily = at[i] == 0xC4 || at[i] == 0xC5 || at[i] == 0x62 ||
                           (at[i] == 0x8F && i + 1 < length && (at[i + 1] & 0x1F) >= 8);
    return vexBreaking && vexFamily;
}

// Decodes the bytes of one objdump line (with the bytes after it in the run) and records any
// difference.
void Compare(const Listing& listing, const Listed& l, Tally& tally) {
    const Verdict v = Judge(l.text);
    if (!v.compare) {
        ++tally.skipped;
        return;
    }
    const ByteRun& run = listing.runs[l.run];
    const uint8_t* at = run.bytes.data() + l.offset;
    if (ProcessorDiffers(at, l.length)) {
        ++tally.processorDiffers;
        return;
    }
    ++tally.compared;
    const Instruction insn = DecodeInstruction(at, run.bytes.size() - l.offset);
    tally.branches += v.hasBranchTarget ? 1 : 0;
    tally.ripOperands += v.hasRipTarget ? 1 : 0;
    std::string why;
    if (!insn.valid) {
        why = "undecodable here";
    } else if (insn.length != l.length) {
        why = "length " + std::to_string(insn.length) + " here";
    } else if (v.relativeBranch != (insn.branch != BranchKind::None)) {
        why = v.relativeBranch ? "relative branch not seen" : "relative branch seen wrongly";
    } else if (v.hasBranchTarget && RelativeTarget(insn, at, l.address) != v.branchTarget) {
        why = "branch target differs";
    } else if (v.ripRelative != insn.ripRelative) {
        why = v.ripRelative ? "RIP-relative operand not seen" : "RIP-relative seen wrongly";
    } else if (v.hasRipTarget && RelativeTarget(insn, at, l.address) != v.ripTarget) {
        why = "RIP-relative target differs";
    }
    if (!why.empty()) {
        char head[64];
        std::snprintf(head, sizeof head, "%" PRIx64 ": ", l.address);
        tally.disagreements.push_back(head + HexBytes(at, l.length) + "| " + l.text + " | " + why);
    }
}

void Report(const char* name, const Tally& tally) {
    std::printf(
        "[ oracle   ] %s: %zu instructions compared (%zu branch targets, %zu RIP-relative "
        "targets), %zu objdump lines skipped ((bad), .byte, lone prefixes), %zu where "
        "the processor differs from objdump, %zu disagreements\n",
        name, tally.compared, tally.branches, tally.ripOperands, tally.skipped, tally.processorDiffers,
        tally.disagreements.size());
    constexpr std::size_t kShown = 200;
    for (std::size_t i = 0; i < tally.disagreements.size() && i < kShown; ++i) {
        std::printf("    %s\n", tally.disagreements[i].c_str());
    }
    if (tally.disagreements.size() > kShown) {
        std::printf("    ... and %zu more\n", tally.disagreements.size() - kShown);
    }
}

bool HaveObjdump() {
    return std::system("objdump --version >/dev/null 2>&1") == 0;
}

struct OracleCase {
    const char* name;
    const char* path;
};

void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

// Each proper prefix of a real instruction, in a heap block of exactly its size, is cut short: the
// decoder says so and (under AddressSanitizer) reads nothing past it.
std::size_t CheckTruncations(const Listing& listing, std::size_t limit, std::vector<std::string>& faults) {
    std::size_t checked = 0;
    for (const Listed& l : listing.insns) {
        if (checked == limit) break;
        const ByteRun& run = listing.runs[l.run];
        const uint8_t* at = run.bytes.data() + l.offset;
        if (!Judge(l.text).compare || ProcessorDiffers(at, l.length)) continue;
        ++checked;
        for (std::size_t n = 0; n <= l.length; ++n) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
            std::memcpy(exact.get(), at, n);
            const Instruction insn = DecodeInstruction(exact.get(), n);
            if (insn.valid != (n == l.length)) {
                faults.push_back(HexBytes(at, n) + "(" + std::to_string(n) + " of " +
                                 std::to_string(l.length) + " bytes) | " + l.text);
            }
        }
    }
    return checked;
}

class DecoderOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(DecoderOracle, BoundariesAndTargetsAgreeWithObjdump) {
    const OracleCase& param = GetParam();
    if (access(param.path, R_OK) != 0) GTEST_SKIP() << param.path << " is not installed";
    if (!HaveObjdump()) GTEST_SKIP() << "no objdump";

    Listing listing;
    std::string error;
    ASSERT_TRUE(Disassemble("-d '" + std::string(param.path) + "'", listing, error)) << error;
    Tally tally;
    for (const Listed& l : listing.insns) Compare(listing, l, tally);
    Report(param.name, tally);
    EXPECT_GT(tally.compared, 10000u) << "objdump gave too little to compare";
    EXPECT_EQ(tally.disagreements.size(), 0u);

    std::vector<std::string> faults;
    const std::size_t truncated = CheckTruncations(listing, 20000, faults);
    std::printf("[ oracle   ] %s: every truncation of the first %zu instructions rejected: %s\n", param.name,
                truncated, faults.empty() ? "yes" : "NO");
    for (std::size_t i = 0; i < faults.size() && i < 50; ++i) std::printf("    %s\n", faults[i].c_str());
    EXPECT_TRUE(faults.empty());
}

// Wine's x64 PE DLLs and the system's own ELF libraries, each disassembled whole.
constexpr OracleCase kBinaries[] = {
    {"user32", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/user32.dll"},
    {"ntdll", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntdll.dll"},
    {"kernelbase", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll"},
    {"setupapi", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/setupapi.dll"},
    {"win32u", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/win32u.dll"},
    {"libc", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
    {"libstdcxx", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"},
};

INSTANTIATE_TEST_SUITE_P(RealBinaries, DecoderOracle, testing::ValuesIn(kBinaries),
                         [](const testing::TestParamInfo<OracleCase>& param) {
                             return std::string(param.param.name);
                         });

// Every opcode of every map, under several prefixes and every kind of ModRM addressing, each in its
// own slot: the candidate, filler for its displacement and immediate (3D: cmp eax, imm32, so few
// lines), zeros that objdump skips, and one int3 that absorbs an odd zero left over, so that the next
// slot starts on an instruction boundary whatever happened before it.
class OpcodeSweep {
  public:
    static constexpr std::size_t kSlot = 48;

    void Add(std::initializer_list<std::vector<uint8_t>> parts) {
        const std::size_t start = bytes_.size();
        for (const std::vector<uint8_t>& part : parts) bytes_.insert(bytes_.end(), part.begin(), part.end());
        bytes_.insert(bytes_.end(), 12, 0x3D);
        bytes_.resize(start + kSlot - 1, 0);
        bytes_.push_back(0xCC);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Addressing forms; the reg field matters only to the one-byte groups (/0, /1 and /7 differ there).
std::vector<std::vector<uint8_t>> ModRmForms(bool groupRegs) {
    std::vector<std::vector<uint8_t>> forms;
    for (uint8_t reg : {0, 1, 2, 7}) {
        if (!groupRegs && reg != 2) continue;
        const uint8_t r = static_cast<uint8_t>(reg << 3);
        forms.push_back({static_cast<uint8_t>(0x05 | r)});        // [rip + disp32]
        forms.push_back({static_cast<uint8_t>(0x04 | r), 0x25});  // [disp32] through SIB
        forms.push_back({static_cast<uint8_t>(0x45 | r)});        // [rbp + disp8]
        forms.push_back({static_cast<uint8_t>(0x84 | r), 0x24});  // [rsp + disp32] through SIB
        forms.push_back({static_cast<uint8_t>(0xC0 | r)});        // register
    }
    return forms;
}

TEST(DecoderOracle, EveryOpcodeAgreesWithObjdump) {
    if (!HaveObjdump()) GTEST_SKIP() << "no objdump";
    OpcodeSweep sweep;
    const std::vector<std::vector<uint8_t>> prefixSets = {{},     {0x66}, {0x67},      {0xF3},
                                                          {0xF2}, {0x48}, {0x66, 0x48}};
    const std::vector<std::vector<uint8_t>> legacyMaps = {{}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}};
    for (std::size_t map = 0; map < legacyMaps.size(); ++map) {
        for (const std::vector<uint8_t>& form : ModRmForms(map == 0)) {
            for (const std::vector<uint8_t>& prefixes : prefixSets) {
                for (int op = 0; op < 256; ++op) {
                    sweep.Add({prefixes, legacyMaps[map], {static_cast<uint8_t>(op)}, form});
                }
            }
        }
    }
    // VEX, EVEX and XOP: the prefix bytes name the map (and pp, L, W, which do not change lengths).
    const std::vector<std::vector<uint8_t>> vexPrefixes = {
        {0xC5, 0xF8},
        {0xC5, 0xF9},
        {0xC5, 0xFD},
        {0xC5, 0xFB},  // 2-byte VEX, map 0F
        {0xC4, 0xE1, 0x79},
        {0xC4, 0xE2, 0x79},
        {0xC4, 0xE3, 0x79},  // 3-byte VEX, 66, maps 1-3
        {0xC4, 0xE2, 0xF9},
        {0xC4, 0xE3, 0xFD},
        {0xC4, 0xE1, 0x7A},  // W1, L1, F3
        {0x62, 0xF1, 0x7D, 0x48},
        {0x62, 0xF2, 0xFD, 0x48},  // EVEX 66 maps 1, 2
        {0x62, 0xF3, 0x7D, 0x08},
        {0x62, 0xF5, 0x7C, 0x48},  // EVEX maps 3, 5
        {0x62, 0xF6, 0x7D, 0x28},
        {0x62, 0xF1, 0x7C, 0x48},  // EVEX map 6, map 1 no pp
        {0x8F, 0xE8, 0x78},
        {0x8F, 0xE9, 0x78},
        {0x8F, 0xEA, 0x78},  // XOP maps 8, 9, 0A
    };
    for (const std::vector<uint8_t>& form : ModRmForms(false)) {
        for (const std::vector<uint8_t>& vex : vexPrefixes) {
            for (int op = 0; op < 256; ++op) sweep.Add({vex, {static_cast<uint8_t>(op)}, form});
        }
    }

    test::ScratchDir dir;
    dir.Write("sweep.bin", std::string(sweep.bytes().begin(), sweep.bytes().end()));
    Listing listing;
    std::string error;
    ASSERT_TRUE(Disassemble("-D -b binary -m i386:x86-64 '" + (dir.path() / "sweep.bin").string() + "'",
                            listing, error))
        << error;

    // Only the first instruction of each slot is the candidate; what follows is filler.
    Tally tally;
    std::size_t slotsListed = 0;
    std::size_t objdumpRejectedDecodedHere = 0;
    for (const Listed& l : listing.insns) {
        if (l.address % OpcodeSweep::kSlot != 0) continue;
        ++slotsListed;
        const std::size_t before = tally.skipped;
        Compare(listing, l, tally);
        if (tally.skipped != before) {
            const ByteRun& run = listing.runs[l.run];
            const uint8_t* at = run.bytes.data() + l.offset;
            if (DecodeInstruction(at, run.bytes.size() - l.offset).valid) {
                ++objdumpRejectedDecodedHere;
                if (std::getenv("HW_ORACLE_VERBOSE") != nullptr) {
                    std::printf("    decoded here: %s| %s\n", HexBytes(at, 12).c_str(), l.text.c_str());
                }
            }
        }
    }
    Report("opcode sweep", tally);
    std::printf(
        "[ oracle   ] opcode sweep: %zu slots, %zu listed at their start; %zu that objdump "
        "skipped decode here\n",
        sweep.bytes().size() / OpcodeSweep::kSlot, slotsListed, objdumpRejectedDecodedHere);
    EXPECT_EQ(slotsListed, sweep.bytes().size() / OpcodeSweep::kSlot);
    EXPECT_EQ(tally.disagreements.size(), 0u);
}

}  // namespace
}  // namespace hw::hook
