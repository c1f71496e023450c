/*
 * Plays the firmware upload of a simulated power supply. ZqPsuTakes tells whether a command
 * belongs to the device, and ZqPsuTransaction carries out one write-read and fills the completion
 * code and the bytes read. Both work on the caller's ZqPsuUpload: a mode write opens the upload
 * and empties the image file, blocks then append to that file, and the status word reports whether
 * a block was refused since.
 */
#include "zq_oem_psu.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {
// One byte of the SMBus PEC, a CRC-8 with polynomial 0x07, high bit first: 0x01 fed into a crc of
// 0 gives 0x07.
unsigned char Crc8Step(unsigned char crc, unsigned char byte)
{
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = static_cast<unsigned char>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    return crc;
}

unsigned char UploadBase(const ZqPsuUpload& psu) { return psu.generation >= 2 ? 0xE2 : 0xDA; }

std::string PsuFile(const std::string& folder, unsigned port, unsigned address, const char* suffix)
{
    char name[64];
    snprintf(name, sizeof(name), "/psu-%02x-%02x.%s", port, address, suffix);
    return folder + name;
}

void Refused(const std::string& folder, unsigned port, unsigned address, const std::string& why)
{
    std::ofstream(PsuFile(folder, port, address, "log"), std::ios::app) << why << "\n";
}
}  // namespace

bool ZqPsuTakes(const ZqPsuUpload& psu, unsigned char command)
{
    // Generation 0 has to be tested by itself, because UploadBase answers 0xDA for it too.
    return psu.generation != 0 && command >= UploadBase(psu) && command <= UploadBase(psu) + 2;
}

unsigned char ZqPsuTransaction(ZqPsuUpload& psu, const std::string& folder, unsigned port, unsigned char slave,
                               const unsigned char* write, unsigned nWrite, unsigned count,
                               std::vector<unsigned char>& out)
{
    // write[0] is read before any length check, so the caller passes at least one byte.
    const unsigned char base = UploadBase(psu), command = write[0];
    const unsigned address = slave & 0xFE;
    if (std::find(psu.nak.begin(), psu.nak.end(), command) != psu.nak.end())
        return 0x83;
    auto pecOk = [&]() {
        // The PEC covers the slave byte as passed, low bit included, then the written bytes except
        // the last, which is the PEC.
        unsigned char crc = Crc8Step(0, slave);
        for (unsigned i = 0; i + 1 < nWrite; ++i)
            crc = Crc8Step(crc, write[i]);
        return crc == write[nWrite - 1];
    };
    if (command == base + 2) {  // status word
        if (nWrite != 1) {
            Refused(folder, port, address, "status with data");
            return 0xCC;
        }
        const unsigned status = psu.status >= 0 ? static_cast<unsigned>(psu.status) : psu.bad ? 0x0008 : 0x0001;
        out = {static_cast<unsigned char>(status & 0xFF), static_cast<unsigned char>(status >> 8)};
        // A count of 1 cuts the word to its low byte; a longer read is padded with 0xFF.
        out.resize(count, 0xFF);
        return 0x00;
    }
    if (command == base) {  // mode: read with the command alone, write with mode and PEC
        if (nWrite == 1) {
            out.assign(count, psu.mode);
            return 0x00;
        }
        if (nWrite != 3 || !pecOk() || write[1] > 1) {
            Refused(folder, port, address, nWrite != 3 ? "mode write of wrong length" : "mode write with a bad PEC");
            return 0xCC;
        }
        // Writing 1 again while already in upload mode keeps the image and the bad flag.
        if (write[1] == 1 && psu.mode == 0) {
            std::ofstream(PsuFile(folder, port, address, "bin"), std::ios::binary | std::ios::trunc);
            psu.uploaded = 0;
            psu.bad = false;
        }
        if (!psu.stuck)
            psu.mode = write[1];
        out.assign(count, 0x00);
        return 0x00;
    }
    // A block: byte count, the bytes, PEC; only in upload mode.
    if (psu.mode != 1 || nWrite < 3 || write[1] != nWrite - 3 || !pecOk()) {
        Refused(folder, port, address,
                psu.mode != 1                          ? "block outside upload mode"
                : nWrite < 3 || write[1] != nWrite - 3 ? "block with a wrong byte count"
                                                       : "block with a bad PEC");
        // Stays set through later good blocks until a mode write opens the upload anew.
        psu.bad = true;
        return 0xCC;
    }
    std::ofstream(PsuFile(folder, port, address, "bin"), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(write + 2), write[1]);
    psu.uploaded += write[1];
    out.assign(count, 0x00);
    return 0x00;
}
