/*
 * A small firmware model behind the QVL0420 device: _DSM function 0 answers
 * the function mask, function 1 serves requests through the three physical
 * buffers that vahtyxo passes in the 24-byte argument.
 *
 * Requests served:
 *   category 1 (probe): category 2 answers the settings-API information,
 *     0x8203 a response buffer size, anything else status 3;
 *   category 0x8203: 1 enter (new handle), 2 exit (the handle must match,
 *     else status 2, error 0x0B), 5 writes 64 response data bytes (i ^ 0x5A)
 *     through the response descriptor list, 6 answers the byte sum of 16
 *     request data bytes read through the request descriptor list;
 *   category 0x8000: 4 writes 32 response data bytes (i ^ 0xA5) through the
 *     width-4 response list and answers their count, 5 answers the length
 *     and the byte sum of 16 request data bytes of the width-4 request list;
 *   category 0x8205: 3 answers the byte sum of 24 request data bytes of the
 *     request list and returns 48 response data bytes (i ^ 0x3C).
 */
DefinitionBlock ("", "SSDT", 2, "QUORV", "TYXOFW", 0x00000001)
{
    Scope (\_SB)
    {
        Device (QVOB)
        {
            Name (_HID, "QVL0420")
            Name (_UID, Zero)
            Name (HNDL, Zero)
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }

            Method (_DSM, 4, Serialized)
            {
                If ((Arg0 != ToUUID ("6ab81a65-1149-4c2b-b0ef-a83e13f282f0")))
                {
                    Return (Buffer (One) { 0x00 })
                }
                If ((Arg2 == Zero))
                {
                    Return (Buffer (One) { 0x03 })
                }
                If ((Arg2 != One))
                {
                    Return (Buffer (One) { 0x00 })
                }

                CreateQWordField (Arg3, 0x00, CADR)
                CreateQWordField (Arg3, 0x08, IADR)
                CreateQWordField (Arg3, 0x10, OADR)
                OperationRegion (CTRL, SystemMemory, CADR, 0x20)
                Field (CTRL, WordAcc, NoLock, Preserve)
                {
                    CSIZ,   16,
                    CCAT,   16,
                    CFUN,   16,
                    CSTA,   16,
                    CERR,   16
                }
                OperationRegion (DIN, SystemMemory, IADR, 0x40)
                Field (DIN, AnyAcc, NoLock, Preserve)
                {
                    ISIZ,   16,
                    IVER,   16,
                    IHDL,   32,
                    IDSZ,   64,
                    ILAD,   64,
                    ILLN,   64
                }
                OperationRegion (DOUT, SystemMemory, OADR, 0x40)
                Field (DOUT, AnyAcc, NoLock, Preserve)
                {
                    OSIZ,   16,
                    OVER,   16,
                    OHDL,   32,
                    ODSZ,   64,
                    OLAD,   64,
                    OLLN,   64
                }
                Field (DOUT, ByteAcc, NoLock, Preserve)
                {
                    Offset (0x02),
                    PRBS,   32,
                    Offset (0x08),
                    PMAJ,   8,
                    PMIN,   8
                }
                /* Width-4 lists: response at data-out 12, request at data-in 20. */
                Field (DOUT, ByteAcc, NoLock, Preserve)
                {
                    Offset (0x0C),
                    W2AD,   64,
                    W2LN,   32
                }
                Field (DIN, ByteAcc, NoLock, Preserve)
                {
                    Offset (0x14),
                    W3AD,   64,
                    W3LN,   32
                }

                If ((CCAT == One))
                {
                    If ((CFUN == 0x02))
                    {
                        OSIZ = 0x2D
                        PRBS = 0x0200
                        PMAJ = One
                        PMIN = 0x04
                        CSTA = One
                    }
                    ElseIf ((CFUN == 0x8203))
                    {
                        OSIZ = 0x2D
                        PRBS = 0x1000
                        PMAJ = One
                        PMIN = Zero
                        CSTA = One
                    }
                    Else
                    {
                        CSTA = 0x03
                    }
                    Return (Buffer (One) { 0x00 })
                }

                If ((CCAT == 0x8203))
                {
                    If ((CFUN == One))
                    {
                        HNDL = 0x5A5A0001
                        OHDL = HNDL
                        CSTA = One
                        CERR = One
                    }
                    ElseIf ((CFUN == 0x02))
                    {
                        If (((HNDL != Zero) && (IHDL == HNDL)))
                        {
                            HNDL = Zero
                            CSTA = One
                            CERR = One
                        }
                        Else
                        {
                            CSTA = 0x02
                            CERR = 0x0B
                        }
                    }
                    ElseIf ((CFUN == 0x05))
                    {
                        OperationRegion (RESP, SystemMemory, OLAD, 0x40)
                        Field (RESP, ByteAcc, NoLock, Preserve)
                        {
                            RBUF,   512
                        }
                        Local0 = Buffer (0x40) {}
                        Local1 = Zero
                        While ((Local1 < 0x40))
                        {
                            Local0 [Local1] = (Local1 ^ 0x5A)
                            Local1++
                        }
                        RBUF = Local0
                        ODSZ = 0x40
                        CSTA = One
                        CERR = One
                    }
                    ElseIf ((CFUN == 0x06))
                    {
                        OperationRegion (REQD, SystemMemory, ILAD, 0x10)
                        Field (REQD, ByteAcc, NoLock, Preserve)
                        {
                            QBUF,   128
                        }
                        Local0 = QBUF
                        Local1 = Zero
                        Local2 = Zero
                        While ((Local1 < 0x10))
                        {
                            Local2 += DerefOf (Local0 [Local1])
                            Local1++
                        }
                        OHDL = Local2
                        CSTA = One
                        CERR = One
                    }
                    Else
                    {
                        CSTA = 0x02
                        CERR = 0x03
                    }
                    Return (Buffer (One) { 0x00 })
                }

                If ((CCAT == 0x8000))
                {
                    If (((CFUN == 0x04) && (W2LN >= 0x20)))
                    {
                        OperationRegion (SDRD, SystemMemory, W2AD, 0x20)
                        Field (SDRD, ByteAcc, NoLock, Preserve)
                        {
                            SBUF,   256
                        }
                        Local0 = Buffer (0x20) {}
                        Local1 = Zero
                        While ((Local1 < 0x20))
                        {
                            Local0 [Local1] = (Local1 ^ 0xA5)
                            Local1++
                        }
                        SBUF = Local0
                        PRBS = 0x20
                        CSTA = One
                        CERR = One
                    }
                    ElseIf (((CFUN == 0x05) && (W3LN >= 0x10)))
                    {
                        OperationRegion (SDWR, SystemMemory, W3AD, 0x10)
                        Field (SDWR, ByteAcc, NoLock, Preserve)
                        {
                            TBUF,   128
                        }
                        Local0 = TBUF
                        Local1 = Zero
                        Local2 = Zero
                        While ((Local1 < 0x10))
                        {
                            Local2 += DerefOf (Local0 [Local1])
                            Local1++
                        }
                        OVER = W3LN
                        OHDL = Local2
                        CSTA = One
                        CERR = One
                    }
                    Else
                    {
                        CSTA = 0x02
                        CERR = 0x03
                    }
                    Return (Buffer (One) { 0x00 })
                }

                If (((CCAT == 0x8205) && (CFUN == 0x03) && (ILLN >= 0x18) && (OLLN >= 0x30)))
                {
                    OperationRegion (UREQ, SystemMemory, ILAD, 0x18)
                    Field (UREQ, ByteAcc, NoLock, Preserve)
                    {
                        UBUF,   192
                    }
                    OperationRegion (URSP, SystemMemory, OLAD, 0x30)
                    Field (URSP, ByteAcc, NoLock, Preserve)
                    {
                        VBUF,   384
                    }
                    Local0 = UBUF
                    Local1 = Zero
                    Local2 = Zero
                    While ((Local1 < 0x18))
                    {
                        Local2 += DerefOf (Local0 [Local1])
                        Local1++
                    }
                    OHDL = Local2
                    Local0 = Buffer (0x30) {}
                    Local1 = Zero
                    While ((Local1 < 0x30))
                    {
                        Local0 [Local1] = (Local1 ^ 0x3C)
                        Local1++
                    }
                    VBUF = Local0
                    ODSZ = 0x30
                    CSTA = One
                    CERR = One
                    Return (Buffer (One) { 0x00 })
                }

                CSTA = 0x03
                Return (Buffer (One) { 0x00 })
            }
        }
    }
}
