// zqdemo: the demo's helper.
//   zqdemo package DIR BIOSID NAME [BOARD]
//                                    writes DIR/NAME.ROM (the BIOS fixture's small image
//                                    with the 7-byte BIOS id BIOSID, hexadecimal, of the
//                                    board BOARD, hexadecimal, default D3A1) and
//                                    DIR/BupInfo2.xml describing it as system NAME; prints
//                                    the offset of the BIOS id in the image
//   zqdemo fw SOCKET COMMAND...      one control command of the simulated firmware; prints
//                                    the reply
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "ShimWire.h"
#include "ZqBuildSettings.h"

namespace {

// Returns 2 so that a caller can end with "return Usage()"; a wrong command line thus differs from
// a failed operation, which gives 1.
int Usage()
{
    fputs("usage: zqdemo package DIR BIOSID NAME [BOARD] | zqdemo fw SOCKET COMMAND...\n", stderr);
    return 2;
}

// Gives two lowercase digits per byte with one space between bytes and none at the ends: {0x0A,
// 0xFF} becomes "0a ff". An empty buffer gives an empty string.
std::string Hex(const zqbios::Bytes& b)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        s += s_szDigits[b[i] >> 4];
        s += s_szDigits[b[i] & 15];
    }
    return s;
}

int Package(const std::string& sDir, const std::string& sBiosId, const std::string& sName, const char* pszBoard)
{
    zqbios::BiosRecipe recipe;
    // Seven id bytes of two digits each make 14 characters. The loop below takes its pairs at
    // fixed offsets, so the length must be settled first.
    if (sBiosId.size() != 14)
        return Usage();
    if (pszBoard != nullptr)
        recipe.boardId = static_cast<uint32_t>(strtoul(pszBoard, nullptr, 16));
    // Byte i comes from the characters 2*i and 2*i+1, so "0A020304050607" gives 0x0A as the first
    // byte.
    for (size_t i = 0; i < 7; ++i)
        recipe.biosId[i] = static_cast<uint8_t>(strtoul(sBiosId.substr(2 * i, 2).c_str(), nullptr, 16));
    char szText[64];
    // The id bytes are printed in decimal, 0x0A as 10. The longest text has 29 characters, well
    // within szText.
    snprintf(szText, sizeof(szText), "V%u.%u.%u.%u R%u.%u.%u", recipe.biosId[0], recipe.biosId[1], recipe.biosId[2],
             recipe.biosId[3], recipe.biosId[4], recipe.biosId[5], recipe.biosId[6]);
    // The same text goes into the image and into the XML's biosid, so the two agree.
    recipe.signOnBiosText = szText;
    const zqbios::Bytes image = zqbios::SmallImage(recipe);
    const std::string sRom = sName + ".ROM";
    const std::string sXml = "<bupinfo2>\n<manufacturer>" + recipe.manufacturer +
                             "</manufacturer>\n<systemid>" + sName + "</systemid>\n<biosid>" + szText +
                             "</biosid>\n<builddate>06-01-2026</builddate>\n"
                             "<packtype>ROMSTRIDE_680_ARCHIVE</packtype>\n<file BiosUpdate=\"true\">" +
                             sRom + "</file>\n<binary>" + Hex(image) + "</binary>\n</bupinfo2>\n";
    // The XML names the ROM file, so it is attempted only once the ROM has been written.
    if (!zqbios::WriteFile(sDir + "/" + sRom, image) ||
        !zqbios::WriteFile(sDir + "/BupInfo2.xml", zqbios::Bytes(sXml.begin(), sXml.end()))) {
        fprintf(stderr, "zqdemo: cannot write into '%s'\n", sDir.c_str());
        return 1;
    }
    // In the line printed below, the vendor id comes low byte first and is followed by four zeros:
    // an id of 0x1234 would print as 34120000.
    const long long at = zqbios::Find(image, recipe.biosId, 7);
    // The offset of the BIOS id, the image size and the firmware's creator record (tag 4).
    printf("%lld %zu %02x%02x0000\n", at, image.size(), ZQ_VENDOR_ID_PRIMARY & 0xFF, ZQ_VENDOR_ID_PRIMARY >> 8);
    return 0;
}

// Sends the whole command as one frame and waits for one reply: a 32-bit status in host byte
// order, then optional text. Returns 0 for status 0 and 1 both for a refusal and for no answer;
// the message on stderr tells those two apart.
int Control(const std::string& sSocket, const std::string& sCommand)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, so that at least one byte of the zeroed
    // structure remains as its terminator.
    if (sSocket.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "zqdemo: socket path too long: %s\n", sSocket.c_str());
        return 1;
    }
    memcpy(addr.sun_path, sSocket.c_str(), sSocket.size());
    // With errno cleared, a connection that ends without a system error leaves 0 and is reported
    // as "connection closed" instead of with some earlier error.
    errno = 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<uint8_t> reply;
    uint32_t ulType = 0;
    int32_t nStatus = -1;
    bool fAnswered = false;
    // Each step runs only if the one before it succeeded. A reply shorter than the status word
    // counts as no answer.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        shimwire::SendFrame(fd, shimwire::MSG_CONTROL, sCommand.data(), sCommand.size()) &&
        shimwire::RecvFrame(fd, ulType, reply) && reply.size() >= sizeof(nStatus)) {
        memcpy(&nStatus, reply.data(), sizeof(nStatus));
        fAnswered = true;
    }
    // Saved before close(), which may overwrite errno.
    const int nError = errno;
    if (fd >= 0)
        close(fd);
    if (!fAnswered) {
        // Not a refusal: nothing answered (the simulator gone, or never there).
        const char* pszWhy = nError == ECONNREFUSED || nError == ENOENT ? "nothing listens there"
                             : nError                                   ? strerror(nError)
                                                                        : "connection closed";
        fprintf(stderr, "zqdemo: '%s': no answer from the simulated firmware at %s (%s)\n", sCommand.c_str(),
                sSocket.c_str(), pszWhy);
        return 1;
    }
    // The text has no terminator, so its length is passed as the precision. It is printed for a
    // refusal as well, and a bare status prints nothing.
    if (reply.size() > sizeof(nStatus))
        printf("%.*s\n", static_cast<int>(reply.size() - sizeof(nStatus)),
               reinterpret_cast<const char*>(reply.data() + sizeof(nStatus)));
    if (nStatus != 0)
        fprintf(stderr, "zqdemo: '%s' refused by the simulated firmware\n", sCommand.c_str());
    return nStatus == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without BOARD a null pointer is passed, and Package then keeps the recipe's own board id.
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "package") == 0)
        return Package(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    if (argc >= 4 && strcmp(argv[1], "fw") == 0) {
        // Joins the remaining arguments with single spaces, so the words a, b and c are sent as "a
        // b c".
        std::string sCommand = argv[3];
        for (int i = 4; i < argc; ++i)
            sCommand += std::string(" ") + argv[i];
        return Control(argv[2], sCommand);
    }
    return Usage();
}
