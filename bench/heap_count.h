#pragma once
// Heap allocations made so far by the whole Windows benchmark program: heap_count_win.cpp replaces
// the global operator new to count them.
namespace hwbench {

long HeapAllocations();

}  // namespace hwbench
