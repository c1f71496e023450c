// A simulated machine under the driver cores: physical memory below 4 GiB
// (low memory with the firmware segments, an allocation arena, reserved
// windows), a page allocator with fault injection, user memory made of
// registered ranges with partial faults, a settable effective group id and
// a firmware that tests or stand-ins plug in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include "drvplat.h"
}

namespace drvtest {

class FakeKernel {
public:
    static constexpr uint64_t kArenaBase = 0x10000000ull;
    static constexpr uint64_t kArenaEnd = 0xF0000000ull;
    static constexpr uint32_t kLowMemSize = 0x100000;

    FakeKernel();
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    const drv_platform_ops* Ops() const { return &m_ops; }
    // Back to the settings of a new machine, for reuse between fuzz inputs;
    // memory contents stay, nothing may be held.
    void Reset();

    // Physical memory.
    uint8_t* LowMem() { return m_low.data(); }
    // Pointer to len bytes of physical memory at phys, or null when not all present.
    uint8_t* Phys(uint64_t phys, uint64_t len);
    // A reserved window (not part of the arena) that map_phys can reach.
    void AddWindow(uint64_t phys, uint32_t size);

    // Allocation: every alloc_contig, alloc_exec, alloc_small and map_phys
    // counts as one attempt; attempt number n (1-based) fails when set.
    void FailAttempt(int n) { m_failAttempt = n; }
    // Contiguous allocations above this size fail (0: no limit).
    void FailContigAbove(uint32_t size) { m_failAbove = size; }
    int Attempts() const { return m_attempts; }
    // Blocks, exec copies, records and mappings still held.
    int Outstanding() const;
    int ContigAllocations() const { return m_contigCount; }

    // User memory.
    void AddUserRange(const void* p, size_t len);
    void ClearUserRanges() { m_user.clear(); }
    static uint64_t U(const void* p) { return (uint64_t)(uintptr_t)p; }

    // User memory of another process instead of the ranges: all or nothing per copy.
    std::function<bool(uint64_t addr, void* p, uint32_t n)> userRead;
    std::function<bool(uint64_t addr, const void* p, uint32_t n)> userWrite;

    void SetEgid(uint32_t gid) { m_egid = gid; }
    void SetApicBase(uint64_t v) { m_apicBase = v; }
    int RaiseCount() const { return m_raises; }
    bool Raised() const { return m_raised; }
    bool LockHeld() const { return m_lockHeld; }
    // Times the core let other tasks run, and how many of them under its lock.
    int Yields() const { return m_yields; }
    int YieldsUnderLock() const { return m_yieldsHeld; }

    // Firmware: the entry-point call (entry = the executable copy) and the ACPI way.
    std::function<void(void* entry, uint64_t rax, uint64_t rbx, uint64_t rcx)> onFwCall;
    std::function<int(uint64_t ctrl, uint64_t in, uint64_t out)> onAcpiCall;
    int acpiExists = 0;
    bool acpiBound = false;
    bool reservation = false;
    drv_phys_window reservationWindow{0, 0};

private:
    struct Block {
        uint8_t* data;
        uint32_t size;
    };
    bool Attempt();
    uint64_t FindGap(uint64_t size) const;
    static uint32_t UserBytes(const std::vector<std::pair<uintptr_t, size_t>>& r, uint64_t addr, uint32_t n);

    static void* MapPhys(void* ctx, drv_u64 phys, drv_u32 size);
    static void UnmapPhys(void* ctx, void* virt, drv_u32 size);
    static void* AllocContig(void* ctx, drv_u32 size, drv_u64* phys);
    static void FreeContig(void* ctx, void* virt, drv_u32 size);
    static void* AllocExec(void* ctx, drv_u32 size);
    static int WriteExec(void* ctx, void* exec, const void* src, drv_u32 n);
    static void FreeExec(void* ctx, void* virt, drv_u32 size);
    static void* AllocSmall(void* ctx, drv_u32 size);
    static void FreeSmall(void* ctx, void* p);
    static drv_u32 CopyFromUser(void* ctx, void* dst, drv_u64 src, drv_u32 n);
    static drv_u32 CopyToUser(void* ctx, drv_u64 dst, const void* src, drv_u32 n);
    static drv_u32 Egid(void* ctx);
    static void FwCall(void* ctx, void* entry, drv_u64 rax, drv_u64 rbx, drv_u64 rcx);
    static int AcpiExists(void* ctx);
    static int AcpiCall(void* ctx, drv_u64 ctrl, drv_u64 in, drv_u64 out);
    static const drv_phys_window* AcpiReservation(void* ctx);
    static drv_u64 ReadApicBase(void* ctx);
    static unsigned long RaiseTpr(void* ctx);
    static void RestoreTpr(void* ctx, unsigned long saved);
    static void Lock(void* ctx);
    static void Unlock(void* ctx);
    static void Yield(void* ctx);

    drv_platform_ops m_ops;
    std::vector<uint8_t> m_low;
    std::map<uint64_t, Block> m_blocks;           // arena blocks by physical address
    std::map<uint8_t*, uint64_t> m_blockByVirt;   // virtual -> physical
    std::map<uint64_t, std::vector<uint8_t>> m_windows;
    std::map<void*, uint32_t> m_exec;
    std::map<void*, int> m_small;
    std::multimap<void*, uint32_t> m_maps;
    std::vector<std::pair<uintptr_t, size_t>> m_user;
    int m_failAttempt = 0;
    uint32_t m_failAbove = 0;
    int m_attempts = 0;
    int m_contigCount = 0;
    uint32_t m_egid = 0;
    uint64_t m_apicBase = 0xFEE00000ull | (1u << 11);
    int m_raises = 0;
    bool m_raised = false;
    bool m_lockHeld = false;
    int m_yields = 0;
    int m_yieldsHeld = 0;
    std::mutex m_lock;
    std::mutex m_state;
};

// Views of what the firmware receives: descriptor lists and cluster maps.
struct Extent {
    uint64_t phys;
    uint64_t len;
};
// Entries of a descriptor list (width 4 or 8) up to the end token.
std::vector<Extent> ReadDescriptorList(const uint8_t* p, int width, size_t room);
// Bytes behind a list of extents, in order.
std::vector<uint8_t> GatherExtents(FakeKernel& k, const std::vector<Extent>& list);
void ScatterExtents(FakeKernel& k, const std::vector<Extent>& list, const uint8_t* data, size_t len);

}  // namespace drvtest
