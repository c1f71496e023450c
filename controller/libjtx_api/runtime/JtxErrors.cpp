/*
 * Maps numeric error codes to fixed English texts through a constant table that JtxErrorText
 * searches from the start.
 */
#include "JtxErrors.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The low codes mostly follow the Linux errno numbers, but 4 has a text of its own here instead of
// that of EINTR. Codes 230 to 255 lie above the Linux errno range. The search compares codes one
// by one, so the order is free, but a code listed twice would give its first text.
const ErrorText kErrorTexts[] = {
    {0, "Success"},
    {2, "File not found"},
    {4, "Failed to start dispatcher thread"},
    {9, "Bad file descriptor"},
    {12, "Not enough memory"},
    {13, "Permission denied"},
    {16, "JTX already connected"},
    {19, "JTX not available"},
    {22, "Invalid argument"},
    {24, "Too many files opened"},
    {36, "File name too long"},
    {230, "Data sent error"},
    {231, "Packet corrupt"},
    {232, "Packet fragmentation not supported"},
    {233, "Packet too large (while no fragmentation)"},
    {234, "Unsufficient resources"},
    {235, "Send queue permanently full"},
    {236, "Shared memory initializaton required"},
    {237, "Shared memory connect in progress"},
    {238, "Unhandled shared memory layout version"},
    {239, "Error when reading transfer file"},
    {240, "Request timeout"},
    {241, "Failed to write file"},
    {242, "Error in internal JTX handling"},
    {243, "Error with JTX shared memory"},
    {244, "Error with message queues"},
    {245, "Buffer too small"},
    {246, "Data verify error"},
    {247, "JTX not connected"},
    {248, "Error in I/O device driver call"},
    {249, "Communication with BMC lost"},
    {250, "BMC restart initiated"},
    {251, "BMC was restarted"},
    {252, "Request canceled because of module shutdown"},
    {253, "Command refused"},
    {254, "Command not implemented"},
    {255, "Unknown error"},
};

}  // namespace

const char* JtxErrorText(int code)
{
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code)
            return e.text;
    }
    return "???";
}
