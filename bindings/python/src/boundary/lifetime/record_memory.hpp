// The memory of the engine's records: the interpreter's allocator, with the smallest blocks kept.
//
// Records are made and released only with the thread attached, so the interpreter's allocator
// serves them (record_memory.cpp defines the engine's `allocate` and `deallocate` of
// engine/alloc.hpp), and its tracing and failure hooks see them. Tokens, scopes and the arrays of
// one subject come and go with every name and proof; their blocks, the smallest size the allocator
// hands out, are kept for reuse. The interpreter's allocator keeps small blocks too, but a kept
// block is cheaper still: without them `name(v)` takes 20 % more instructions, `prove(n)` 15 %
// and a names scope of 64 values 27 % (bench/bench.py --instructions, CPython 3.11). A kept block
// stays allocated as far as the interpreter's memory tools can tell: tracemalloc shows it under
// the traceback of its first allocation, whatever reuses it later.
#pragma once

namespace tarv::boundary::record_memory {

// Frees every kept block. Always safe: nothing alive refers to a kept block.
void give_back_kept() noexcept;

// Forgets every kept block without freeing it, once the interpreter whose memory it was has ended.
void forget_kept() noexcept;

}  // namespace tarv::boundary::record_memory
