/*
 * Simulates in user space the machine behind the drivers' operations table and makes chosen
 * operations fail. The constructor fills the table with static functions that find the object
 * again through ctx, while a test sets user ranges, windows and callbacks on the object itself.
 * Phys turns simulated physical addresses into host pointers, so mappings and firmware callbacks
 * work on the same bytes. Every allocation and mapping is recorded: a wrong release aborts, and
 * Outstanding counts what is left. m_state guards these records and is not held during callbacks;
 * m_lock is the lock the driver takes.
 */
#include "FakeKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace drvtest {

namespace {
FakeKernel* Self(void* ctx)
{
    return static_cast<FakeKernel*>(ctx);
}

// Answers bytes, not a page count: 4096 doubled until size fits, so 5000 gives 8192 and 9000 gives
// 16384.
uint32_t PagesFor(uint32_t size)
{
    uint32_t bytes = 4096;
    while (bytes < size)
        bytes <<= 1;
    return bytes;
}
}  // namespace

FakeKernel::FakeKernel() : m_low(kLowMemSize, 0)
{
    std::memset(&m_ops, 0, sizeof(m_ops));
    m_ops.ctx = this;
    m_ops.map_phys = MapPhys;
    m_ops.unmap_phys = UnmapPhys;
    m_ops.alloc_contig = AllocContig;
    m_ops.free_contig = FreeContig;
    m_ops.alloc_exec = AllocExec;
    m_ops.write_exec = WriteExec;
    m_ops.free_exec = FreeExec;
    m_ops.alloc_small = AllocSmall;
    m_ops.free_small = FreeSmall;
    m_ops.copy_from_user = CopyFromUser;
    m_ops.copy_to_user = CopyToUser;
    m_ops.egid = Egid;
    m_ops.fw_call = FwCall;
    m_ops.acpi_exists = AcpiExists;
    m_ops.acpi_call = AcpiCall;
    m_ops.acpi_reservation = AcpiReservation;
    m_ops.read_apic_base = ReadApicBase;
    m_ops.raise_task_priority = RaiseTpr;
    m_ops.restore_task_priority = RestoreTpr;
    m_ops.lock = Lock;
    m_ops.unlock = Unlock;
    m_ops.yield = Yield;
}

// Frees what a driver left behind. Mappings need nothing here because they only point into memory
// owned elsewhere.
FakeKernel::~FakeKernel()
{
    for (auto& b : m_blocks)
        std::free(b.second.data);
    for (auto& e : m_exec)
        std::free(e.first);
    for (auto& s : m_small)
        std::free(s.first);
}

// Clears settings, callbacks and counters between runs. Allocations, mappings, the raised priority
// and the contents of low memory stay, so a leak still shows afterwards.
void FakeKernel::Reset()
{
    std::lock_guard<std::mutex> g(m_state);
    m_user.clear();
    m_windows.clear();
    m_failAttempt = 0;
    m_failAbove = 0;
    m_attempts = 0;
    m_contigCount = 0;
    m_egid = 0;
    // The usual APIC address with the enable bit 11 set.
    m_apicBase = 0xFEE00000ull | (1u << 11);
    m_raises = 0;
    m_yields = 0;
    m_yieldsHeld = 0;
    onFwCall = nullptr;
    onAcpiCall = nullptr;
    userRead = nullptr;
    userWrite = nullptr;
    acpiExists = 0;
    reservation = false;
}

int FakeKernel::Outstanding() const
{
    return (int)(m_blocks.size() + m_exec.size() + m_small.size() + m_maps.size());
}

// Numbers the attempts from 1 across mappings and all kinds of allocation, so one number selects
// the failing step of a whole sequence. Only that attempt fails; 0 selects none. The caller must
// hold m_state.
bool FakeKernel::Attempt()
{
    ++m_attempts;
    return !(m_failAttempt && m_attempts == m_failAttempt);
}

void FakeKernel::AddWindow(uint64_t phys, uint32_t size)
{
    std::lock_guard<std::mutex> g(m_state);
    m_windows[phys].assign(size, 0);
}

// Answers null unless the whole range lies in low memory, one block or one window. Takes m_state,
// so a caller must not hold it. Blocks end at the size asked for: in a block of 5000 bytes, offset
// 6000 is refused although its address range is 8192 long.
uint8_t* FakeKernel::Phys(uint64_t phys, uint64_t len)
{
    std::lock_guard<std::mutex> g(m_state);
    if (phys + len <= kLowMemSize)
        return m_low.data() + phys;
    // upper_bound finds the first block that starts after phys, so the one before it is the only
    // candidate.
    auto it = m_blocks.upper_bound(phys);
    if (it != m_blocks.begin()) {
        --it;
        if (phys >= it->first && phys + len <= it->first + it->second.size)
            return it->second.data + (phys - it->first);
    }
    auto w = m_windows.upper_bound(phys);
    if (w != m_windows.begin()) {
        --w;
        if (phys >= w->first && phys + len <= w->first + w->second.size())
            return w->second.data() + (phys - w->first);
    }
    return nullptr;
}

// Takes the first gap in address order; m_state must be held. A block of 5000 bytes at the base
// occupies 8192, so the next one starts no lower than base + 8192. 0 means that the arena is full.
uint64_t FakeKernel::FindGap(uint64_t size) const
{
    uint64_t at = kArenaBase;
    for (auto& b : m_blocks) {
        if (b.first >= at + size)
            break;
        at = std::max(at, b.first + PagesFor(b.second.size));
    }
    return at + size <= kArenaEnd ? at : 0;
}

void* FakeKernel::MapPhys(void* ctx, drv_u64 phys, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    {
        // The lock is released before Phys, which takes it itself, and taken again to record the
        // mapping.
        std::lock_guard<std::mutex> g(k->m_state);
        if (!k->Attempt())
            return nullptr;
    }
    uint8_t* p = k->Phys(phys, size);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> g(k->m_state);
    // The same range can be mapped more than once, and each mapping needs its own entry.
    k->m_maps.insert({p, size});
    return p;
}

void FakeKernel::UnmapPhys(void* ctx, void* virt, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    auto range = k->m_maps.equal_range(virt);
    // Removes a single entry with the same address and size, so a range mapped twice must be
    // unmapped twice. Anything unmatched aborts.
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == size) {
            k->m_maps.erase(it);
            return;
        }
    }
    std::abort();
}

void* FakeKernel::AllocContig(void* ctx, drv_u32 size, drv_u64* phys)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    // Attempt comes first, so calls refused for their size are counted as well.
    if (!k->Attempt() || size == 0 || (k->m_failAbove && size > k->m_failAbove))
        return nullptr;
    uint64_t at = k->FindGap(PagesFor(size));
    if (!at)
        return nullptr;
    // Exactly the bytes asked for, so that ASan sees any overrun of the block.
    uint8_t* data = static_cast<uint8_t*>(std::calloc(1, size));
    if (!data)
        return nullptr;
    k->m_blocks[at] = Block{data, size};
    // The way back from the host pointer, which is all that FreeContig is given.
    k->m_blockByVirt[data] = at;
    ++k->m_contigCount;
    *phys = at;
    return data;
}

void FakeKernel::FreeContig(void* ctx, void* virt, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    auto it = k->m_blockByVirt.find(static_cast<uint8_t*>(virt));
    // The size must be the one asked for, not the rounded one.
    if (it == k->m_blockByVirt.end() || k->m_blocks[it->second].size != size)
        std::abort();
    // The block goes first because its key is read from the entry that is erased next.
    k->m_blocks.erase(it->second);
    k->m_blockByVirt.erase(it);
    std::free(virt);
}

// Ordinary heap memory is enough here, since FwCall never jumps to it.
void* FakeKernel::AllocExec(void* ctx, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    if (!k->Attempt())
        return nullptr;
    void* p = std::calloc(1, size);
    if (p)
        k->m_exec[p] = size;
    return p;
}

int FakeKernel::WriteExec(void* ctx, void* exec, const void* src, drv_u32 n)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    auto it = k->m_exec.find(exec);
    if (it == k->m_exec.end() || n > it->second)
        std::abort();
    std::memcpy(exec, src, n);
    return 0;
}

void FakeKernel::FreeExec(void* ctx, void* virt, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    auto it = k->m_exec.find(virt);
    if (it == k->m_exec.end() || it->second != size)
        std::abort();
    k->m_exec.erase(it);
    std::free(virt);
}

void* FakeKernel::AllocSmall(void* ctx, drv_u32 size)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    if (!k->Attempt())
        return nullptr;
    void* p = std::calloc(1, size);
    if (p)
        k->m_small[p] = 1;
    return p;
}

void FakeKernel::FreeSmall(void* ctx, void* p)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    // An unknown pointer aborts, and so do a second release and null.
    if (!k->m_small.erase(p))
        std::abort();
    std::free(p);
}

void FakeKernel::AddUserRange(const void* p, size_t len)
{
    std::lock_guard<std::mutex> g(m_state);
    m_user.push_back({(uintptr_t)p, len});
}

// How many bytes from addr on lie in registered user ranges, at most n.
uint32_t FakeKernel::UserBytes(const std::vector<std::pair<uintptr_t, size_t>>& ranges, uint64_t addr, uint32_t n)
{
    uint32_t ok = 0;
    bool grew = true;
    // Each pass goes on at the first byte not yet covered, so a copy may cross adjoining ranges:
    // with 100 and then 50 bytes registered, 120 are covered as 100 + 20. A gap ends the count.
    while (ok < n && grew) {
        grew = false;
        uint64_t at = addr + ok;
        for (auto& r : ranges) {
            if (at >= r.first && at < r.first + r.second) {
                uint64_t avail = r.first + r.second - at;
                ok += (uint32_t)std::min<uint64_t>(avail, n - ok);
                grew = true;
                break;
            }
        }
    }
    return ok;
}

drv_u32 FakeKernel::CopyFromUser(void* ctx, void* dst, drv_u64 src, drv_u32 n)
{
    FakeKernel* k = Self(ctx);
    // The hook replaces the range check and copies all or nothing.
    if (k->userRead)
        return k->userRead(src, dst, n) ? 0 : n;
    uint32_t ok;
    {
        std::lock_guard<std::mutex> g(k->m_state);
        ok = UserBytes(k->m_user, src, n);
    }
    if (ok)
        std::memcpy(dst, (const void*)(uintptr_t)src, ok);
    // A partly registered buffer is copied as far as it goes: 16 bytes with 8 registered answer 8.
    return n - ok;
}

drv_u32 FakeKernel::CopyToUser(void* ctx, drv_u64 dst, const void* src, drv_u32 n)
{
    FakeKernel* k = Self(ctx);
    if (k->userWrite)
        return k->userWrite(dst, src, n) ? 0 : n;
    uint32_t ok;
    {
        std::lock_guard<std::mutex> g(k->m_state);
        ok = UserBytes(k->m_user, dst, n);
    }
    if (ok)
        std::memcpy((void*)(uintptr_t)dst, src, ok);
    return n - ok;
}

drv_u32 FakeKernel::Egid(void* ctx)
{
    return Self(ctx)->m_egid;
}

void FakeKernel::FwCall(void* ctx, void* entry, drv_u64 rax, drv_u64 rbx, drv_u64 rcx)
{
    // The entry address is only handed to the callback; without one the call does nothing.
    FakeKernel* k = Self(ctx);
    if (k->onFwCall)
        k->onFwCall(entry, rax, rbx, rcx);
}

int FakeKernel::AcpiExists(void* ctx)
{
    return Self(ctx)->acpiExists;
}

int FakeKernel::AcpiCall(void* ctx, drv_u64 ctrl, drv_u64 in, drv_u64 out)
{
    FakeKernel* k = Self(ctx);
    return k->onAcpiCall ? k->onAcpiCall(ctrl, in, out) : 0;
}

const drv_phys_window* FakeKernel::AcpiReservation(void* ctx)
{
    FakeKernel* k = Self(ctx);
    return k->reservation ? &k->reservationWindow : nullptr;
}

drv_u64 FakeKernel::ReadApicBase(void* ctx)
{
    return Self(ctx)->m_apicBase;
}

unsigned long FakeKernel::RaiseTpr(void* ctx)
{
    FakeKernel* k = Self(ctx);
    // Raising twice without a restore aborts, and RestoreTpr demands exactly the value returned
    // here.
    if (k->m_raised)
        std::abort();
    k->m_raised = true;
    ++k->m_raises;
    return 0x246;
}

void FakeKernel::RestoreTpr(void* ctx, unsigned long saved)
{
    FakeKernel* k = Self(ctx);
    if (!k->m_raised || saved != 0x246)
        std::abort();
    k->m_raised = false;
}

void FakeKernel::Lock(void* ctx)
{
    FakeKernel* k = Self(ctx);
    k->m_lock.lock();
    // The flag changes only while the lock is held, so it describes the current holder.
    k->m_lockHeld = true;
}

void FakeKernel::Unlock(void* ctx)
{
    FakeKernel* k = Self(ctx);
    k->m_lockHeld = false;
    k->m_lock.unlock();
}

void FakeKernel::Yield(void* ctx)
{
    FakeKernel* k = Self(ctx);
    std::lock_guard<std::mutex> g(k->m_state);
    // Yields under the firmware lock are counted apart as well, so a test can tell them from the
    // others.
    k->m_yieldsHeld += k->m_lockHeld ? 1 : 0;
    ++k->m_yields;
}

// Reads entries of an 8-byte address and a length of 8 or 4 bytes. The list ends at address 0 or
// where a whole entry no longer fits: at width 4, 40 bytes of room hold three entries.
std::vector<Extent> ReadDescriptorList(const uint8_t* p, int width, size_t room)
{
    std::vector<Extent> out;
    size_t step = width == 8 ? 16 : 12;
    for (size_t at = 0; at + 8 <= room; at += step) {
        uint64_t phys;
        std::memcpy(&phys, p + at, 8);
        if (phys == 0 || at + step > room)
            break;
        // Starts at 0 because width 4 fills only the low half.
        uint64_t len = 0;
        std::memcpy(&len, p + at + 8, width == 8 ? 8 : 4);
        out.push_back({phys, len});
    }
    return out;
}

// Joins the extents in list order; one outside known memory aborts.
std::vector<uint8_t> GatherExtents(FakeKernel& k, const std::vector<Extent>& list)
{
    std::vector<uint8_t> out;
    for (auto& e : list) {
        uint8_t* p = k.Phys(e.phys, e.len);
        if (!p)
            std::abort();
        out.insert(out.end(), p, p + e.len);
    }
    return out;
}

void ScatterExtents(FakeKernel& k, const std::vector<Extent>& list, const uint8_t* data, size_t len)
{
    for (auto& e : list) {
        if (!len)
            break;
        // The last extent may be filled partly: 48 bytes over extents of 20 and 64 go as 20 + 28.
        // Data beyond the list are dropped.
        size_t n = std::min<size_t>(len, e.len);
        uint8_t* p = k.Phys(e.phys, n);
        if (!p)
            std::abort();
        std::memcpy(p, data, n);
        data += n;
        len -= n;
    }
}

}  // namespace drvtest
