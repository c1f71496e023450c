// Compressor of the UEFI compression format: a suffix tree over the sliding
// window (children found through hash chains) gives the longest match, lazy
// matching picks literals or matches, and static Huffman blocks carry them.
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "IntelTianoCompress.h"
#include "TianoCompressParams.h"

// Turns a byte buffer into an 8-byte header (compressed size, original size) followed by
// Huffman-coded blocks. TianoCompressWithParams checks the parameters and calls Run on the one
// static encoder, which reserves the header, runs Encode and then goes back to fill in the sizes.
// Encode steps through the window with GetNextMatch, which deletes the expired string and inserts
// the new one; the insertion itself yields the longest match. Output buffers the chosen codes and
// counts their frequencies, and when the buffer is nearly full SendBlock builds the trees and
// writes through PutBits. The dictionary carries over from block to block, while the counts start
// again.
const TIANO_COMPRESS_PARAMS g_TianoParams = {19, 20, 5};
const TIANO_COMPRESS_PARAMS g_EfiVariantParams = {13, 14, 4};

namespace {

typedef int32_t NODE;
typedef int32_t INT32;

const UINT32 UINT8_MAX_ = 0xFF;
const UINT32 MAXMATCH = 256;
const UINT32 THRESHOLD = 3;
const UINT32 NC = IntelTianoCompress::NC;
const UINT32 CBIT = 9;
const UINT32 NT = IntelTianoCompress::NT;
const UINT32 TBIT = 5;
const UINT32 NPT_MAX = 32;
const NODE NIL = 0;
// Top bit of an m_Position entry. It marks a node whose next position update must also be passed
// to its parent, so updates climb the tree in turns instead of running to the root each time.
const UINT32 PERC_FLAG = 0x80000000u;
const UINT32 INIT_BUFSIZ = 16384;
const UINT32 MIN_BUFSIZ = 4096;
// A group is one flag byte and up to 8 codes of at most 5 bytes.
const UINT32 GROUP_ROOM = 40;
// A length-3 match farther back than this is cheaper as literals.
const UINT32 FAR_THREE_BYTE_MATCH = 1u << 11;

class CTianoEncoder {
public:
    EFI_STATUS Run(const TIANO_COMPRESS_PARAMS& params, const UINT8* src, UINT32 srcSize, UINT8* dst,
                   UINT32* dstSize);

private:
    bool AllocateMemory();
    void FreeMemory();
    void InitSlide();
    NODE Child(NODE q, UINT8 c);
    void MakeChild(NODE q, UINT8 c, NODE r);
    void Split(NODE old);
    void InsertNode();
    void DeleteNode();
    void GetNextMatch();
    void Encode();
    void Output(UINT32 c, UINT32 p);
    void HufEncodeStart();
    void HufEncodeEnd();
    void SendBlock();
    void CountTFreq();
    void WritePTLen(UINT32 n, UINT32 nbit, INT32 special);
    void WriteCLen();
    void EncodeC(UINT32 c) { PutBits(m_CLen[c], m_CCode[c]); }
    void EncodeP(UINT32 p);
    void PutBits(UINT32 n, UINT32 x);
    void InitPutBits();
    void PutDword(UINT32 v);
    void PutByte(UINT8 b);
    UINT32 FreadCrc(UINT8* p, UINT32 n);
    UINT32 MakeTree(UINT32 n, UINT32* freq, UINT8* len, UINT16* code);
    void DownHeap(UINT32 i);
    void CountLen(UINT32 i, UINT32 depth);
    void MakeLen(UINT32 root);
    void MakeCode(UINT32 n, const UINT8* len, UINT16* code);

    // Slot of the chain holding the child of p for byte c. With a 19-bit window c is shifted by
    // 10, so (p, 1) and (p + 1024, 0) share a slot and Child has to tell them apart by parent. For
    // one p, two bytes never collide. The largest case, p = WNDSIZ + 255 with c = 255, lands on
    // the last entry of m_Next.
    NODE Hash(NODE p, UINT8 c) const { return p + (static_cast<NODE>(c) << (m_uWndBit - 9)) + m_nWndSiz * 2; }

    // Parameters of the run.
    UINT32 m_uWndBit = 0;
    NODE m_nWndSiz = 0;
    UINT32 m_uNp = 0;
    UINT32 m_uPBit = 0;

    // Input and output.
    const UINT8* m_pSrc = nullptr;
    const UINT8* m_pSrcEnd = nullptr;
    UINT8* m_pDst = nullptr;
    UINT64 m_ullDstPos = 0;
    UINT64 m_ullDstRoom = 0;
    UINT32 m_uOrigSize = 0;
    // Counts the bytes after the 8-byte header only, which is why PutBits increments it and
    // PutByte does not.
    UINT32 m_uCompSize = 0;

    // Dictionary tree.
    UINT8* m_Text = nullptr;
    // Length of the string a node stands for: 1 for a root, the split depth for an internal node.
    // Leaves have no entry of their own, as InsertNode takes their length to be MAXMATCH.
    UINT8* m_Level = nullptr;
    UINT8* m_ChildCount = nullptr;
    // A position where the node's string occurs, possibly with PERC_FLAG set; mask the flag off
    // before using it as an index.
    NODE* m_Position = nullptr;
    // NIL for a leaf means it is not in the tree: never inserted, deleted, or replaced by a newer
    // leaf with the same string.
    NODE* m_Parent = nullptr;
    NODE* m_Prev = nullptr;
    // Indexed by nodes and by Hash slots alike, so a slot acts as the head of its chain. m_Prev of
    // a chain's first node holds that slot, and unlinking needs no special case for the head. The
    // entries of free internal nodes link the free chain.
    NODE* m_Next = nullptr;
    NODE m_Pos = 0;
    NODE m_MatchPos = 0;
    NODE m_Avail = 0;
    // Bytes loaded into m_Text from m_Pos onward that are not yet coded. Match lengths are cut to
    // this, since the text behind it is stale or zero.
    INT32 m_nRemainder = 0;
    UINT32 m_uMatchLen = 0;

    // Code buffer of one block.
    UINT8* m_Buf = nullptr;
    UINT32 m_uBufSiz = 0;
    UINT32 m_uOutputPos = 0;
    UINT32 m_uOutputMask = 0;
    UINT32 m_uFlagPos = 0;

    // Bit writer.
    UINT32 m_uBitCount = 0;
    UINT32 m_uSubBitBuf = 0;

    // Huffman tables.
    UINT32 m_CFreq[2 * NC - 1];
    // Twice the symbol count less one, because MakeTree appends the summed frequencies of the
    // inner nodes behind those of the symbols.
    UINT32 m_PFreq[2 * NPT_MAX - 1];
    UINT32 m_TFreq[2 * NT - 1];
    UINT8 m_CLen[NC];
    UINT8 m_PTLen[NPT_MAX];
    UINT16 m_CCode[NC];
    UINT16 m_PTCode[NPT_MAX];
    UINT16 m_Left[2 * NC - 1];
    UINT16 m_Right[2 * NC - 1];
    UINT32 m_Heap[NC + 1];
    UINT32 m_uHeapSize = 0;
    UINT32 m_uN = 0;
    UINT32* m_pFreq = nullptr;
    UINT8* m_pLen = nullptr;
    // Points into the caller's code array, which serves as scratch space for the symbol order
    // until MakeCode overwrites it.
    UINT16* m_pSortPtr = nullptr;
    UINT32 m_LenCnt[17];
};

// One compression at a time in the process, as the format's reference design has it.
CTianoEncoder s_Encoder;

template <typename T>
T* NewArray(size_t n)
{
    return new (std::nothrow) T[n];
}

bool CTianoEncoder::AllocateMemory()
{
    const size_t wnd = static_cast<size_t>(m_nWndSiz);
    const size_t maxHash = 3 * wnd + (wnd / 512 + 1) * UINT8_MAX_;
    m_Text = NewArray<UINT8>(wnd * 2 + MAXMATCH);
    m_Level = NewArray<UINT8>(wnd + UINT8_MAX_ + 1);
    m_ChildCount = NewArray<UINT8>(wnd + UINT8_MAX_ + 1);
    m_Position = NewArray<NODE>(wnd + UINT8_MAX_ + 1);
    m_Parent = NewArray<NODE>(wnd * 2);
    m_Prev = NewArray<NODE>(wnd * 2);
    m_Next = NewArray<NODE>(maxHash + 1);
    m_uBufSiz = INIT_BUFSIZ;
    // Retries with a buffer about a tenth smaller (16384, then 14742) and gives up below
    // MIN_BUFSIZ. m_Buf is null after the break, so the check below reports the failure. A smaller
    // buffer only means shorter blocks.
    while ((m_Buf = NewArray<UINT8>(m_uBufSiz)) == nullptr) {
        m_uBufSiz = m_uBufSiz / 10 * 9;
        if (m_uBufSiz < MIN_BUFSIZ)
            break;
    }
    if (!m_Text || !m_Level || !m_ChildCount || !m_Position || !m_Parent || !m_Prev || !m_Next || !m_Buf) {
        FreeMemory();
        return false;
    }
    // Matches may be compared into the part of the window that no input filled.
    memset(m_Text, 0, wnd * 2 + MAXMATCH);
    memset(m_ChildCount, 0, wnd + UINT8_MAX_ + 1);
    return true;
}

void CTianoEncoder::FreeMemory()
{
    delete[] m_Text;
    delete[] m_Level;
    delete[] m_ChildCount;
    delete[] m_Position;
    delete[] m_Parent;
    delete[] m_Prev;
    delete[] m_Next;
    delete[] m_Buf;
    m_Text = m_Level = m_ChildCount = m_Buf = nullptr;
    m_Position = m_Parent = m_Prev = m_Next = nullptr;
}

void CTianoEncoder::InitSlide()
{
    // Nodes 1 .. WNDSIZ-1 are internal nodes (a free chain), WNDSIZ + c the
    // root of byte c, WNDSIZ .. 2 WNDSIZ-1 the leaves (one per position).
    for (NODE i = m_nWndSiz; i <= m_nWndSiz + static_cast<NODE>(UINT8_MAX_); i++) {
        m_Level[i] = 1;
        m_Position[i] = NIL;
    }
    // Starts at the same index as the roots: a root and a leaf can share a number, but a root's
    // m_Parent entry is that of the leaf. The climbs in InsertNode and DeleteNode therefore have
    // to stop at a root and not ask for its parent.
    for (NODE i = m_nWndSiz; i < m_nWndSiz * 2; i++)
        m_Parent[i] = NIL;
    m_Avail = 1;
    for (NODE i = 1; i < m_nWndSiz - 1; i++)
        m_Next[i] = i + 1;
    m_Next[m_nWndSiz - 1] = NIL;
    const NODE maxHash = 3 * m_nWndSiz + (m_nWndSiz / 512 + 1) * static_cast<NODE>(UINT8_MAX_);
    for (NODE i = m_nWndSiz * 2; i <= maxHash; i++)
        m_Next[i] = NIL;
}

// Returns NIL when q has no child for c. Comparing parents is enough, because the children of one
// node lie in different chains.
NODE CTianoEncoder::Child(NODE q, UINT8 c)
{
    NODE r = m_Next[Hash(q, c)];
    m_Parent[NIL] = q;  // sentinel ends the chain walk
    while (m_Parent[r] != q)
        r = m_Next[r];
    return r;
}

// Puts r at the head of its chain. The count is a byte: a node with all 256 children wraps to 0,
// and the next DeleteNode brings it to 255, still above the folding limit.
void CTianoEncoder::MakeChild(NODE q, UINT8 c, NODE r)
{
    const NODE h = Hash(q, c);
    const NODE t = m_Next[h];
    m_Next[h] = r;
    m_Next[r] = t;
    m_Prev[t] = r;
    m_Prev[r] = h;
    m_Parent[r] = q;
    m_ChildCount[q]++;
}

// Called when the string at m_Pos leaves the edge to old after m_uMatchLen bytes. A new internal
// node takes old's place in its chain, then gets old and the new leaf as children. The links of
// old must be handed over first, since MakeChild overwrites them. The free chain suffices:
// internal nodes have at least two children, so WNDSIZ leaves need fewer than WNDSIZ of them.
void CTianoEncoder::Split(NODE old)
{
    const NODE fresh = m_Avail;
    m_Avail = m_Next[fresh];
    m_ChildCount[fresh] = 0;
    NODE t = m_Prev[old];
    m_Prev[fresh] = t;
    m_Next[t] = fresh;
    t = m_Next[old];
    m_Next[fresh] = t;
    m_Prev[t] = fresh;
    m_Parent[fresh] = m_Parent[old];
    m_Level[fresh] = static_cast<UINT8>(m_uMatchLen);
    m_Position[fresh] = m_Pos;
    MakeChild(fresh, m_Text[m_MatchPos + m_uMatchLen], old);
    MakeChild(fresh, m_Text[m_Pos + m_uMatchLen], m_Pos);
}

// Adds the string at m_Pos and leaves the longest match in m_uMatchLen and m_MatchPos. It relies
// on both values from the previous call, so positions must be inserted one after the other without
// gaps. DeleteNode must have released the leaf number m_Pos before.
void CTianoEncoder::InsertNode()
{
    NODE q, r, t;
    if (m_uMatchLen >= 4) {
        // The string one position on shares all but its first byte with the
        // last match: start from that leaf's ancestors instead of the root.
        m_uMatchLen--;
        // The OR turns a position of the previous window lap back into its leaf number. If that
        // leaf was replaced after a full-length match, its m_Next leads to the newer leaf.
        r = (m_MatchPos + 1) | m_nWndSiz;
        while ((q = m_Parent[r]) == NIL)
            r = m_Next[r];
        // Climbs to the deepest node shorter than the known match. Roots have level 1 and
        // m_uMatchLen is at least 3 here, so the climb ends at a root at the latest.
        while (m_Level[q] >= m_uMatchLen) {
            r = q;
            q = m_Parent[q];
        }
        t = q;
        // Clears the flag on flagged nodes and moves on to the parent; the first unflagged
        // internal node gets the flag. Roots hold NIL and stop the loop. These refreshes keep the
        // m_Position of live nodes within the window.
        while (static_cast<UINT32>(m_Position[t]) & PERC_FLAG) {
            m_Position[t] = m_Pos;
            t = m_Parent[t];
        }
        if (t < m_nWndSiz)
            m_Position[t] = static_cast<NODE>(static_cast<UINT32>(m_Pos) | PERC_FLAG);
    } else {
        q = m_Text[m_Pos] + m_nWndSiz;
        const UINT8 c = m_Text[m_Pos + 1];
        if ((r = Child(q, c)) == NIL) {
            MakeChild(q, c, m_Pos);
            m_uMatchLen = 1;
            return;
        }
        // The root stands for the first byte and the chain found by Child for the second, so two
        // bytes are known to match.
        m_uMatchLen = 2;
    }

    for (;;) {
        UINT32 j;
        if (r >= m_nWndSiz) {
            j = MAXMATCH;
            m_MatchPos = r;
        } else {
            j = m_Level[r];
            m_MatchPos = static_cast<NODE>(static_cast<UINT32>(m_Position[r]) & ~PERC_FLAG);
        }
        // A number at or above m_Pos was written in the previous lap, so its text now lies one
        // window lower.
        if (m_MatchPos >= m_Pos)
            m_MatchPos -= m_nWndSiz;
        const UINT8* t1 = &m_Text[m_Pos + m_uMatchLen];
        const UINT8* t2 = &m_Text[m_MatchPos + m_uMatchLen];
        // j is where the edge to r ends: the node's level, or 256 for a leaf. A mismatch before
        // that point splits the edge.
        while (m_uMatchLen < j) {
            if (*t1 != *t2) {
                Split(r);
                return;
            }
            m_uMatchLen++;
            t1++;
            t2++;
        }
        if (m_uMatchLen >= MAXMATCH)
            break;
        // The new string passes through r, so r now refers to the most recent position; this also
        // clears its flag.
        m_Position[r] = m_Pos;
        q = r;
        if ((r = Child(q, *t1)) == NIL) {
            MakeChild(q, *t1, m_Pos);
            return;
        }
        // The child was found by its first byte, which therefore counts as matched already.
        m_uMatchLen++;
    }
    // A full-length match: the new leaf takes the old one's place.
    t = m_Prev[r];
    m_Prev[m_Pos] = t;
    m_Next[t] = m_Pos;
    t = m_Next[r];
    m_Next[m_Pos] = t;
    m_Prev[t] = m_Pos;
    m_Parent[m_Pos] = q;
    m_Parent[r] = NIL;
    // The replaced leaf points to its successor for the walk above.
    m_Next[r] = m_Pos;
}

// Removes the leaf numbered m_Pos, whose string is exactly one window old. It does nothing if a
// newer leaf has replaced it. Roots are never folded, and an internal node that falls to one child
// is removed so that inner nodes keep at least two.
void CTianoEncoder::DeleteNode()
{
    if (m_Parent[m_Pos] == NIL)
        return;
    NODE r = m_Prev[m_Pos];
    NODE s = m_Next[m_Pos];
    m_Next[r] = s;
    m_Prev[s] = r;
    r = m_Parent[m_Pos];
    m_Parent[m_Pos] = NIL;
    if (r >= m_nWndSiz)
        return;
    m_ChildCount[r]--;
    if (m_ChildCount[r] > 1)
        return;
    // r has one child left: fold it into r's place, keeping the most recent
    // position on the way up.
    NODE t = static_cast<NODE>(static_cast<UINT32>(m_Position[r]) & ~PERC_FLAG);
    if (t >= m_Pos)
        t -= m_nWndSiz;
    s = t;
    NODE q = m_Parent[r];
    NODE u;
    // Positions are compared as text indices, so those of the previous lap are lowered by one
    // window first. The OR with WNDSIZ converts the larger one back to the stored form.
    while ((u = m_Position[q]), static_cast<UINT32>(u) & PERC_FLAG) {
        u = static_cast<NODE>(static_cast<UINT32>(u) & ~PERC_FLAG);
        if (u >= m_Pos)
            u -= m_nWndSiz;
        if (u > s)
            s = u;
        m_Position[q] = s | m_nWndSiz;
        q = m_Parent[q];
    }
    if (q < m_nWndSiz) {
        if (u >= m_Pos)
            u -= m_nWndSiz;
        if (u > s)
            s = u;
        m_Position[q] = static_cast<NODE>(static_cast<UINT32>(s | m_nWndSiz) | PERC_FLAG);
    }
    // The byte following r's string at position t selects the remaining child. It leaves its own
    // chain and takes r's place in the parent's chain, so the parent's child count stays the same;
    // r returns to the free chain.
    s = Child(r, m_Text[t + m_Level[r]]);
    t = m_Prev[s];
    u = m_Next[s];
    m_Next[t] = u;
    m_Prev[u] = t;
    t = m_Prev[r];
    m_Next[t] = s;
    m_Prev[s] = t;
    t = m_Next[r];
    m_Prev[t] = s;
    m_Next[s] = t;
    m_Parent[s] = m_Parent[r];
    m_Parent[r] = NIL;
    m_Next[r] = m_Avail;
    m_Avail = r;
}

// Moves one byte forward. At the end of the text the upper part slides down by one window and new
// input goes behind the MAXMATCH look-ahead. Leaf numbers repeat with each window, so the old
// string must be deleted before the new one takes its number.
void CTianoEncoder::GetNextMatch()
{
    m_nRemainder--;
    if (++m_Pos == m_nWndSiz * 2) {
        memmove(&m_Text[0], &m_Text[m_nWndSiz], m_nWndSiz + MAXMATCH);
        const UINT32 n = FreadCrc(&m_Text[m_nWndSiz + MAXMATCH], m_nWndSiz);
        m_nRemainder += n;
        m_Pos = m_nWndSiz;
    }
    DeleteNode();
    InsertNode();
}

// Returns fewer than n bytes at the end of the input and 0 after that. The total ends up as the
// original size in the header.
UINT32 CTianoEncoder::FreadCrc(UINT8* p, UINT32 n)
{
    const size_t left = static_cast<size_t>(m_pSrcEnd - m_pSrc);
    const UINT32 k = left < n ? static_cast<UINT32>(left) : n;
    if (k == 0)
        return 0;
    memcpy(p, m_pSrc, k);
    m_pSrc += k;
    m_uOrigSize += k;
    return k;
}

// Decides on each match one position late: a match is used only if the string starting one byte
// further on has no longer one. Empty input skips the loop but still sends a block of 0 codes.
void CTianoEncoder::Encode()
{
    InitSlide();
    HufEncodeStart();
    m_nRemainder = static_cast<INT32>(FreadCrc(&m_Text[m_nWndSiz], m_nWndSiz + MAXMATCH));
    m_uMatchLen = 0;
    m_Pos = m_nWndSiz;
    InsertNode();
    if (m_uMatchLen > static_cast<UINT32>(m_nRemainder))
        m_uMatchLen = m_nRemainder;
    while (m_nRemainder > 0) {
        UINT32 lastLen = m_uMatchLen;
        const NODE lastPos = m_MatchPos;
        GetNextMatch();
        if (m_uMatchLen > static_cast<UINT32>(m_nRemainder))
            m_uMatchLen = m_nRemainder;
        // Distance less one, so a match on the directly preceding byte gives 0. The mask corrects
        // for a window slide in between: with 8192 bytes, lastPos 16382 and m_Pos reset to 8192
        // give -8192, which masks to 0.
        const UINT32 dist = static_cast<UINT32>(m_Pos - lastPos - 2) & static_cast<UINT32>(m_nWndSiz - 1);
        if (m_uMatchLen > lastLen || lastLen < THRESHOLD) {
            Output(m_Text[m_Pos - 1], 0);
        } else if (lastLen == THRESHOLD && dist > FAR_THREE_BYTE_MATCH) {
            Output(m_Text[m_Pos - 1], 0);
        } else {
            // Length 3 becomes code 256 and length 256 becomes code 509, right behind the 256
            // literals.
            Output(lastLen + (UINT8_MAX_ + 1 - THRESHOLD), dist);
            // One step was taken before the decision, so a match of 5 needs 4 more. The skipped
            // positions are inserted too, for later matches to find.
            while (--lastLen > 0)
                GetNextMatch();
            if (m_uMatchLen > static_cast<UINT32>(m_nRemainder))
                m_uMatchLen = m_nRemainder;
        }
    }
    HufEncodeEnd();
}

void CTianoEncoder::Output(UINT32 c, UINT32 p)
{
    if ((m_uOutputMask >>= 1) == 0) {
        m_uOutputMask = 1u << 7;
        // Checked only between groups, so a group is never divided between blocks. With 16384
        // bytes the last allowed start is 16343, and a full group of 1 + 8 * 5 = 41 bytes then
        // ends exactly at the buffer's end.
        if (m_uOutputPos >= m_uBufSiz - GROUP_ROOM) {
            SendBlock();
            m_uOutputPos = 0;
        }
        m_uFlagPos = m_uOutputPos++;
        m_Buf[m_uFlagPos] = 0;
    }
    m_Buf[m_uOutputPos++] = static_cast<UINT8>(c);
    m_CFreq[c]++;
    if (c >= (1u << 8)) {
        m_Buf[m_uFlagPos] |= static_cast<UINT8>(m_uOutputMask);
        m_Buf[m_uOutputPos++] = static_cast<UINT8>(p >> 24);
        m_Buf[m_uOutputPos++] = static_cast<UINT8>(p >> 16);
        m_Buf[m_uOutputPos++] = static_cast<UINT8>(p >> 8);
        m_Buf[m_uOutputPos++] = static_cast<UINT8>(p);
        // The bit length of p is its position symbol: 0 for p = 0, 3 for p = 5. EncodeP must
        // derive the same number.
        UINT32 bits = 0;
        while (p) {
            p >>= 1;
            bits++;
        }
        m_PFreq[bits]++;
    }
}

void CTianoEncoder::HufEncodeStart()
{
    memset(m_CFreq, 0, sizeof(m_CFreq));
    memset(m_PFreq, 0, sizeof(m_PFreq));
    m_uOutputPos = m_uOutputMask = 0;
    InitPutBits();
}

void CTianoEncoder::HufEncodeEnd()
{
    SendBlock();
    // Pushes out the last partial byte; what is left over is zero anyway.
    PutBits(7, 0);
}

// Writes the code count, the code-length table, the literal/length table, the position table and
// then the buffered codes. m_PTLen and m_PTCode serve two trees in turn, so WriteCLen has to
// finish before the position tree is built.
void CTianoEncoder::SendBlock()
{
    UINT32 root = MakeTree(NC, m_CFreq, m_CLen, m_CCode);
    // Works for both results of MakeTree: an inner root holds the sum of all frequencies, a lone
    // symbol its own. The count fits 16 bits, as a code takes at least one of the buffer's at most
    // 16384 bytes.
    const UINT32 size = m_CFreq[root];
    PutBits(16, size);
    if (root >= NC) {
        CountTFreq();
        root = MakeTree(NT, m_TFreq, m_PTLen, m_PTCode);
        if (root >= NT) {
            WritePTLen(NT, TBIT, 3);
        } else {
            PutBits(TBIT, 0);
            PutBits(TBIT, root);
        }
        WriteCLen();
    } else {
        // A count of 0 followed by a symbol tells the decoder that each code is this symbol. Its
        // length is 0, so EncodeC writes no bits for it.
        PutBits(TBIT, 0);
        PutBits(TBIT, 0);
        PutBits(CBIT, 0);
        PutBits(CBIT, root);
    }
    root = MakeTree(m_uNp, m_PFreq, m_PTLen, m_PTCode);
    if (root >= m_uNp) {
        WritePTLen(m_uNp, m_uPBit, -1);
    } else {
        PutBits(m_uPBit, 0);
        PutBits(m_uPBit, root);
    }
    UINT32 pos = 0;
    UINT32 flags = 0;
    for (UINT32 i = 0; i < size; i++) {
        if (i % 8 == 0)
            flags = m_Buf[pos++];
        else
            flags <<= 1;
        if (flags & (1u << 7)) {
            EncodeC(m_Buf[pos++] + (1u << 8));
            UINT32 p = static_cast<UINT32>(m_Buf[pos]) << 24 | static_cast<UINT32>(m_Buf[pos + 1]) << 16 |
                       static_cast<UINT32>(m_Buf[pos + 2]) << 8 | m_Buf[pos + 3];
            pos += 4;
            EncodeP(p);
        } else {
            EncodeC(m_Buf[pos++]);
        }
    }
    memset(m_CFreq, 0, sizeof(m_CFreq[0]) * NC);
    memset(m_PFreq, 0, sizeof(m_PFreq[0]) * m_uNp);
}

// Counts the symbols WriteCLen will emit, so both must divide zero runs alike: 0 is a single zero,
// 1 a run of 3 to 18, 2 a run of 20 or more, and k + 2 the length k. A run of 19 fits neither
// range and becomes 1 + 18.
void CTianoEncoder::CountTFreq()
{
    memset(m_TFreq, 0, sizeof(m_TFreq[0]) * NT);
    UINT32 n = NC;
    while (n > 0 && m_CLen[n - 1] == 0)
        n--;
    UINT32 i = 0;
    while (i < n) {
        const UINT32 k = m_CLen[i++];
        if (k == 0) {
            UINT32 count = 1;
            while (i < n && m_CLen[i] == 0) {
                i++;
                count++;
            }
            if (count <= 2) {
                m_TFreq[0] += count;
            } else if (count <= 18) {
                m_TFreq[1]++;
            } else if (count == 19) {
                m_TFreq[0]++;
                m_TFreq[1]++;
            } else {
                m_TFreq[2]++;
            }
        } else {
            m_TFreq[k + 2]++;
        }
    }
}

void CTianoEncoder::WritePTLen(UINT32 n, UINT32 nbit, INT32 special)
{
    while (n > 0 && m_PTLen[n - 1] == 0)
        n--;
    PutBits(nbit, n);
    UINT32 i = 0;
    while (i < n) {
        const UINT32 k = m_PTLen[i++];
        // Lengths up to 6 take 3 bits. Longer ones are ones closed by a zero: 7 is 1110 and 8 is
        // 11110.
        if (k <= 6)
            PutBits(3, k);
        else
            PutBits(k - 3, (1u << (k - 3)) - 2);
        // After the third length, 2 bits tell how many of the next three are zero and left out. A
        // special of -1 never matches and turns this off.
        if (static_cast<INT32>(i) == special) {
            while (i < 6 && m_PTLen[i] == 0)
                i++;
            PutBits(2, (i - 3) & 3);
        }
    }
}

void CTianoEncoder::WriteCLen()
{
    UINT32 n = NC;
    while (n > 0 && m_CLen[n - 1] == 0)
        n--;
    PutBits(CBIT, n);
    UINT32 i = 0;
    while (i < n) {
        const UINT32 k = m_CLen[i++];
        if (k == 0) {
            UINT32 count = 1;
            while (i < n && m_CLen[i] == 0) {
                i++;
                count++;
            }
            if (count <= 2) {
                for (UINT32 j = 0; j < count; j++)
                    PutBits(m_PTLen[0], m_PTCode[0]);
            } else if (count <= 18) {
                PutBits(m_PTLen[1], m_PTCode[1]);
                PutBits(4, count - 3);
            } else if (count == 19) {
                PutBits(m_PTLen[0], m_PTCode[0]);
                PutBits(m_PTLen[1], m_PTCode[1]);
                PutBits(4, 15);
            } else {
                PutBits(m_PTLen[2], m_PTCode[2]);
                PutBits(CBIT, count - 20);
            }
        } else {
            PutBits(m_PTLen[k + 2], m_PTCode[k + 2]);
        }
    }
}

void CTianoEncoder::EncodeP(UINT32 p)
{
    UINT32 c = 0;
    for (UINT32 q = p; q; q >>= 1)
        c++;
    PutBits(m_PTLen[c], m_PTCode[c]);
    // The top bit is implied by the symbol: p = 5 (binary 101) sends symbol 3 and then the two
    // bits 01.
    if (c > 1)
        PutBits(c - 1, p & ((1u << (c - 1)) - 1));
}

void CTianoEncoder::InitPutBits()
{
    m_uBitCount = 8;
    m_uSubBitBuf = 0;
}

// The position advances even when nothing is stored, so a short or null dst doesn't disturb the
// size count, and later bytes never land in earlier places.
void CTianoEncoder::PutByte(UINT8 b)
{
    if (m_pDst && m_ullDstPos < m_ullDstRoom)
        m_pDst[m_ullDstPos] = b;
    m_ullDstPos++;
}

// Most significant bit first; whole bytes go out as soon as they are complete.
void CTianoEncoder::PutBits(UINT32 n, UINT32 x)
{
    while (n > 0) {
        const UINT32 take = n < m_uBitCount ? n : m_uBitCount;
        const UINT32 bits = (x >> (n - take)) & ((1u << take) - 1);
        n -= take;
        m_uBitCount -= take;
        m_uSubBitBuf |= bits << m_uBitCount;
        if (m_uBitCount == 0) {
            PutByte(static_cast<UINT8>(m_uSubBitBuf));
            m_uCompSize++;
            m_uSubBitBuf = 0;
            m_uBitCount = 8;
        }
    }
}

void CTianoEncoder::PutDword(UINT32 v)
{
    for (int i = 0; i < 4; i++)
        PutByte(static_cast<UINT8>(v >> (8 * i)));
}

// Sifts entry i down a 1-based heap with the least frequent symbol on top.
void CTianoEncoder::DownHeap(UINT32 i)
{
    const UINT32 k = m_Heap[i];
    UINT32 j;
    while ((j = 2 * i) <= m_uHeapSize) {
        if (j < m_uHeapSize && m_pFreq[m_Heap[j]] > m_pFreq[m_Heap[j + 1]])
            j++;
        if (m_pFreq[k] <= m_pFreq[m_Heap[j]])
            break;
        m_Heap[i] = m_Heap[j];
        i = j;
    }
    m_Heap[i] = k;
}

void CTianoEncoder::CountLen(UINT32 i, UINT32 depth)
{
    if (i < m_uN) {
        m_LenCnt[depth < 16 ? depth : 16]++;
    } else {
        CountLen(m_Left[i], depth + 1);
        CountLen(m_Right[i], depth + 1);
    }
}

void CTianoEncoder::MakeLen(UINT32 root)
{
    memset(m_LenCnt, 0, sizeof(m_LenCnt));
    CountLen(root, 0);
    // Lengths beyond 16 were counted as 16: repair the Kraft sum.
    UINT32 cum = 0;
    for (UINT32 i = 16; i > 0; i--)
        cum += m_LenCnt[i] << (16 - i);
    // Each round lowers the sum by one and keeps the number of codes: one code of length 16 goes,
    // and one shorter code of length i becomes two of length i + 1, which weigh the same.
    while (cum != (1u << 16)) {
        m_LenCnt[16]--;
        for (UINT32 i = 15; i > 0; i--) {
            if (m_LenCnt[i] != 0) {
                m_LenCnt[i]--;
                m_LenCnt[i + 1] += 2;
                break;
            }
        }
        cum--;
    }
    // m_pSortPtr lists the symbols in the order they left the heap, rarest first, so the longest
    // lengths go to the rarest symbols.
    for (UINT32 i = 16; i > 0; i--) {
        for (UINT32 k = m_LenCnt[i]; k > 0; k--)
            m_pLen[*m_pSortPtr++] = static_cast<UINT8>(i);
    }
}

// Numbers the codes by length, then by symbol, so the lengths alone let the decoder rebuild them.
// It uses m_LenCnt of the MakeLen call just before. With one code of length 1 and two of length 2
// the codes are 0, 10 and 11.
void CTianoEncoder::MakeCode(UINT32 n, const UINT8* len, UINT16* code)
{
    UINT16 start[18];
    start[1] = 0;
    for (UINT32 i = 1; i <= 16; i++)
        start[i + 1] = static_cast<UINT16>((start[i] + m_LenCnt[i]) << 1);
    for (UINT32 i = 0; i < n; i++)
        code[i] = start[len[i]]++;
}

// Returns a root of n or more, or with fewer than two used symbols the symbol itself (0 if none)
// with all lengths zero. Callers tell the cases apart by comparing with n.
UINT32 CTianoEncoder::MakeTree(UINT32 n, UINT32* freq, UINT8* len, UINT16* code)
{
    m_uN = n;
    m_pFreq = freq;
    m_pLen = len;
    UINT32 avail = n;
    m_uHeapSize = 0;
    m_Heap[1] = 0;
    for (UINT32 i = 0; i < n; i++) {
        len[i] = 0;
        if (freq[i])
            m_Heap[++m_uHeapSize] = i;
    }
    if (m_uHeapSize < 2) {
        code[m_Heap[1]] = 0;
        return m_Heap[1];
    }
    for (UINT32 i = m_uHeapSize / 2; i >= 1; i--)
        DownHeap(i);
    m_pSortPtr = code;
    UINT32 k;
    do {
        const UINT32 i = m_Heap[1];
        if (i < n)
            *m_pSortPtr++ = static_cast<UINT16>(i);
        m_Heap[1] = m_Heap[m_uHeapSize--];
        DownHeap(1);
        const UINT32 j = m_Heap[1];
        if (j < n)
            *m_pSortPtr++ = static_cast<UINT16>(j);
        k = avail++;
        freq[k] = freq[i] + freq[j];
        // The merged node replaces the second smallest entry at the top, so each round shrinks the
        // heap by one.
        m_Heap[1] = k;
        DownHeap(1);
        m_Left[k] = static_cast<UINT16>(i);
        m_Right[k] = static_cast<UINT16>(j);
    } while (m_uHeapSize > 1);
    m_pSortPtr = code;
    MakeLen(k);
    MakeCode(n, len, code);
    return k;
}

EFI_STATUS CTianoEncoder::Run(const TIANO_COMPRESS_PARAMS& params, const UINT8* src, UINT32 srcSize, UINT8* dst,
                              UINT32* dstSize)
{
    m_uWndBit = params.uWndBit;
    m_nWndSiz = static_cast<NODE>(1u << params.uWndBit);
    m_uNp = params.uNp;
    m_uPBit = params.uPBit;
    m_pSrc = src;
    m_pSrcEnd = src ? src + srcSize : src;
    m_pDst = dst;
    m_ullDstPos = 0;
    m_ullDstRoom = dst ? *dstSize : 0;
    m_uOrigSize = 0;
    m_uCompSize = 0;

    // Placeholder for the header; the sizes are known only after Encode.
    PutDword(0);
    PutDword(0);
    if (!AllocateMemory())
        return EFI_OUT_OF_RESOURCES;
    Encode();
    FreeMemory();

    PutByte(0);
    m_uCompSize++;
    // Back to the start to write the real sizes. For empty input and the Tiano parameters, 54
    // table bits and the 7 flushing bits give 7 bytes, the closing zero makes 8, and *dstSize
    // becomes 16.
    m_ullDstPos = 0;
    PutDword(m_uCompSize);
    PutDword(m_uOrigSize);

    const UINT64 total = static_cast<UINT64>(m_uCompSize) + 8;
    const UINT64 room = *dstSize;
    *dstSize = static_cast<UINT32>(total);
    return total > room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TianoCompressWithParams(const TIANO_COMPRESS_PARAMS& params, const UINT8* src, UINT32 srcSize, UINT8* dst,
                                   UINT32* dstSize)
{
    // A window below 9 bits would make the shift in Hash negative, and uNp must fit the tables of
    // NPT_MAX entries. A null src is accepted for empty input.
    if (!dstSize || (!src && srcSize != 0) || params.uWndBit < 9 || params.uWndBit > 24 ||
        params.uNp != params.uWndBit + 1 || params.uNp > NPT_MAX || params.uPBit == 0 ||
        params.uNp > (1u << params.uPBit))
        return EFI_INVALID_PARAMETER;
    return s_Encoder.Run(params, src, srcSize, dst, dstSize);
}

EFI_STATUS IntelTianoCompress::TianoCompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize)
{
    return TianoCompressWithParams(g_TianoParams, src, srcSize, dst, dstSize);
}

// Writes the same 19-bit variant as TianoCompress, so its output needs version 2 in EfiDecompress.
EFI_STATUS IntelTianoCompress::EfiCompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize)
{
    static const char kSig[] =
        "EFI_STATUS IntelTianoCompress::EfiCompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize)";
    g_trc.OutTV2(4, kSig, "Enter", "", "src=%p, srcSize=%u, dst=%p, *dstSize=%u", static_cast<void*>(src), srcSize,
                 static_cast<void*>(dst), dstSize ? *dstSize : 0u);
    const EFI_STATUS status = TianoCompress(src, srcSize, dst, dstSize);
    g_trc.OutTV2(4, kSig, "Leave", "", "status=0x%08x, *dstSize=%u", status, dstSize ? *dstSize : 0u);
    return status;
}
