// Typed holder of one packed firmware structure: empty, owning a private
// copy, or viewing bytes that live elsewhere (inside a loaded image).
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "CStoreObj.h"
#include "CString.h"
#include "CZoltTrace.h"
#include "MscCrc.h"
#include "WinTypes.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// operator CEfiStructT<S>() is kept in the virtual table for its place in it.
#pragma GCC diagnostic ignored "-Wclass-conversion"
#endif

// Keeps a pointer to an S and a byte count that together encode the state: a null pointer with
// size 0 is empty, a pointer with size 0 is a view, and a pointer with a nonzero size is an owned
// buffer, freed as a UCHAR array. Copy construction makes a view, while assignment copies the
// bytes into an owned buffer. Views do not extend the life of the bytes they point to, so the
// image or holder behind them must outlive them. Derived classes with variable-length data
// override SizeGet, which the copy, compare, checksum and write functions consult.
template <typename S>
class CEfiStructT {
public:
    CEfiStructT() { s_init(); }
    // A view on the source's bytes; nothing is copied.
    CEfiStructT(const CEfiStructT<S>& src) : size(0), m_p(src.m_p) {}

    // A nonzero n hands over ownership, so p must then come from new UCHAR[]; with n of 0 the
    // holder only views p.
    virtual void _s_attach(S* p, size_t n)
    {
        s_cleanup();
        m_p = p;
        size = n;
    }
    // Leaves the holder empty without freeing anything. The size is lost too, so a caller who
    // needs to know whether the bytes were owned, and must now be freed, has to look at size
    // first.
    virtual S* _s_detach()
    {
        S* p = m_p;
        s_init();
        return p;
    }
    virtual ~CEfiStructT() { s_cleanup(); }
    // Never less than sizeof(S), even for an empty holder or a view whose size is 0. For the
    // 16-byte EFI_GUID a view reports 16 and an owned buffer of 40 bytes reports 40.
    virtual size_t SizeGet() const { return size > sizeof(S) ? size : sizeof(S); }
    virtual operator CEfiStructT<S>() { return CEfiStructT<S>(*this); }
    virtual bool operator==(const CEfiStructT<S>& other) const
    {
        const size_t n = SizeGet();
        return n == other.SizeGet() && memcmp(m_p, other.m_p, n) == 0;
    }
    virtual bool operator!=(const CEfiStructT<S>& other) const { return !(*this == other); }
    virtual bool operator<(const CEfiStructT<S>& other) const
    {
        const size_t n = SizeGet();
        const size_t m = other.SizeGet();
        if (n != m)
            return n < m;
        return memcmp(m_p, other.m_p, n) < 0;
    }
    virtual CEfiStructT<S>& operator=(const CEfiStructT<S>& src)
    {
        s_alloc_n_copy(src);
        return *this;
    }
    // Turns this holder into a view: s_cleanup has set size to 0 and only the pointer is taken
    // over. The self test matters, because the cleanup would otherwise free the very bytes to be
    // shared.
    virtual void s_assign_to_same_reference(const CEfiStructT<S>& src)
    {
        if (&src == this)
            return;
        s_cleanup();
        m_p = src.m_p;
    }
    virtual CEfiStructT<S>& operator=(S* p)
    {
        s_alloc_n_copy(p);
        return *this;
    }
    virtual operator S*() const { return m_p; }
    virtual operator S() const
    {
        S s;
        memcpy(&s, m_p, sizeof(S));
        return s;
    }
    virtual bool S_Write(CStoreObj& so) const
    {
        if (!m_p)
            return false;
        return so.fwrite(m_p, SizeGet(), 1) == 1;
    }
    virtual const char* ToString(CString& out) const
    {
        const size_t n = SizeGet();
        out.Format("Size=%ld, Data=", static_cast<long>(n));
        const UCHAR* b = reinterpret_cast<const UCHAR*>(m_p);
        CString csByte;
        for (size_t i = 0; b && i < n; ++i) {
            csByte.Format("%2.2x ", b[i]);
            out += csByte;
        }
        out.TrimRight(' ');
        return out;
    }
    virtual bool IsValid() { return m_p != nullptr; }
    virtual void Invalidate() { s_cleanup(); }
    virtual UINT8 CheckSum8() const { return m_p ? MscChecksumByte(m_p, SizeGet()) : 0; }
    virtual UINT16 CheckSum16() const { return m_p ? MscChecksumShort(m_p, SizeGet()) : 0; }
    // True only for an owned buffer that is large enough; a view has size 0 and so counts as
    // read-only.
    virtual bool IsWriteable() { return m_p != nullptr && size >= SizeGet(); }
    virtual bool IsUninitialized() { return m_p == nullptr && size == 0; }
    virtual void CheckConsistency()
    {
        g_trc.OutTV2(6, __PRETTY_FUNCTION__, "Enter", "", "this=%p m_p=%p, &m_p=%p", static_cast<void*>(this),
                     static_cast<void*>(m_p), static_cast<void*>(&m_p));
        g_trc.OutTV2(6, __PRETTY_FUNCTION__, "Leave", "", "this=%p m_p=%p, &m_p=%p", static_cast<void*>(this),
                     static_cast<void*>(m_p), static_cast<void*>(&m_p));
    }

    void s_init()
    {
        size = 0;
        m_p = nullptr;
    }
    // The size test keeps views from freeing memory that belongs to someone else. Calling this
    // twice is harmless, as s_init empties the holder.
    void s_cleanup()
    {
        if (size != 0 && m_p != nullptr)
            delete[] reinterpret_cast<UCHAR*>(m_p);
        s_init();
    }
    // n of all ones asks for sizeof(S). False (holder empty) when the memory cannot be had.
    bool s_allocate(size_t n)
    {
        // The old content is gone even if the allocation then fails. A request for 0 bytes
        // succeeds and leaves the holder empty.
        s_cleanup();
        const size_t want = (n == static_cast<size_t>(-1)) ? sizeof(S) : n;
        if (want == 0)
            return true;
        UCHAR* p = NewZeroed(want);
        if (!p)
            return false;
        m_p = reinterpret_cast<S*>(p);
        size = want;
        return true;
    }
    void s_alloc_n_copy(S* p)
    {
        if (!p)
            return;
        // A view has size 0 and therefore lands here as well, so assigning to it gives it a
        // private copy and leaves the viewed bytes unchanged.
        if (size < sizeof(S)) {
            // The source may lie inside the bytes this holder views or owns.
            UCHAR* fresh = NewZeroed(sizeof(S));
            if (!fresh)
                return;
            memcpy(fresh, p, sizeof(S));
            s_cleanup();
            m_p = reinterpret_cast<S*>(fresh);
            size = sizeof(S);
            return;
        }
        // The owned buffer is reused and m_p stays the same. memmove allows p to point into that
        // buffer.
        memmove(m_p, p, sizeof(S));
    }
    void s_alloc_n_copy(const CEfiStructT<S>& src)
    {
        if (&src == this || !src.m_p)
            return;
        const size_t need = src.SizeGet();
        // The new buffer is filled before the old one is released, since src may be a view on this
        // holder's bytes. If memory runs out, the old content is kept.
        if (size < need) {
            UCHAR* fresh = NewZeroed(need);
            if (!fresh)
                return;
            memcpy(fresh, src.m_p, need);
            s_cleanup();
            m_p = reinterpret_cast<S*>(fresh);
            size = need;
            return;
        }
        s_copy(src);
    }
    void s_copy(const CEfiStructT<S>& src)
    {
        if (m_p && src.m_p && m_p != src.m_p)
            memcpy_s(m_p, static_cast<uint32_t>(size), src.m_p, static_cast<uint32_t>(src.SizeGet()));
    }

    size_t size;
    S* m_p;

protected:
    static UCHAR* NewZeroed(size_t n)
    {
        // Turns an allocation exception into a trace entry and a null result, so callers test the
        // pointer and need no handler of their own.
        try {
            UCHAR* p = new UCHAR[n ? n : 1];
            memset(p, 0, n ? n : 1);
            return p;
        } catch (const std::exception& e) {
            g_trc.OutTV2(1, __PRETTY_FUNCTION__, "Exception", "Structure allocation error", "%s", e.what());
            return nullptr;
        }
    }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
