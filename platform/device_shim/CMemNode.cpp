// /dev/mem over a physical-memory fixture: ZQ_PHYSMEM names a text file of
// lines "<physical address, hex> <file>", each file's content lying at that
// address (read at each open; the address must be page-aligned). mmap of a
// range inside one of them maps that file shared, so writes land in it; any
// other range fails with EPERM as a restricted /dev/mem does. Unset: the node
// is passed on to the system.
//
// Two more kinds of line serve the simulated controller jtx_simd (socket in
// ZQ_JTXSIM_SOCKET):
//   "<address> registers <size, hex>": a register window. It is mapped
//     without access; each 32-bit mov that touches it faults, the SIGSEGV
//     handler decodes the instruction, forwards offset and value to the
//     simulator, writes a loaded value into the target register and resumes
//     after the instruction.
//   "<address> shared-memory <size, hex>": the simulator's shared memory, a
//     memfd that both processes map.
//
// ESXi's SMBIOS device "/vmfs/devices/char/mem/smbios" (a folder that does
// not exist here) is the file named by ZQ_ESX_SMBIOS, opened read-only.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CDeviceNode.h"
#include "ShimWire.h"
#include "X86MovDecoder.h"

namespace {

enum RangeKind { RANGE_FILE, RANGE_REGISTERS, RANGE_SHARED_MEMORY };

struct Range {
    uint64_t start;
    uint64_t size;
    std::string file;
    RangeKind kind;
};

struct Opened {
    std::vector<Range> ranges;
    bool writable;
};

bool ReadFixture(const char* pszPath, std::vector<Range>& ranges)
{
    FILE* f = fopen(pszPath, "re");
    if (f == nullptr)
        return false;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    char line[4200];
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        unsigned long long start = 0;
        char file[4097];
        if (line[0] == '#' || line[0] == '\n')
            continue;
        struct stat st;
        unsigned long long size = 0;
        ok = sscanf(line, "%llx %4096s", &start, file) == 2 && start % page == 0;
        if (ok && (strcmp(file, "registers") == 0 || strcmp(file, "shared-memory") == 0)) {
            ok = sscanf(line, "%*x %*s %llx", &size) == 1 && size > 0;
            if (ok)
                ranges.push_back({start, size, "", file[0] == 'r' ? RANGE_REGISTERS : RANGE_SHARED_MEMORY});
            continue;
        }
        ok = ok && stat(file, &st) == 0 && S_ISREG(st.st_mode);
        if (ok)
            ranges.push_back({start, static_cast<uint64_t>(st.st_size), file, RANGE_FILE});
    }
    fclose(f);
    return ok;
}

// A connection to the simulated controller, or -1.
int SimulatorConnect()
{
    const char* pszSocket = getenv("ZQ_JTXSIM_SOCKET");
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (pszSocket == nullptr || strlen(pszSocket) >= sizeof addr.sun_path)
        return -1;
    strcpy(addr.sun_path, pszSocket);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One text command; false unless the reply starts with "ok". Fixed buffers
// only: this runs inside the fault handler.
bool SimulatorCommand(int fd, const char* pszCommand, char* pszReply, size_t cbReply)
{
    uint32_t head[2];
    int32_t status = 0;
    if (fd < 0 || !shimwire::SendFrame(fd, shimwire::MSG_CONTROL, pszCommand, strlen(pszCommand)) ||
        !shimwire::ReadAll(fd, head, sizeof head) || head[0] != shimwire::MSG_CONTROL_REPLY ||
        head[1] < sizeof status || head[1] - sizeof status >= cbReply ||
        !shimwire::ReadAll(fd, &status, sizeof status) ||
        !shimwire::ReadAll(fd, pszReply, head[1] - sizeof status))
        return false;
    pszReply[head[1] - sizeof status] = '\0';
    return status == 0 && strncmp(pszReply, "ok", 2) == 0;
}

// The trapped register windows of this process.
struct Trap {
    uintptr_t base;
    size_t size;
    uint32_t firstOffset;  // register offset of base
    int fd;                // connection to the simulator
};

const int kMaxTraps = 16;
Trap g_Traps[kMaxTraps];
int g_nTraps = 0;
pthread_mutex_t g_TrapLock = PTHREAD_MUTEX_INITIALIZER;
struct sigaction g_PreviousSegv;
bool g_bHandlerInstalled = false;

#if defined(__x86_64__)
const int kRegisterSlot[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                               REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
const int kIpSlot = REG_RIP;
const bool kLongMode = true;
#else
const int kRegisterSlot[16] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI};
const int kIpSlot = REG_EIP;
const bool kLongMode = false;
#endif

void PassOn(int nSignal, siginfo_t* pInfo, void* pContext)
{
    if (g_PreviousSegv.sa_flags & SA_SIGINFO) {
        g_PreviousSegv.sa_sigaction(nSignal, pInfo, pContext);
        return;
    }
    if (g_PreviousSegv.sa_handler != SIG_DFL && g_PreviousSegv.sa_handler != SIG_IGN) {
        g_PreviousSegv.sa_handler(nSignal);
        return;
    }
    // The fault comes again on return and ends the process as it would have.
    signal(nSignal, SIG_DFL);
}

void Complain(const char* pszText)
{
    const ssize_t r = write(2, pszText, strlen(pszText));
    (void)r;
}

void OnSegv(int nSignal, siginfo_t* pInfo, void* pContext)
{
    const int err = errno;
    const uintptr_t address = reinterpret_cast<uintptr_t>(pInfo->si_addr);
    pthread_mutex_lock(&g_TrapLock);
    const Trap* pTrap = nullptr;
    for (int i = 0; i < g_nTraps && pTrap == nullptr; ++i)
        if (address >= g_Traps[i].base && address - g_Traps[i].base < g_Traps[i].size)
            pTrap = &g_Traps[i];
    if (pTrap == nullptr) {
        pthread_mutex_unlock(&g_TrapLock);
        errno = err;
        PassOn(nSignal, pInfo, pContext);
        return;
    }
    ucontext_t* pUc = static_cast<ucontext_t*>(pContext);
    greg_t* regs = pUc->uc_mcontext.gregs;
    MovAccess mov;
    if (address % 4 != 0 || address - pTrap->base > pTrap->size - 4 ||
        !DecodeMov32(reinterpret_cast<const uint8_t*>(regs[kIpSlot]), 15, kLongMode, mov) ||
        (!kLongMode && mov.reg > 7)) {
        pthread_mutex_unlock(&g_TrapLock);
        Complain("zqdevshim: register window access that is no aligned 32-bit mov\n");
        signal(nSignal, SIG_DFL);
        return;
    }
    const uint32_t offset = pTrap->firstOffset + static_cast<uint32_t>(address - pTrap->base);
    char command[64], reply[64];
    if (mov.kind == MOV_LOAD) {
        snprintf(command, sizeof command, "reg-read 0x%X", offset);
        uint32_t value = 0xFFFFFFFFu;  // a register nobody answers for reads as all ones
        if (SimulatorCommand(pTrap->fd, command, reply, sizeof reply))
            value = static_cast<uint32_t>(strtoul(reply + 2, nullptr, 16));
        // A 32-bit load clears the upper half of a 64-bit register.
        regs[kRegisterSlot[mov.reg]] = static_cast<greg_t>(value);
    } else {
        const uint32_t value =
            mov.kind == MOV_STORE_IMMEDIATE ? mov.immediate : static_cast<uint32_t>(regs[kRegisterSlot[mov.reg]]);
        snprintf(command, sizeof command, "reg-write 0x%X 0x%X", offset, value);
        SimulatorCommand(pTrap->fd, command, reply, sizeof reply);
    }
    regs[kIpSlot] += static_cast<greg_t>(mov.length);
    pthread_mutex_unlock(&g_TrapLock);
    errno = err;
}

// Drops the traps inside [base, base + size), closing their connections.
void DropTraps(uintptr_t base, size_t size)
{
    pthread_mutex_lock(&g_TrapLock);
    for (int i = 0; i < g_nTraps;) {
        const Trap& t = g_Traps[i];
        if (t.base < base + size && base < t.base + t.size) {
            if (t.fd >= 0)
                close(t.fd);
            g_Traps[i] = g_Traps[--g_nTraps];
        } else {
            ++i;
        }
    }
    pthread_mutex_unlock(&g_TrapLock);
}

void* MapRegisters(void* pAddr, size_t cb, int nFlags, uint32_t firstOffset)
{
    const int fd = SimulatorConnect();
    if (fd < 0) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    void* p = mmap(pAddr, cb, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | (nFlags & MAP_FIXED), -1, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        close(fd);
        errno = err;
        return MAP_FAILED;
    }
    DropTraps(reinterpret_cast<uintptr_t>(p), cb);
    pthread_mutex_lock(&g_TrapLock);
    bool ok = g_nTraps < kMaxTraps;
    if (ok)
        g_Traps[g_nTraps++] = {reinterpret_cast<uintptr_t>(p), cb, firstOffset, fd};
    if (ok && !g_bHandlerInstalled) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnSegv;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ok = sigaction(SIGSEGV, &sa, &g_PreviousSegv) == 0;
        g_bHandlerInstalled = ok;
        if (!ok)
            --g_nTraps;
    }
    pthread_mutex_unlock(&g_TrapLock);
    if (!ok) {
        munmap(p, cb);
        close(fd);
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return p;
}

// The simulator's shared memory: its memfd opened through /proc.
void* MapSharedMemory(void* pAddr, size_t cb, int nProt, int nFlags, uint64_t offset)
{
    const int conn = SimulatorConnect();
    char reply[64];
    const bool ok = SimulatorCommand(conn, "window-shm", reply, sizeof reply);
    if (conn >= 0)
        close(conn);
    unsigned long pid = 0, fdNumber = 0;
    if (!ok || sscanf(reply, "ok %lu %lu", &pid, &fdNumber) != 2) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%lu/fd/%lu", pid, fdNumber);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return MAP_FAILED;
    void* p = mmap(pAddr, cb, nProt, nFlags, fd, static_cast<off_t>(offset));
    const int err = errno;
    close(fd);
    errno = err;
    return p;
}

class CMemNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/mem"; }
    int Open(int nFlags) override
    {
        const char* pszFixture = getenv("ZQ_PHYSMEM");
        if (pszFixture == nullptr)
            return PASS_THROUGH;
        Opened o;
        o.writable = (nFlags & O_ACCMODE) != O_RDONLY;
        if (!ReadFixture(pszFixture, o.ranges)) {
            errno = EIO;
            return -1;
        }
        int fd = eventfd(0, EFD_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_opened[fd] = o;
        }
        return fd;
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
    void* Mmap(void* pAddr, size_t cb, int nProt, int nFlags, int fd, uint64_t offset) override
    {
        Opened o;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_opened.find(fd);
            if (it == m_opened.end()) {
                errno = EBADF;
                return MAP_FAILED;
            }
            o = it->second;
        }
        if ((nProt & PROT_WRITE) && (nFlags & MAP_SHARED) && !o.writable) {
            errno = EACCES;
            return MAP_FAILED;
        }
        for (const Range& r : o.ranges) {
            if (offset < r.start || cb > r.size || offset - r.start > r.size - cb)
                continue;
            if (r.kind == RANGE_REGISTERS)
                return MapRegisters(pAddr, cb, nFlags, static_cast<uint32_t>(offset - r.start));
            if (r.kind == RANGE_SHARED_MEMORY)
                return MapSharedMemory(pAddr, cb, nProt, nFlags, offset - r.start);
            int file = open(r.file.c_str(), (o.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (file < 0)
                return MAP_FAILED;
            void* p = mmap(pAddr, cb, nProt, nFlags, file, static_cast<off_t>(offset - r.start));
            int err = errno;
            close(file);
            errno = err;
            return p;
        }
        errno = EPERM;
        return MAP_FAILED;
    }

private:
    std::mutex m_lock;
    std::map<int, Opened> m_opened;
};

class CEsxSmbiosNode : public CDeviceNode {
public:
    const char* Path() const override { return "/vmfs/devices/char/mem/smbios"; }
    int Open(int nFlags) override
    {
        const char* pszFile = getenv("ZQ_ESX_SMBIOS");
        if (pszFile == nullptr)
            return PASS_THROUGH;
        if ((nFlags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return open(pszFile, O_RDONLY | O_CLOEXEC);
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
};

}  // namespace

CDeviceNode& EsxSmbiosNode()
{
    static CEsxSmbiosNode* s_pNode = new CEsxSmbiosNode;
    return *s_pNode;
}

// A trapped window that is unmapped stops being trapped.
extern "C" int munmap(void* pAddr, size_t cb)
{
    static auto s_pfn = reinterpret_cast<int (*)(void*, size_t)>(dlsym(RTLD_NEXT, "munmap"));
    DropTraps(reinterpret_cast<uintptr_t>(pAddr), cb);
    return s_pfn(pAddr, cb);
}

CDeviceNode& MemNode()
{
    static CMemNode* s_pNode = new CMemNode;
    return *s_pNode;
}
