// Driver images loaded into the machine, and their register accesses. The
// real platform's headers make READ_REGISTER_ULONG and WRITE_REGISTER_ULONG
// inline loads and stores, so an image reaches its registers by
// dereferencing the mapping. Mappings are inaccessible here; the fault such
// an access raises is decoded (as a hypervisor does for a device it
// emulates), the access goes to the device, and the image continues after
// the instruction. Only 32-bit moves are decoded: that is all the accessors
// make, and anything else is a platform assertion.
//
// On x64 the real headers make KeGetCurrentIrql an inline read of CR8, the
// task priority register, which a checked image's IRQL checks execute. Here
// the read is privileged and faults too; it is decoded the same way and
// answers the thread's IRQL. A write of CR8 is not decoded: the driver
// raises and lowers IRQL only through spin locks. The headers' NT_ASSERT
// (a checked image's PAGED_CODE) is int 2c, the kernel's assertion
// failure: here a platform assertion, after which the image goes on as it
// would in a debugger.
#include "state.h"

#include <platform/exports.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <ucontext.h>

using namespace platform;

namespace {

struct Images {
    std::mutex lock;
    std::map<uintptr_t, size_t> ranges;  // base -> size
    bool trapInstalled = false;
    struct sigaction previous {};
};

Images& images()
{
    static Images i;
    return i;
}

// General registers by their number in an instruction's encoding.
const int kGreg[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

const uint8_t kRexB = 0x1, kRexR = 0x4, kRexW = 0x8;
const uint8_t kOpTwoByte = 0x0F;
const uint8_t kOpMovFromCr = 0x20;  // 0F 20 /r: mov r64, cr (REX.R selects CR8 and up)
const int kCr8 = 8;
const uint8_t kOpInt = 0xCD;
const uint8_t kAssertionVector = 0x2C;
const size_t kIntLength = 2;
const uint8_t kOpLoad = 0x8B;      // mov r32, r/m32
const uint8_t kOpStore = 0x89;     // mov r/m32, r32
const uint8_t kOpStoreImm = 0xC7;  // mov r/m32, imm32

// A decoded 32-bit move between a register (or an immediate) and memory.
struct RegisterMove {
    bool write = false;
    bool immediate = false;
    int reg = 0;  // the register operand
    uint32_t imm = 0;
    size_t length = 0;  // of the instruction
};

bool decode(const uint8_t* code, RegisterMove* m)
{
    size_t i = 0;
    uint8_t rex = 0;
    if ((code[i] & 0xF0) == 0x40) rex = code[i++];
    if (rex & kRexW) return false;  // 64-bit access
    uint8_t op = code[i++];
    if (op != kOpLoad && op != kOpStore && op != kOpStoreImm) return false;
    uint8_t modrm = code[i++];
    uint8_t mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return false;  // a register operand: no memory access
    m->reg = ((modrm >> 3) & 7) | ((rex & kRexR) ? 8 : 0);
    if (rm == 4) {
        uint8_t sib = code[i++];
        if (mod == 0 && (sib & 7) == 5) i += 4;  // no base, disp32
    } else if (mod == 0 && rm == 5) {
        i += 4;  // rip-relative
    }
    if (mod == 1) i += 1;
    if (mod == 2) i += 4;
    m->write = op != kOpLoad;
    if (op == kOpStoreImm) {
        if (((modrm >> 3) & 7) != 0) return false;
        m->immediate = true;
        std::memcpy(&m->imm, code + i, 4);
        i += 4;
    }
    m->length = i;
    return true;
}

// mov r64, cr8: the destination register and the instruction's length.
bool decodeCr8Read(const uint8_t* code, int* reg, size_t* length)
{
    size_t i = 0;
    uint8_t rex = 0;
    if ((code[i] & 0xF0) == 0x40) rex = code[i++];
    if (code[i++] != kOpTwoByte || code[i++] != kOpMovFromCr) return false;
    uint8_t modrm = code[i++];
    if ((modrm >> 6) != 3) return false;
    if ((((modrm >> 3) & 7) | ((rex & kRexR) ? 8 : 0)) != kCr8) return false;
    *reg = (modrm & 7) | ((rex & kRexB) ? 8 : 0);
    *length = i;
    return true;
}

void onFault(int sig, siginfo_t* info, void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* regs = uc->uc_mcontext.gregs;
    auto* rip = reinterpret_cast<const uint8_t*>(regs[REG_RIP]);
    int cr8Reader = 0;
    size_t length = 0;
    if (driverImageOf(rip) && decodeCr8Read(rip, &cr8Reader, &length)) {
        regs[kGreg[cr8Reader]] = greg_t(KeGetCurrentIrql());
        regs[REG_RIP] += greg_t(length);
        return;
    }
    if (const void* image = driverImageOf(rip); image && rip[0] == kOpInt && rip[1] == kAssertionVector) {
        char text[96];
        std::snprintf(text, sizeof text, "an assertion of the driver image failed (int 2c at image offset 0x%zx)",
                      size_t(rip - static_cast<const uint8_t*>(image)));
        assertionFailed(text);
        regs[REG_RIP] += greg_t(kIntLength);
        return;
    }
    RegisterMove move;
    if (driverImageOf(rip) && decode(rip, &move)) {
        uint32_t value = move.immediate ? move.imm : uint32_t(regs[kGreg[move.reg]]);
        if (registerAccess(uintptr_t(info->si_addr), move.write, &value)) {
            if (!move.write) regs[kGreg[move.reg]] = greg_t(uint64_t(value));  // a 32-bit load clears the top half
            regs[REG_RIP] += greg_t(move.length);
            return;
        }
    }
    // Not a register access of an image: the fault is what it would have been.
    sigaction(sig, &images().previous, nullptr);
}

}  // namespace

namespace platform {

const void* driverImageOf(const void* address)
{
    auto& im = images();
    std::lock_guard<std::mutex> g(im.lock);
    uintptr_t a = uintptr_t(address);
    auto it = im.ranges.upper_bound(a);
    if (it == im.ranges.begin()) return nullptr;
    --it;
    return a < it->first + it->second ? reinterpret_cast<const void*>(it->first) : nullptr;
}

void registerImage(const void* base, size_t size)
{
    auto& im = images();
    std::lock_guard<std::mutex> g(im.lock);
    im.ranges[uintptr_t(base)] = size;
    if (im.trapInstalled) return;
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &im.previous);
    im.trapInstalled = true;
}

void unregisterImage(const void* base)
{
    auto& im = images();
    std::lock_guard<std::mutex> g(im.lock);
    im.ranges.erase(uintptr_t(base));
}

}  // namespace platform
