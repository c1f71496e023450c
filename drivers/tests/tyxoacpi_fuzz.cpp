// tyxoacpi core: a function-0 answer of any kind and length from the input
// binds the device exactly when its mask has bit 0 and the request bit, and
// a request reaches the firmware as the three words of the input, in order.
#include <cstdint>
#include <cstring>

extern "C" {
#include "tyxoacpi_core.h"
}

#include "../fuzz/FuzzInput.h"

namespace {

struct Acpi {
    tyxoacpi_answer answer;
    drv_u8 arg[TYXOACPI_ARG_SIZE];
    int runs;
    int result;

    static void Query(void* ctx, void*, tyxoacpi_answer* a) { *a = static_cast<Acpi*>(ctx)->answer; }
    static int Run(void* ctx, const drv_u8* arg)
    {
        Acpi* f = static_cast<Acpi*>(ctx);
        memcpy(f->arg, arg, TYXOACPI_ARG_SIZE);
        ++f->runs;
        return f->result;
    }
};

uint64_t Qword(drvfuzz::Input& in)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t b = in.Byte();
        v |= b << (8 * i);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvfuzz::Input in{data, size};
    Acpi acpi;
    memset(&acpi, 0, sizeof acpi);
    const uint8_t kind = in.Byte();
    acpi.answer.kind = static_cast<tyxoacpi_answer_kind>(kind % 4);
    acpi.answer.integer = Qword(in);
    for (drv_u8& b : acpi.answer.bytes)
        b = in.Byte();
    // The glue keeps at most 8 bytes; the core must not trust a larger count.
    acpi.answer.length = (kind & 0x80) ? in.Word() : in.Byte() % 9;
    acpi.result = -static_cast<int>(in.Byte() % 64);

    const tyxoacpi_ops ops = {&acpi, Acpi::Query, Acpi::Run};
    tyxoacpi s;
    tyxoacpi_core_init(&s, &ops);
    if (tyxoacpi_core_exists(&s))
        __builtin_trap();
    tyxoacpi_core_add(&s, &acpi);

    uint64_t mask = 0;
    bool answered = true;
    if (acpi.answer.kind == TYXOACPI_ANSWER_INTEGER) {
        mask = acpi.answer.integer;
    } else if (acpi.answer.kind == TYXOACPI_ANSWER_BUFFER && acpi.answer.length != 0) {
        const uint32_t n = acpi.answer.length < 8 ? acpi.answer.length : 8;
        for (uint32_t i = 0; i < n; ++i)
            mask |= static_cast<uint64_t>(acpi.answer.bytes[i]) << (8 * i);
    } else {
        answered = false;
    }
    const bool bound = answered && (mask & 1) && (mask & TYXOACPI_REQUEST_MASK);
    if (!!tyxoacpi_core_exists(&s) != bound)
        __builtin_trap();

    uint64_t words[3];
    for (uint64_t& w : words)
        w = Qword(in);
    if (tyxoacpi_core_request(&s, words[0], words[1], words[2]) != acpi.result || acpi.runs != 1)
        __builtin_trap();
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 8; ++i) {
            if (acpi.arg[8 * w + i] != static_cast<drv_u8>(words[w] >> (8 * i)))
                __builtin_trap();
        }
    }
    tyxoacpi_core_remove(&s, &acpi);
    return 0;
}
