/*
 * Turns a fixed table of system function names into address ranges by passing each name to the
 * caller's lookup. A module that is not loaded or a name that does not resolve adds no range, so
 * the result can be shorter than the table, or empty.
 */
#include "sampler/wait_ranges.h"

namespace hw {

const WaitFunctionRow kWaitFunctionTable[2] = {
    {u"ntdll.dll",
     {"ZwWaitForSingleObject", "ZwWaitForMultipleObjects", "ZwWaitForAlertByThreadId", "ZwDelayExecution",
      "ZwRemoveIoCompletion", "ZwRemoveIoCompletionEx", "NtWaitForWorkViaWorkerFactory",
      "ZwWaitForKeyedEvent", "ZwSignalAndWaitForSingleObject", "ZwYieldExecution", nullptr}},
    {u"win32u.dll",
     {"NtGdiDdDDIWaitForSynchronizationObjectFromCpu", "NtUserMsgWaitForMultipleObjectsEx",
      "NtUserGetMessage", "NtGdiDdDDIWaitForVerticalBlankEvent", "NtGdiDdDDIWaitForVerticalBlankEvent2",
      nullptr}},
};

std::vector<WaitRange> BuildWaitRanges(const ExportLookup& lookup) {
    std::vector<WaitRange> ranges;
    for (const WaitFunctionRow& row : kWaitFunctionTable) {
        void* module = lookup.loadedModule(row.module);
        if (!module) continue;
        for (const char* const* name = row.functions; *name && **name; ++name) {
            uint64_t address = lookup.exportAddress(module, *name);
            // An export at 0x1000 gives [0x1000, 0x1020), so 0x101F is inside and 0x1020 is not.
            if (address) ranges.push_back({address, address + 32});
        }
    }
    return ranges;
}

}  // namespace hw
