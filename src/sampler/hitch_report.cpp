/*
 * Turns the stacks sampled during a long frame into the text of its report. FormatHitchReport
 * writes the heading and the verdict line, then ThreadSection and OtherThreadsSection count
 * functions and append their lists. Counting works on function keys, the start of the function
 * around each address where one is known, so that different call sites in one function add up.
 * KeyCache holds those keys for one report and Counter tallies them. ResolveSymbol with
 * FormatSymbol turns an address into text, for the verdict code as well.
 */
#include "sampler/hitch_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <utility>

#include "core/log.h"
#include "core/log_texts.h"
#include "platform/module_cache.h"
#include "platform/text.h"
#include "sampler/hitch_verdict.h"

namespace hw {
namespace {

constexpr int kSelfListLength = 6;
constexpr int kTrackedInclusiveLength = 14;
constexpr int kOtherInclusiveLength = 10;
constexpr int kBusiestThreads = 5;
// Both the size of the groupKeys array and the cap in StackGroupHash, so two stacks fall into one
// group when their top six functions agree, whatever lies deeper.
constexpr int kGroupKeys = 6;

// An open-addressing map from non-zero 64-bit keys (function keys, hashes) to values.
class FlatMap {
  public:
    // Finds the key's slot, making it (value 0) if it is new; added says which.
    uint64_t& At(uint64_t key, bool& added) {
        // Growth comes first because Slot needs a non-empty table and at least one free slot to
        // end its probe. The first call makes 256 slots; the table doubles when a call arrives
        // with 128 keys in it, as (128 + 1) * 2 is over 256.
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Slot(key);
        added = slots_[i].key == 0;
        if (added) {
            slots_[i] = {key, 0};
            ++used_;
        }
        // The reference points into slots_, so it holds only until the next At, which may grow the
        // table.
        return slots_[i].value;
    }

  private:
    struct Entry {
        uint64_t key;
        uint64_t value;
    };
    std::size_t Slot(uint64_t key) const {
        // The slot count stays a power of two (256, then doubled), which lets the mask stand in
        // for a remainder and wraps the linear probe round to slot 0.
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    void Grow() {
        std::vector<Entry> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : old.size() * 2, Entry{0, 0});
        for (const Entry& e : old)
            if (e.key != 0) slots_[Slot(e.key)] = e;
    }
    std::vector<Entry> slots_;
    std::size_t used_ = 0;
};

// Function keys of one report, remembered in a small direct-mapped table: the samples of a hitch
// repeat the same return addresses again and again. Captured addresses are never 0 (the walk stops
// at an instruction pointer of 0x10000 or below), so 0 marks a free slot.
class KeyCache {
  public:
    explicit KeyCache(const SymbolSource& symbols) : symbols_(symbols), memo_(kSlots, Entry{0, 0}) {}
    // A colliding address simply overwrites the slot, so a miss costs another look-up but does not
    // give a wrong key.
    uint64_t Key(uint64_t address) {
        Entry& e = memo_[static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits))];
        // Address 0 takes the look-up each time: it would match a free slot and return that slot's
        // 0 without asking the symbol source.
        if (e.address != address || address == 0) e = {address, FunctionKey(symbols_, address)};
        return e.key;
    }

  private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Entry {
        uint64_t address;
        uint64_t key;
    };
    const SymbolSource& symbols_;
    std::vector<Entry> memo_;
};

// Counts per key, kept in order of first appearance so that equal counts list in a stable order.
class Counter {
  public:
    // True when the key is new.
    bool Add(uint64_t key) {
        if (key == 0) key = kZeroKey;  // 0 marks a free slot in the index
        bool added = false;
        uint64_t& index = index_.At(key, added);
        // The index holds the entry's position in entries_, so a new key gets the position that
        // push_back fills next. kZeroKey is turned back into 0 for the lists.
        if (added) {
            index = entries_.size();
            entries_.push_back({key == kZeroKey ? 0 : key, 0});
        }
        entries_[static_cast<std::size_t>(index)].second += 1;
        return added;
    }
    // The first entry (in order of appearance) with the highest count: its index and count.
    std::pair<std::size_t, int> TopWithIndex() const {
        // With no entries this stays {0, 0}, so callers must test the count before using the
        // index.
        std::pair<std::size_t, int> best{0, 0};
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].second > best.second) best = {i, entries_[i].second};
        return best;
    }
    // Highest counts first, at most n entries.
    std::vector<std::pair<uint64_t, int>> Top(int n) const {
        // Sorting a copy leaves entries_ in order of appearance, which later Add calls and the
        // index from TopWithIndex rely on.
        std::vector<std::pair<uint64_t, int>> sorted = entries_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (sorted.size() > static_cast<std::size_t>(n)) sorted.resize(static_cast<std::size_t>(n));
        return sorted;
    }

  private:
    static constexpr uint64_t kZeroKey = ~uint64_t{0};
    FlatMap index_;
    std::vector<std::pair<uint64_t, int>> entries_;
};

// Each function of the stack once, however often it recurs.
template <int Capacity>
void CountInclusive(Counter& inclusive, const StackSampleOf<Capacity>& sample, KeyCache& keys) {
    // The distinct functions of this sample. A stack A, B, A adds one to A and one to B, so an
    // inclusive count does not exceed the number of samples, even with recursion.
    uint64_t seen[Capacity];
    int seenCount = 0;
    for (int i = 0; i < sample.depth && i < Capacity; ++i) {
        uint64_t key = keys.Key(sample.addresses[static_cast<std::size_t>(i)]);
        if (std::find(seen, seen + seenCount, key) != seen + seenCount) continue;
        seen[seenCount++] = key;
        inclusive.Add(key);
    }
}

void Append(std::string& out, const char* format, ...) HW_PRINTF(2, 3);
void Append(std::string& out, const char* format, ...) {
    char piece[kMessageBufferSize];
    std::va_list args;
    va_start(args, format);
    int n = FormatBoundedV(piece, sizeof piece, format, args);
    va_end(args);
    if (n >= 0) out.append(piece);
}

bool InWaitRange(uint64_t address, const std::vector<WaitRange>* ranges) {
    if (!ranges) return false;
    for (const WaitRange& r : *ranges)
        if (address >= r.start && address < r.end) return true;
    return false;
}

std::string ThreadSection(const TrackedThread& thread, const SymbolSource& symbols, KeyCache& keys,
                          const std::vector<WaitRange>* waitRanges) {
    // Leaving here also keeps the percentages below from dividing by zero.
    if (thread.sampleCount <= 0) return {};
    Counter self;
    Counter inclusive;
    const int count = std::min<int>(thread.sampleCount, static_cast<int>(thread.samples.size()));
    for (int i = 0; i < count; ++i) {
        const StackSample& s = thread.samples[static_cast<std::size_t>(i)];
        // An empty stack has no top frame to count but still belongs to the total: 3 hits among 10
        // samples, one of them empty, show as 30%.
        if (s.depth == 0) continue;
        self.Add(keys.Key(s.addresses[0]));
        CountInclusive(inclusive, s, keys);
    }
    std::string out;
    Append(out, texts::kThreadHeadFormat, thread.label, thread.sampleCount);
    out.append(texts::kSelfList);
    for (const auto& [key, n] : self.Top(kSelfListLength))
        Append(out, texts::kPercentEntryFormat, SymbolizeAddress(symbols, key, InWaitRange(key, waitRanges)).c_str(),
               n * 100 / thread.sampleCount);
    out.append("\n");
    out.append(texts::kInclusiveList);
    // Percentages are cut down to whole numbers (1 of 3 gives 33) and may add up to far more than
    // 100, since one sample counts for every function on its stack.
    for (const auto& [key, n] : inclusive.Top(kTrackedInclusiveLength))
        Append(out, texts::kPercentEntryFormat, SymbolizeAddress(symbols, key, InWaitRange(key, waitRanges)).c_str(),
               n * 100 / thread.sampleCount);
    out.append("\n");
    return out;
}

std::string OtherThreadsSection(const std::vector<OtherThread>& threads, const std::vector<WaitRange>& waitRanges,
                                const SymbolSource& symbols, KeyCache& keys) {
    struct Candidate {
        const OtherThread* thread;
        int busy;
    };
    std::vector<Candidate> candidates;
    for (const OtherThread& t : threads) {
        if (t.sampleCount <= 0) continue;
        int busy = 0;
        for (int i = 0; i < t.sampleCount; ++i)
            if (IsBusySample(t.samples[static_cast<std::size_t>(i)], waitRanges)) ++busy;
        if (busy > 0) candidates.push_back({&t, busy});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.busy > b.busy; });
    if (candidates.size() > static_cast<std::size_t>(kBusiestThreads)) candidates.resize(kBusiestThreads);

    std::string out = texts::kOtherThreadsHeading;
    for (const Candidate& c : candidates) {
        const OtherThread& t = *c.thread;
        Counter inclusive;
        Counter groups;
        std::vector<int> groupFirstSample;  // by group, in order of first appearance
        for (int i = 0; i < t.sampleCount; ++i) {
            const OtherStackSample& s = t.samples[static_cast<std::size_t>(i)];
            if (!IsBusySample(s, waitRanges)) continue;
            CountInclusive(inclusive, s, keys);
            uint64_t groupKeys[kGroupKeys];
            const int n = std::min(s.depth, kGroupKeys);
            for (int k = 0; k < n; ++k) groupKeys[k] = keys.Key(s.addresses[static_cast<std::size_t>(k)]);
            // Hashing function keys instead of raw addresses puts samples at different points of
            // the same functions into one group.
            const uint64_t hash = StackGroupHash(groupKeys, n);
            // groups.Add returns true exactly when it appends an entry, so pushing here and
            // nowhere else keeps groupFirstSample in step with the index that TopWithIndex gives.
            if (groups.Add(hash)) groupFirstSample.push_back(i);
        }
        Append(out, texts::kOtherThreadFormat, t.name.c_str(), c.busy, t.sampleCount);
        for (const auto& [key, n] : inclusive.Top(kOtherInclusiveLength))
            Append(out, texts::kCountEntryFormat, SymbolizeAddress(symbols, key).c_str(), n);
        out.append("\n");
        const auto top = groups.TopWithIndex();
        if (top.second > 0) {
            // The group's first sample speaks for all of them; its deeper frames are printed too,
            // though only the top ones were compared.
            const OtherStackSample& first = t.samples[static_cast<std::size_t>(groupFirstSample[top.first])];
            Append(out, texts::kTypicalStackFormat, top.second, c.busy);
            // Raw addresses, not keys, so the offsets show the point reached in each function,
            // where the list above shows its start.
            for (int k = 0; k < first.depth && k < kOtherStackCapacity; ++k)
                Append(out, " %s",
                       SymbolizeAddress(symbols, first.addresses[static_cast<std::size_t>(k)]).c_str());
            out.append("\n");
        }
    }
    return out;
}

}  // namespace

uint64_t FunctionKey(const SymbolSource& symbols, uint64_t address) {
    uint64_t start = 0;
    if (symbols.functionStart && symbols.functionStart(symbols.context, address, &start)) return start;
    return address;
}

ResolvedSymbol ResolveSymbol(const SymbolSource& symbols, uint64_t address) {
    ResolvedSymbol out;
    uint64_t base = 0;
    std::u16string path;
    // Modules are asked first; the Unix side gets only addresses outside them, and with neither
    // the result keeps its default, RunTime.
    if (!symbols.moduleOf || !symbols.moduleOf(symbols.context, address, &base, &path)) {
        if (symbols.unixCode && symbols.unixCode(symbols.context, address, &out.label, &out.offset))
            out.where = ResolvedSymbol::Where::Unix;
        return out;
    }
    out.where = ResolvedSymbol::Where::Module;
    out.kind = symbols.moduleKind ? symbols.moduleKind(symbols.context, base, path) : ModuleKind::Named;
    out.label = platform::ModuleLabel(path);
    out.offset = address - base;
    // The export look-up takes a 32-bit offset from the base, so an address farther off gets no
    // export name.
    if (symbols.exportName && address - base <= UINT32_MAX) {
        uint64_t start = 0;
        // The unwind start is passed on only if it lies between the module base and the address;
        // otherwise begin holds no usable value and the callback gets null.
        const bool unwind = symbols.functionStart && symbols.functionStart(symbols.context, address, &start) &&
                            start >= base && start <= address;
        const auto begin = static_cast<uint32_t>(start - base);
        if (!symbols.exportName(symbols.context, base, static_cast<uint32_t>(address - base),
                                unwind ? &begin : nullptr, &out.exportName, &out.exportOffset))
            out.exportName.clear();
    }
    return out;
}

std::string FormatSymbol(const ResolvedSymbol& symbol, uint64_t address, bool waiting) {
    char text[kMessageBufferSize];
    const auto offset = static_cast<unsigned long long>(symbol.offset);
    const char* waitMark = waiting ? texts::kWaitingMark : "";
    const char* waitInName = waiting ? texts::kWaitingInName : "";
    if (symbol.where == ResolvedSymbol::Where::RunTime) {
        FormatBounded(text, sizeof text, "0x%llx (%s%s)", static_cast<unsigned long long>(address), texts::kNoModule,
                      waitInName);
    } else if (symbol.where == ResolvedSymbol::Where::Unix) {
        FormatBounded(text, sizeof text, "unix:%s+0x%llx%s", symbol.label.c_str(), offset, waitMark);
    } else if (!symbol.exportName.empty() && symbol.exportOffset != 0) {
        FormatBounded(text, sizeof text, "%s+0x%llx (%s+0x%x%s)", symbol.label.c_str(), offset,
                      symbol.exportName.c_str(), static_cast<unsigned>(symbol.exportOffset), waitInName);
    } else if (!symbol.exportName.empty()) {
        FormatBounded(text, sizeof text, "%s+0x%llx (%s%s)", symbol.label.c_str(), offset,
                      symbol.exportName.c_str(), waitInName);
    } else {
        FormatBounded(text, sizeof text, "%s+0x%llx%s", symbol.label.c_str(), offset, waitMark);
    }
    return text;
}

std::string SymbolizeAddress(const SymbolSource& symbols, uint64_t address, bool waiting) {
    return FormatSymbol(ResolveSymbol(symbols, address), address, waiting);
}

uint64_t HashWords(const uint64_t* words, int count) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a 64-bit offset basis
    for (int i = 0; i < count; ++i) {
        // Takes in a whole word per step where FNV-1a takes a byte, so the result is not the
        // standard hash of the same memory. Order matters, and no words at all give the offset
        // basis.
        hash ^= words[i];
        hash *= 0x100000001b3ull;  // FNV-1a 64-bit prime
    }
    return hash;
}

uint64_t StackGroupHash(const uint64_t* keys, int count) {
    return HashWords(keys, std::min(count, kGroupKeys));
}

std::string FormatThreadSection(const TrackedThread& thread, const SymbolSource& symbols,
                                const std::vector<WaitRange>* waitRanges) {
    KeyCache keys(symbols);
    return ThreadSection(thread, symbols, keys, waitRanges);
}

std::string FormatOtherThreadsSection(const std::vector<OtherThread>& threads,
                                      const std::vector<WaitRange>& waitRanges, const SymbolSource& symbols) {
    KeyCache keys(symbols);
    return OtherThreadsSection(threads, waitRanges, symbols, keys);
}

std::string FormatHitchReport(const SamplerState& state, double frameMs, uint64_t frameNumber,
                              const SymbolSource& symbols) {
    // One cache serves every section, so an address shared between threads is looked up once
    // unless a collision drops it. The two functions above make a cache per call, and the verdict
    // keeps its own memo.
    KeyCache keys(symbols);
    std::string out;
    Append(out, texts::kReportHeadingFormat, frameMs,
           state.thresholds.sampleAfterMs, static_cast<unsigned long long>(frameNumber));
    // The time that sampling could cover: a 180 ms frame with sampling after 50 ms gives 130, and
    // a frame below the threshold gives 0, not a negative span.
    const double sampledMs = std::max(0.0, frameMs - state.thresholds.sampleAfterMs);
    out.append(FormatVerdictLine(SamplerVerdictSources(state, sampledMs), symbols));
    for (const TrackedThread& t : state.tracked) out.append(ThreadSection(t, symbols, keys, &state.waitRanges));
    if (state.waited.record.handle)
        out.append(ThreadSection(state.waited.record, symbols, keys, &state.waitRanges));
    out.append(OtherThreadsSection(state.otherThreads, state.waitRanges, symbols, keys));
    return out;
}

}  // namespace hw
