#pragma once

#include <cstddef>

namespace rtl {

/// On these machines the first touch of a fresh page is the dearest part of building a large
/// decoded tree: the time goes to the kernel and the host, not to the work. The functions here
/// have a helper thread pay for fresh pages on the other core while this one works. The helper
/// starts on the first request and stays for the rest of the process; when it cannot start,
/// every request is simply declined and the caller touches its own pages, as it would anyway.

/// Length of a huge page, the unit of the chunks and steps below.
inline constexpr std::size_t HugePageLength = std::size_t{ 2 } << 20;

/// Maps Length bytes starting on a huge-page boundary, advised to use huge pages: a block that
/// starts anywhere else gets huge pages only for its aligned middle and takes the rest in 4 KiB
/// pages, each with a fault of its own. Only a ragged tail past the last whole huge page stays in
/// small pages; rounding it up would cost resident memory. Reserve maps address space without
/// setting memory aside for it, for ranges mostly never touched. Null on failure.
char* MapHugePages(std::size_t Length, bool Reserve = false) noexcept;

/// A chunk of one huge page for the small-block pool, aligned to it, or null when no memory can
/// be had. Chunks are carved from large reservations of address space, so that taking one makes
/// no system call: a mapping call would wait for the helper while it faults pages in. The chunk
/// comes faulted in already when the helper has one ready. From the first call with AskForNext
/// on, the helper keeps two chunks ready, so that a caller that keeps asking finds them faulted
/// in while it fills the last; two chunks at most wait unused.
char* TakeChunk(bool AskForNext) noexcept;

/// Has the helper fault the pages of the mapping [Block, Block + Length) in, the last first and
/// without changing what they hold, while the caller fills it from its start: each side pays for
/// about half. Call StopPrefault before the mapping goes away.
void PrefaultInBackground(void* Block, std::size_t Length) noexcept;

/// Returns once the helper no longer works on the mapping at Block, and drops its request.
void StopPrefault(void* Block) noexcept;

} // namespace rtl
